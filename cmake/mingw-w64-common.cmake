# What both Windows cross builds share; the toolchain file of each architecture sets
# FX_MINGW_TRIPLET (i686-w64-mingw32, x86_64-w64-mingw32) and CMAKE_SYSTEM_PROCESSOR first.
# The win32 threads model: the posix one would link its threading runtime into the module, with
# imports that the oldest supported Windows lacks and thread-local-storage callbacks; the module's
# locks are critical sections of its own instead (platform/lock.h).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${FX_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${FX_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${FX_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${FX_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${FX_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${FX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything is linked statically: the module and the test programs need no compiler runtime DLL
# (libgcc, libstdc++, libwinpthread) next to them, only the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
