# Cross-building the Windows programs on Debian with mingw-w64 (the posix
# thread model, for std::thread): cmake -DCMAKE_TOOLCHAIN_FILE=this-file.
# Tests of the cross build run under Wine's 64-bit loader.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(relvane_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${relvane_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${relvane_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${relvane_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${relvane_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(RELVANE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(RELVANE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RELVANE_WINE64})
endif()
