# Cross-builds the Windows executable and its tests with Debian's mingw-w64
# compilers (the "-posix" ones: they have std::thread and std::mutex), and runs
# what the build runs (test discovery, ctest) under Wine.
#
# KLD_MINGW_PREFIXES: the folders of the libraries Debian does not ship for
# mingw (OpenSSL, pugixml, GoogleTest), as scripts/install-windows-deps
# prints them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KLD_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KLD_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KLD_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KLD_MINGW_HOST}-windres)

set(KLD_MINGW_PREFIXES "" CACHE STRING "Library prefixes of the mingw build")
set(CMAKE_FIND_ROOT_PATH /usr/${KLD_MINGW_HOST} ${KLD_MINGW_PREFIXES})
list(APPEND CMAKE_PREFIX_PATH ${KLD_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the compiler's runtime and the C++ library
# linked in, so it imports only system libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
