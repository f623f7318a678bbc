# The layer check: reads the includes of every source file of the tree and resolves each against
# the one layer table below. A file may include headers of its own folder and of the folders its
# layer names below it, nothing else: an include that runs up or sideways, or a "../" that leaves
# the including file's folder, fails the check with one line per edge.
#
#   cmake -DROOT=<tree> -P check_layers.cmake
#
# Quoted includes are resolved as the compiler resolves them: next to the including file, then
# under the include roots of the tree; angle-bracket includes only under the include roots (a name
# found nowhere there is a system header). An include that resolves to no file of the tree is left
# to the compiler. tests/ may include every layer but no "../" either.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers: give -DROOT=<source tree>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# The layer table: a folder (relative to the root) and the folders its files may include besides
# their own. A file belongs to the deepest folder of the table that holds it. The win32 folders of
# src/dmo and src/effect hold the Windows-only Media Foundation face of the effect, which reaches
# Media Foundation through the Win32 binding. The test doubles build their registry on the Linux
# in-memory one; the command's store commands and the GStreamer element read the settings store
# with the project's settings code over the Linux binding. The type-library generator writes the
# effect module's type library from that module's facts. The README's layer table is this one.
set(fx_layer_table
  "include            :"
  "src/platform       : include"
  "src/platform/linux : src/platform include"
  "src/platform/win32 : src/platform include"
  "src/platform/fake  : src/platform src/platform/linux include"
  "src/com            : src/platform include"
  "src/settings       : src/platform include"
  "src/cpu            : src/settings src/platform include"
  "src/kernels        : src/cpu src/platform include"
  "src/dmo            : src/kernels src/cpu src/settings src/platform include"
  "src/dmo/win32      : src/dmo src/kernels src/cpu src/settings src/platform/win32 src/platform include"
  "src/effect         : src/dmo src/kernels src/com src/settings src/platform include"
  "src/effect/win32   : src/effect src/dmo/win32 src/dmo src/kernels src/com src/settings src/platform include"
  "src/server         : src/com src/platform include"
  "src/page           : src/server src/kernels src/settings src/com src/platform include"
  "src/modules        : src/server src/platform src/platform/linux src/platform/win32 include"
  "src/modules/tonavex: src/effect src/effect/win32 src/dmo src/server src/platform/linux src/platform include"
  "src/modules/page   : src/page src/server src/platform include"
  "src/host           : include"
  "tools/tonavex/io   : src/host include"
  "tools/tonavex/commands: tools/tonavex/io src/host include"
  "tools/tonavex/store: tools/tonavex/commands tools/tonavex/io src/host src/cpu src/settings src/platform src/platform/linux include"
  "tools/typelib      : src/modules/tonavex include"
  "plugins/gst        : src/host src/settings src/platform src/platform/linux include"
  "plugins/frei0r     : src/host include"
  "plugins/mlt        : src/host include"
  "examples           : include"
  "bench              : src/kernels src/cpu src/settings src/platform src/platform/linux src/platform/win32 src/platform/fake include"
  "resources          :"
  "tests              : *")

# Where includes are looked for, after the including file's folder.
set(fx_include_roots src include src/platform/linux src/platform/win32 src/platform/fake tools/tonavex)

set(fx_layers "")
foreach(row IN LISTS fx_layer_table)
  string(REGEX MATCH "^([^:]*):(.*)$" matched "${row}")
  string(STRIP "${CMAKE_MATCH_1}" layer)
  string(STRIP "${CMAKE_MATCH_2}" uses)
  separate_arguments(uses UNIX_COMMAND "${uses}")
  list(APPEND fx_layers ${layer})
  set(fx_uses_${layer} ${uses})
endforeach()

# The layer of a path relative to the root: the deepest folder of the table holding it.
function(fx_layer_of path out)
  set(best "")
  foreach(layer IN LISTS fx_layers)
    string(LENGTH "${layer}" n)
    string(LENGTH "${best}" m)
    if((path MATCHES "^${layer}/") AND n GREATER m)
      set(best ${layer})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Whether `from` reaches `to` through the table, directly or through layers it uses.
function(fx_reaches from to out)
  set(seen "")
  set(queue ${fx_uses_${from}})
  while(queue)
    list(POP_FRONT queue layer)
    if(layer STREQUAL to)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT layer IN_LIST seen)
      list(APPEND seen ${layer})
      list(APPEND queue ${fx_uses_${layer}})
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

set(fx_sources "")
foreach(top src include tools plugins bench examples resources tests)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${ROOT}
    ${ROOT}/${top}/*.c ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.h ${ROOT}/${top}/*.hpp ${ROOT}/${top}/*.rc)
  list(APPEND fx_sources ${found})
endforeach()
list(SORT fx_sources)

set(fx_errors "")
set(fx_edges 0)
foreach(file IN LISTS fx_sources)
  fx_layer_of(${file} layer)
  if(NOT layer)
    list(APPEND fx_errors "${file}: in no folder of the layer table")
    continue()
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(quote STREQUAL "<")
      set(spelled "<${name}>")
    else()
      set(spelled "\"${name}\"")
    endif()
    set(target "")
    if(quote STREQUAL "\"" AND EXISTS ${ROOT}/${dir}/${name} AND NOT IS_DIRECTORY ${ROOT}/${dir}/${name})
      set(target ${dir}/${name})
    else()
      foreach(root IN LISTS fx_include_roots)
        if(EXISTS ${ROOT}/${root}/${name} AND NOT IS_DIRECTORY ${ROOT}/${root}/${name})
          set(target ${root}/${name})
          break()
        endif()
      endforeach()
    endif()
    if(NOT target)
      continue()  # a system header, or a file the build generates
    endif()
    get_filename_component(target ${ROOT}/${target} ABSOLUTE)
    file(RELATIVE_PATH target ${ROOT} ${target})
    math(EXPR fx_edges "${fx_edges} + 1")
    get_filename_component(target_dir ${target} DIRECTORY)
    fx_layer_of(${target} target_layer)
    set(edge "${file}: #include ${spelled} (${target})")
    if(name MATCHES "(^|/)\\.\\./" AND NOT target_dir MATCHES "^${dir}(/|$)")
      list(APPEND fx_errors "${edge}: \"../\" leaves the folder ${dir}")
    elseif(layer STREQUAL target_layer OR "*" IN_LIST fx_uses_${layer} OR target_layer IN_LIST fx_uses_${layer})
      # an edge the table allows
    elseif(NOT target_layer)
      list(APPEND fx_errors "${edge}: ${target} is in no folder of the layer table")
    else()
      fx_reaches(${target_layer} ${layer} up)
      if(up)
        list(APPEND fx_errors "${edge}: upward, ${layer} is below ${target_layer}")
      else()
        list(APPEND fx_errors "${edge}: sideways, ${layer} does not use ${target_layer}")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH fx_sources files)
if(fx_errors)
  list(LENGTH fx_errors count)
  foreach(error IN LISTS fx_errors)
    message("${error}")
  endforeach()
  message(FATAL_ERROR "layer check: ${count} forbidden includes in ${files} files")
endif()
message(STATUS "layer check: ${files} files, ${fx_edges} includes within the layer table")
