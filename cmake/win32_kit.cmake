# The kit for host developers, from the Windows build:
#   cmake --install build/win32 --prefix <dir>     (cd build/win32 && cpack: a ZIP)
# bin/x86/  Tonavex.dll and TonavexPage.dll, stripped, and the sample host tonavex_host.exe, for
#           32-bit hosts (this build)
# bin/x64/  the same for 64-bit hosts, from the 64-bit build whose bin folder FX_KIT_X64_BIN names
#           (the Linux build's Wine suite passes build/linux/win64/bin; by hand: build the win64
#           preset first, then configure this one with -DFX_KIT_X64_BIN=$PWD/build/win64/bin)
# lib/      tonavex.tlb, the effect's type library
# include/  the public headers (tonavex/tonavex.h and what it includes)
# examples/ the sample host's source
# The Linux build installs and packages its own things; this file is read by the Windows build only,
# before cmake/packaging.cmake, which takes the generator set here.

set(FX_KIT_X64_BIN "" CACHE PATH "bin folder of the 64-bit build whose modules and sample host the kit carries")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(fx_kit_bin bin/x64)
else()
  set(fx_kit_bin bin/x86)
endif()
install(TARGETS tonavex_module tonavex_page_module tonavex_host
  RUNTIME DESTINATION ${fx_kit_bin} COMPONENT kit
  LIBRARY DESTINATION ${fx_kit_bin} COMPONENT kit)
# The modules travel without their symbols, whether or not --strip is given; each architecture's
# with the strip tool of its binutils.
function(fx_kit_strip strip folder)
  if(strip)
    foreach(module Tonavex.dll TonavexPage.dll)
      install(CODE "execute_process(COMMAND \"${strip}\" --strip-all
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/${module}\" COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT kit)
    endforeach()
  endif()
endfunction()
fx_kit_strip("${CMAKE_STRIP}" ${fx_kit_bin})
if(FX_KIT_X64_BIN AND NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(FX_X64_STRIP x86_64-w64-mingw32-strip REQUIRED)
  install(FILES ${FX_KIT_X64_BIN}/Tonavex.dll ${FX_KIT_X64_BIN}/TonavexPage.dll DESTINATION bin/x64 COMPONENT kit)
  install(PROGRAMS ${FX_KIT_X64_BIN}/tonavex_host.exe DESTINATION bin/x64 COMPONENT kit)
  fx_kit_strip("${FX_X64_STRIP}" bin/x64)
endif()
install(FILES ${FX_TYPELIB_DIR}/tonavex.tlb DESTINATION lib COMPONENT kit)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tonavex/tonavex.h
  ${PROJECT_SOURCE_DIR}/include/tonavex/com_base.h
  ${PROJECT_SOURCE_DIR}/include/tonavex/com_linux.h
  ${PROJECT_SOURCE_DIR}/include/tonavex/media_params.h
  DESTINATION include/tonavex COMPONENT kit)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/tonavex_host/tonavex_host.cpp
  ${PROJECT_SOURCE_DIR}/examples/tonavex_host/README.md
  DESTINATION examples/tonavex_host COMPONENT kit)

# The ZIP: tonavex-<version>-win32.zip with one top folder.
set(CPACK_SYSTEM_NAME "win32")
set(CPACK_GENERATOR "ZIP")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
