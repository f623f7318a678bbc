# What `cmake --install` installs on Linux, one component per package (cmake/packages.cmake):
#   module       the module libtonavex.so, in its private folder lib/<triplet>/tonavex
#   command      the tonavex command, tonavex-animate where built, their manual pages
#   development  the public headers and the pkg-config file
# Other folders add their own components with fx_package (plugins/gst: gstreamer). A Windows build
# installs its kit instead (cmake/win32_kit.cmake).
if(WIN32)
  return()
endif()

install(TARGETS tonavex LIBRARY DESTINATION ${FX_INSTALL_MODULEDIR} COMPONENT module)
fx_package(module NAME tonavex-module SECTION libs
  SUMMARY "Tonavex video effect module"
  DESCRIPTION "The Tonavex tone-curve effect for packed YUY2 video, as an in-process module with the \
four Dll entry points: hosts load it from its own folder, create the effect through its class factory \
and pass frames through it. Its settings live in a per-user store. This package holds only the module; \
the tonavex package runs video through it and gstreamer1.0-tonavex puts it into GStreamer pipelines.")

install(TARGETS tonavex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
# The manual pages, with this version in their titles.
foreach(page tonavex.1 tonavex-animate.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
endforeach()
fx_gzip(${CMAKE_BINARY_DIR}/man/tonavex.1.gz ${CMAKE_BINARY_DIR}/man/tonavex.1)
install(FILES ${CMAKE_BINARY_DIR}/man/tonavex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)
if(TARGET tonavex_animate)
  install(TARGETS tonavex_animate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  fx_gzip(${CMAKE_BINARY_DIR}/man/tonavex-animate.1.gz ${CMAKE_BINARY_DIR}/man/tonavex-animate.1)
  install(FILES ${CMAKE_BINARY_DIR}/man/tonavex-animate.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT command)
endif()
fx_package(command NAME tonavex SECTION video MODULE_DEPENDENCY
  RECOMMENDS gstreamer1.0-tonavex
  SUMMARY "command-line host of the Tonavex video effect"
  DESCRIPTION "The tonavex command runs YUV4MPEG2 or raw YUY2 video through the Tonavex effect module, \
prints its tone curve, writes before-and-after snapshots as PNG, registers the module and manages \
its stored settings. tonavex-animate runs a GStreamer pipeline with an effect property moving \
between key values over time.")

# The public headers: the interfaces, GUIDs and media types a host needs, with the Linux
# definitions of the COM records. The pkg-config file names the module (variable module).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tonavex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")
file(RELATIVE_PATH FX_PC_PREFIX_FROM_PCFILEDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" FX_PC_PREFIX_FROM_PCFILEDIR "${FX_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tonavex.pc.in ${CMAKE_BINARY_DIR}/tonavex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tonavex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
fx_package(development NAME tonavex-dev SECTION libdevel MODULE_DEPENDENCY
  SUMMARY "headers for hosts of the Tonavex video effect module"
  DESCRIPTION "The C++ declarations a host of the Tonavex module needs: the effect's interfaces and \
identifiers, the DMO and media-parameter interfaces in their published slot order, the media types \
and the COM records, with a pkg-config file whose variable module names the installed module.")
