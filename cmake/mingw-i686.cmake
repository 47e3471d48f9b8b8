# Cross build for 32-bit Windows with mingw-w64 (Debian's i686 toolchain),
# posix threads: the flavour scripts/windows-deps builds Qt and OpenSSL with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
# What scripts/windows-deps cross-built (Debian has no mingw build of it):
# OpenSSL, libmosquitto and a static Qt, each under a folder of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALDEN_WINDOWS_DEPS)
if(HALDEN_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${HALDEN_WINDOWS_DEPS}/qt ${HALDEN_WINDOWS_DEPS}/openssl
    ${HALDEN_WINDOWS_DEPS}/mosquitto)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
