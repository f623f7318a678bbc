# Run by cpack after the Debian packages are made (CPACK_POST_BUILD_SCRIPTS). CPack gives a package
# maintainer scripts that call ldconfig whenever a shared object lies in a folder below /usr/lib,
# such as a frei0r plugin in /usr/lib/frei0r-1. None of these packages installs a library where the
# dynamic linker searches (the module has a private folder, the plugins are loaded by their hosts),
# so the scripts, which hold nothing but that call, are taken out again.
find_program(DPKG_DEB dpkg-deb REQUIRED)
set(ldconfig_only_script "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n?$")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(dropped FALSE)
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      if(text MATCHES "${ldconfig_only_script}")
        file(REMOVE "${tree}/DEBIAN/${script}")
        set(dropped TRUE)
      endif()
    endif()
  endforeach()
  if(dropped)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${deb}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
