# Cross build of the 64-bit Windows module with mingw-w64 (x86-64, win32 threads model), for the
# 64-bit hosts, which cannot load the 32-bit module.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(FX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Programs built here run under Wine's 64-bit loader when CMake or CTest has to run them.
find_program(FX_WINE64_PROGRAM NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(FX_WINE64_PROGRAM NAMES wine64)
if(FX_WINE64_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FX_WINE64_PROGRAM})
endif()
