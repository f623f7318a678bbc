# The kit for host developers, from the Windows build:
#   cmake --install build/win32 --prefix <dir>     (cd build/win32 && cpack: a ZIP)
# bin/      Tonavex.dll and TonavexPage.dll, stripped, and the sample host tonavex_host.exe
# lib/      tonavex.tlb, the effect's type library
# include/  the public headers (tonavex/tonavex.h and what it includes)
# examples/ the sample host's source
# The Linux build installs and packages its own things; this file is read by the Windows build only,
# before cmake/packaging.cmake, which takes the generator set here.

install(TARGETS tonavex_module tonavex_page_module tonavex_host
  RUNTIME DESTINATION bin COMPONENT kit
  LIBRARY DESTINATION bin COMPONENT kit)
# The modules travel without their symbols, whether or not --strip is given.
if(CMAKE_STRIP)
  foreach(module Tonavex.dll TonavexPage.dll)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${module}\" COMMAND_ERROR_IS_FATAL ANY)"
      COMPONENT kit)
  endforeach()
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
