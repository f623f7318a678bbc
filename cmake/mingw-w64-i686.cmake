# Cross build of the 32-bit Windows module with mingw-w64 (i686, win32 threads model).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(FX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Programs built here run under Wine when CMake or CTest has to run them.
find_program(FX_WINE_PROGRAM wine)
if(FX_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FX_WINE_PROGRAM})
endif()
