# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix thread
# model, whose C++ run-time library has std::thread and std::mutex):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Libraries built for Windows (gd, GoogleTest) are looked for in
# PELMO_WINDOWS_PREFIX, and nowhere on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(PELMO_WINDOWS_PREFIX "" CACHE PATH "Where the libraries built for Windows are installed")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${PELMO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the Windows libraries' files only, never the build
# machine's. The checks of the compiler read this file again in a project of
# their own (in the same process), so they are given the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELMO_WINDOWS_PREFIX)
if(PELMO_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${PELMO_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Tests of the cross build run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)

# The C and C++ run-time libraries go into the program, so pelmo.exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
