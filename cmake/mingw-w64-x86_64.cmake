# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix, the
# variant with C++ threads). Where wine is installed, CTest runs the test programs through it.
#
# The portable core alone (no Qt, no GStreamer): programs and DLLs linked statically, so that
# they need none of MinGW's runtime DLLs next to them.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DBANDSTOP_CORE_ONLY=ON -DBANDSTOP_GTEST_SOURCE_DIR=/usr/src/googletest
#
# The whole program: BANDSTOP_WINDOWS_SDK names the prefix that scripts/windows-sdk builds (Qt,
# GStreamer, GLib, FFTW as DLLs for Windows). CMake's packages and pkg-config then look there
# and in MinGW's own folder only, never at the build machine's libraries; the program and its
# tests link the compiler's runtime as DLLs, as the SDK's libraries do.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DBANDSTOP_WINDOWS_SDK="$(scripts/windows-sdk --prefix)" \
#         -DBANDSTOP_GTEST_SOURCE_DIR=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BANDSTOP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BANDSTOP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BANDSTOP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BANDSTOP_MINGW_PREFIX}-windres)

# The toolchain file is read again for every check CMake compiles: they need the SDK too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BANDSTOP_WINDOWS_SDK)

set(CMAKE_FIND_ROOT_PATH /usr/${BANDSTOP_MINGW_PREFIX})
if(BANDSTOP_WINDOWS_SDK)
  # Paths inside a root are searched as they are, so pkg-config's -L and -I into the SDK and
  # the SDK's CMake packages are found; every other path is looked for under the roots only.
  list(PREPEND CMAKE_FIND_ROOT_PATH ${BANDSTOP_WINDOWS_SDK})
  list(APPEND CMAKE_PREFIX_PATH ${BANDSTOP_WINDOWS_SDK})
  set(ENV{PKG_CONFIG_LIBDIR} ${BANDSTOP_WINDOWS_SDK}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  # Qt's tools (moc, uic, rcc) run on the build machine: the system's Qt of the same version.
  set(QT_HOST_PATH /usr CACHE PATH "Where the build machine's Qt tools are")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The build machine's Qt CMake packages")
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs the 64-bit loader outside PATH.
find_program(BANDSTOP_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine)
if(BANDSTOP_WINE64 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BANDSTOP_WINE64})
endif()
