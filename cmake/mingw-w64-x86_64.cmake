# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix, the
# variant with C++ threads). Programs and DLLs are linked statically, so they need none of
# MinGW's runtime DLLs next to them. Where wine is installed, CTest runs the test programs
# through it.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DBANDSTOP_CORE_ONLY=ON -DBANDSTOP_GTEST_SOURCE_DIR=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BANDSTOP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BANDSTOP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BANDSTOP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BANDSTOP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BANDSTOP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian installs the 64-bit loader outside PATH.
find_program(BANDSTOP_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine)
if(BANDSTOP_WINE64 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BANDSTOP_WINE64})
endif()
