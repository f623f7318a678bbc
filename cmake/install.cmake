# What `cmake --install` installs on Linux, in two components:
#   runtime      the tonavex command, the module libtonavex.so, the GStreamer plugin where it is
#                built, the manual page
#   development  the public headers and the pkg-config file
# A Windows build adds its own components (its rules guarded by if(WIN32)); FX_INSTALL_* and the
# component names are the ones to use from any folder of the project.
set(FX_COMPONENT_RUNTIME runtime)
set(FX_COMPONENT_DEVELOPMENT development)

if(NOT WIN32)
  install(TARGETS tonavex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${FX_COMPONENT_RUNTIME})
  install(TARGETS tonavex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${FX_COMPONENT_RUNTIME})

  # The GStreamer element, where the build has it: looked for once every folder is read, so the
  # folder that defines it may come anywhere. A folder with its own install() rule for it sets the
  # target property FX_INSTALLED to ON.
  set(FX_GST_PLUGIN_TARGET gsttonavex CACHE STRING "Target of the GStreamer element, installed with the runtime")
  function(fx_install_gst_plugin)
    if(NOT TARGET ${FX_GST_PLUGIN_TARGET})
      return()
    endif()
    get_target_property(installed ${FX_GST_PLUGIN_TARGET} FX_INSTALLED)
    if(installed)
      return()
    endif()
    file(RELATIVE_PATH plugin_to_lib "/prefix/${FX_INSTALL_GST_PLUGINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
    string(REGEX REPLACE "/$" "" plugin_to_lib "${plugin_to_lib}")
    set_target_properties(${FX_GST_PLUGIN_TARGET} PROPERTIES INSTALL_RPATH "$ORIGIN/${plugin_to_lib}")
    install(TARGETS ${FX_GST_PLUGIN_TARGET}
      LIBRARY DESTINATION ${FX_INSTALL_GST_PLUGINDIR} COMPONENT ${FX_COMPONENT_RUNTIME})
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL fx_install_gst_plugin)

  # The manual page, written from the command's own --help at build time.
  set(FX_MANPAGE ${CMAKE_BINARY_DIR}/man/tonavex.1)
  add_custom_command(OUTPUT ${FX_MANPAGE} ${FX_MANPAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DTONAVEX=$<TARGET_FILE:tonavex_cli> -DOUTPUT=${FX_MANPAGE}
            -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    DEPENDS tonavex_cli ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Writing the manual page of tonavex from its --help"
    VERBATIM)
  add_custom_target(tonavex_manpage ALL DEPENDS ${FX_MANPAGE} ${FX_MANPAGE}.gz)
  install(FILES ${FX_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${FX_COMPONENT_RUNTIME})

  # The public headers: the interfaces, GUIDs and media types a host needs, with the Linux
  # definitions of the COM records.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tonavex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT ${FX_COMPONENT_DEVELOPMENT} FILES_MATCHING PATTERN "*.h")

  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    message(FATAL_ERROR "tonavex.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix")
  endif()
  file(RELATIVE_PATH FX_PC_PREFIX_FROM_PCFILEDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" FX_PC_PREFIX_FROM_PCFILEDIR "${FX_PC_PREFIX_FROM_PCFILEDIR}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tonavex.pc.in ${CMAKE_BINARY_DIR}/tonavex.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tonavex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT ${FX_COMPONENT_DEVELOPMENT})
endif()
