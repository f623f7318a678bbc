# One library per layer, each with the headers it offers declared. A layer's headers are reached
# only through the include root of its library (build/layers/<library>, which links the declared
# headers under their src/ paths), so a file sees the headers of its own layer and of the layers
# it declares below it, and nothing else: an include that runs back up does not build.
#
#   fx_layer(<name> HEADERS <paths below src/>... [SOURCES <files>...] [DEPENDS <libraries>...])
function(fx_layer name)
  cmake_parse_arguments(ARG "" "" "HEADERS;SOURCES;DEPENDS" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS ARG_HEADERS)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${header})
      message(FATAL_ERROR "fx_layer(${name}): no header src/${header}")
    endif()
    get_filename_component(dir ${root}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${header} ${root}/${header} SYMBOLIC)
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC fx_options ${ARG_DEPENDS})
endfunction()
