# The Linux packages, one per install component, and where the hosts find the module. Read before
# any folder, so that every folder can add its component:
#
#   fx_package(<component> NAME <package> SECTION <section> SUMMARY <line> DESCRIPTION <paragraph>
#              [DEPENDS <relation>...] [RECOMMENDS <relation>...] [MODULE_DEPENDENCY])
#     declares the Debian package of <component> (cmake/packaging.cmake makes one package of each)
#     and installs its copyright file and changelog into share/doc/<package>. MODULE_DEPENDENCY
#     adds a dependency on the module's package of the same version. The libraries the package's
#     binaries link against are found by dpkg-shlibdeps. DESCRIPTION is a plain paragraph: it is
#     folded to the width of a control file.
#
#   fx_find_module_from(<target> INSTALL_DIR <dir> DEFINE <macro> [ON <target>])
#     for a host installed into <dir> (relative to the prefix): defines <macro> on the target (or
#     on the target ON names, which holds the code that looks) as the path of the installed module
#     relative to <dir>, and links the build tree's module at that same place relative to the
#     build tree's <target>, so that both trees find their own module from the host's own file.
#
# FX_INSTALL_MODULEDIR: the module's private folder, lib/<triplet>/tonavex, where no program loads
# it by accident.
set(FX_INSTALL_MODULEDIR "${CMAKE_INSTALL_LIBDIR}/tonavex")
set(FX_MODULE_FILE_NAME libtonavex.so)
set(FX_DEBIAN_MAINTAINER "Tonavex developers <developers@tonavex.example>")

# The copyright file (the licence) and the changelog, shared by every package. The changelog's
# newest entry must be this version's, which keeps the two in step.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE FX_LICENSE_TEXT)
string(STRIP "${FX_LICENSE_TEXT}" FX_LICENSE_TEXT)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog fx_changelog_top LIMIT_COUNT 1)
if(NOT fx_changelog_top MATCHES "^tonavex \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not version ${PROJECT_VERSION}: "
                      "${fx_changelog_top}")
endif()
find_program(FX_GZIP gzip)

# fx_gzip(<output.gz> <input>): gzip -9n, the best compression and no name or time stamp, as
# packages carry manual pages and changelogs; built with the default target.
function(fx_gzip output input)
  get_filename_component(name "${output}" NAME)
  string(MAKE_C_IDENTIFIER "fx_gzip_${name}" target)
  get_filename_component(dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${FX_GZIP} -9nc ${input} > ${output}
    DEPENDS ${input}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
fx_gzip(${CMAKE_BINARY_DIR}/packaging/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)

function(fx_package component)
  cmake_parse_arguments(ARG "MODULE_DEPENDENCY" "NAME;SECTION;SUMMARY;DESCRIPTION" "DEPENDS;RECOMMENDS" ${ARGN})
  foreach(required NAME SECTION SUMMARY DESCRIPTION)
    if(NOT ARG_${required})
      message(FATAL_ERROR "fx_package(${component}): ${required} is missing")
    endif()
  endforeach()
  if(ARG_MODULE_DEPENDENCY)
    list(PREPEND ARG_DEPENDS "tonavex-module (= ${PROJECT_VERSION})")
  endif()
  set_property(GLOBAL APPEND PROPERTY FX_PACKAGE_COMPONENTS ${component})
  foreach(field NAME SECTION SUMMARY DESCRIPTION DEPENDS RECOMMENDS)
    set_property(GLOBAL PROPERTY FX_PACKAGE_${component}_${field} "${ARG_${field}}")
  endforeach()
  install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ARG_NAME} COMPONENT ${component})
endfunction()

function(fx_find_module_from target)
  cmake_parse_arguments(ARG "" "INSTALL_DIR;DEFINE;ON" "" ${ARGN})
  if(NOT ARG_ON)
    set(ARG_ON ${target})
  endif()
  if(IS_ABSOLUTE "${ARG_INSTALL_DIR}" OR IS_ABSOLUTE "${FX_INSTALL_MODULEDIR}")
    message(FATAL_ERROR "fx_find_module_from(${target}): install folders must be relative to the prefix")
  endif()
  file(RELATIVE_PATH relative "/prefix/${ARG_INSTALL_DIR}" "/prefix/${FX_INSTALL_MODULEDIR}/${FX_MODULE_FILE_NAME}")
  target_compile_definitions(${ARG_ON} PRIVATE ${ARG_DEFINE}="${relative}")
  if(TARGET tonavex)
    get_filename_component(relative_dir "${relative}" DIRECTORY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:${target}>/${relative_dir}"
      COMMAND ${CMAKE_COMMAND} -E create_symlink "$<TARGET_FILE:tonavex>" "$<TARGET_FILE_DIR:${target}>/${relative}"
      VERBATIM)
    add_dependencies(${target} tonavex)
  endif()
endfunction()
