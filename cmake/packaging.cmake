# Packages of what cmake/install.cmake and the folders install. Linux: one Debian package per
# component that fx_package declared (cmake/packages.cmake), `cpack -G DEB`. A Windows build sets
# its own generator and components before this file (cmake/win32_kit.cmake).
set(CPACK_PACKAGE_NAME tonavex)
set(CPACK_PACKAGE_VENDOR "Tonavex")
set(CPACK_PACKAGE_CONTACT "${FX_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The packaged programs and modules without their debugging information (the Windows kit strips
# its own files as it installs them).
if(NOT DEFINED CPACK_STRIP_FILES)
  set(CPACK_STRIP_FILES ON)
endif()

# A control-file description: the summary, then the paragraph folded to 79 columns.
function(fx_debian_description out_var summary paragraph)
  string(REGEX REPLACE "[ \n]+" ";" words "${paragraph}")
  set(text "${summary}")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line AND length GREATER 79)
      string(APPEND text "\n${line}")
      set(line "${word}")
    elseif(line)
      string(APPEND line " ${word}")
    else()
      set(line "${word}")
    endif()
  endforeach()
  string(APPEND text "\n${line}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

if(NOT WIN32)
  if(NOT CPACK_GENERATOR)
    set(CPACK_GENERATOR DEB)
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Files owned by root with the modes Debian expects, whatever the build user's umask.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The libraries each package's binaries link against, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The module is loaded by path from a private folder: no shared-library control file.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  # No ldconfig calls where CPack adds them needlessly (cmake/deb_without_ldconfig.cmake).
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_without_ldconfig.cmake)
  get_property(fx_components GLOBAL PROPERTY FX_PACKAGE_COMPONENTS)
  set(CPACK_COMPONENTS_ALL ${fx_components})
  foreach(component IN LISTS fx_components)
    string(TOUPPER "${component}" upper)
    foreach(field NAME SECTION SUMMARY DESCRIPTION DEPENDS RECOMMENDS)
      get_property(${field} GLOBAL PROPERTY FX_PACKAGE_${component}_${field})
    endforeach()
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${NAME})
    set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${SECTION})
    fx_debian_description(CPACK_DEBIAN_${upper}_DESCRIPTION "${SUMMARY}" "${DESCRIPTION}")
    string(REPLACE ";" ", " CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${DEPENDS}")
    string(REPLACE ";" ", " CPACK_DEBIAN_${upper}_PACKAGE_RECOMMENDS "${RECOMMENDS}")
  endforeach()
endif()

include(CPack)
