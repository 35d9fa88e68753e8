# What differs between the platforms in the build: the folder of the platform
# layer's implementations, the system libraries it links, how the XML library
# is found, and the source of the executable's version block.
#
#   KLD_PLATFORM_FOLDER      posix or win32 (below src/platform/)
#   KLD_PLATFORM_LIBRARIES   what the platform layer links besides OpenSSL
#   KLD_XML_LIBRARY          the pugixml target
#   KLD_VERSION_BLOCK_SOURCE the version block, linked into every executable

if(WIN32)
  set(KLD_PLATFORM_FOLDER win32)
  # Windows 7 is the oldest system the calls are written for.
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  # The 8-bit "A" calls and texts in the ANSI code page, as the program's
  # strings are.
  remove_definitions(-DUNICODE -D_UNICODE)
  # OpenSSL and zlib are linked into the executable.
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS TRUE)
  find_package(pugixml CONFIG REQUIRED)
  set(KLD_XML_LIBRARY pugixml::pugixml)
  # ws2_32: sockets; crypt32: the system's trusted certificates; advapi32:
  # registry, services, event log, accounts; shell32: the shell's "open";
  # version: version resources; user32: the system metrics.
  set(KLD_PLATFORM_LIBRARIES ws2_32 crypt32 advapi32 shell32 ole32 version user32)
  enable_language(RC)
  # The VERSIONINFO resource, compiled by windres from the project version.
  configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/version_block_data.rc.in
                 ${CMAKE_BINARY_DIR}/generated/version_block_data.rc @ONLY)
  set(KLD_VERSION_BLOCK_SOURCE ${CMAKE_BINARY_DIR}/generated/version_block_data.rc)
else()
  set(KLD_PLATFORM_FOLDER posix)
  pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  set(KLD_XML_LIBRARY PkgConfig::PUGIXML)
  set(KLD_PLATFORM_LIBRARIES PkgConfig::SYSTEMD)
  set(KLD_VERSION_BLOCK_SOURCE ${PROJECT_SOURCE_DIR}/src/platform/posix/version_block_data.cpp)
endif()
