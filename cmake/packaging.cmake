# Packages of what cmake/install.cmake installs. Linux: one Debian package (cpack -G DEB) holding
# every component. A Windows build sets its own generator and components before this file.
set(CPACK_PACKAGE_NAME tonavex)
set(CPACK_PACKAGE_VENDOR "Tonavex")
set(CPACK_PACKAGE_CONTACT "Tonavex developers <tonavex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tonavex video effect module and the tonavex command")
set(CPACK_PACKAGE_DESCRIPTION
  "A video tone-curve effect as an in-process module (libtonavex.so), the tonavex command that runs \
video through it and manages its settings, the GStreamer element where built, and the headers and \
pkg-config file for hosts of the module.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# The packaged command and module without their debugging information.
set(CPACK_STRIP_FILES ON)

if(NOT WIN32)
  if(NOT CPACK_GENERATOR)
    set(CPACK_GENERATOR DEB)
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the command, the module and the plugin link against, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The module is a plugin loaded by path: no shared-library control file for it.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
endif()

include(CPack)
