#pragma once
// The Windows headers, in the order Winsock needs them, without the macros
// that would rename the platform layer's own functions (DeleteFile and
// CreateDirectory of platform/files.h). Every file of win32/ includes this
// header before any other. Private to win32/.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#undef DeleteFile
#undef CreateDirectory
