# The kit for host developers, from the Windows build:
#   cmake --install build/win32 --prefix <dir>     (cd build/win32 && cpack: a ZIP of the same files)
# LICENSE, README.md  the licence and the kit's guide (packaging/windows/README.md)
# bin/x86/  Tonavex.dll and TonavexPage.dll and the sample host tonavex_host.exe, all stripped, for
#           32-bit hosts (this build)
# bin/x64/  the same for 64-bit hosts, from the 64-bit build whose bin folder FX_KIT_X64_BIN names
#           (the Linux build's Wine suite passes build/linux/win64/bin; by hand: build the win64
#           preset first, then configure this one with -DFX_KIT_X64_BIN=$PWD/build/win64/bin)
# lib/x86/, lib/x64/  tonavex_uuid.lib, the identifiers of the headers, for each architecture
# lib/      tonavex.tlb, the effect's type library
# include/  the headers a Windows host includes: tonavex/tonavex.h and the two it includes
# examples/ the sample host's source
# The Linux build installs and packages its own things; this file is read by the Windows build only,
# before cmake/packaging.cmake, which takes the generator set here.

set(FX_KIT_X64_BIN "" CACHE PATH "bin folder of the 64-bit build whose modules and sample host the kit carries")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(fx_kit_arch x64)
else()
  set(fx_kit_arch x86)
endif()
install(TARGETS tonavex_module tonavex_page_module tonavex_host
  RUNTIME DESTINATION bin/${fx_kit_arch} COMPONENT kit
  LIBRARY DESTINATION bin/${fx_kit_arch} COMPONENT kit)
install(FILES $<TARGET_FILE:tonavex_uuid> DESTINATION lib/${fx_kit_arch} COMPONENT kit)
# The programs travel without their symbols, whether or not --strip is given, each architecture's
# with the strip tool of its binutils; so the ZIP and an installed kit hold the same bytes (CPack
# strips nothing itself). strip writes a time stamp into the file's header: the time of the built
# file (in <built>), through SOURCE_DATE_EPOCH, the same for every install of one build.
function(fx_kit_strip strip folder built)
  if(strip)
    foreach(program Tonavex.dll TonavexPage.dll tonavex_host.exe)
      install(CODE "file(TIMESTAMP \"${built}/${program}\" fx_built \"%s\" UTC)
                    set(ENV{SOURCE_DATE_EPOCH} \"\${fx_built}\")
                    execute_process(COMMAND \"${strip}\" --strip-all
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/${program}\" COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT kit)
    endforeach()
  endif()
endfunction()
fx_kit_strip("${CMAKE_STRIP}" bin/${fx_kit_arch} "${FX_WIN32_BIN}")
if(FX_KIT_X64_BIN AND NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(FX_X64_STRIP x86_64-w64-mingw32-strip REQUIRED)
  install(FILES ${FX_KIT_X64_BIN}/Tonavex.dll ${FX_KIT_X64_BIN}/TonavexPage.dll DESTINATION bin/x64 COMPONENT kit)
  install(PROGRAMS ${FX_KIT_X64_BIN}/tonavex_host.exe DESTINATION bin/x64 COMPONENT kit)
  install(FILES ${FX_KIT_X64_BIN}/../lib/tonavex_uuid.lib DESTINATION lib/x64 COMPONENT kit)
  fx_kit_strip("${FX_X64_STRIP}" bin/x64 "${FX_KIT_X64_BIN}")
endif()
install(FILES ${FX_TYPELIB_DIR}/tonavex.tlb DESTINATION lib COMPONENT kit)
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tonavex/tonavex.h
  ${PROJECT_SOURCE_DIR}/include/tonavex/com_base.h
  ${PROJECT_SOURCE_DIR}/include/tonavex/media_params.h
  DESTINATION include/tonavex COMPONENT kit)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/windows/README.md
  DESTINATION . COMPONENT kit)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/tonavex_host/tonavex_host.cpp
  ${PROJECT_SOURCE_DIR}/examples/tonavex_host/README.md
  DESTINATION examples/tonavex_host COMPONENT kit)

# The ZIP: tonavex-<version>-win32.zip with one top folder.
set(CPACK_SYSTEM_NAME "win32")
set(CPACK_GENERATOR "ZIP")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
