# Writes a C++ source holding the registry scripts and the string table of the module's resource
# script, for the Linux build, which has no resource section.
#
#   cmake -DRC_FILE=<tonavex.rc> -DOUTPUT=<file.cpp> -DNAMESPACE=<namespace> [-DTYPELIB_DIR=<dir>]
#         -P embed_resources.cmake
#
# Every "<id> REGISTRY "<file>"" line of the resource script and of the .rc files it includes
# contributes the bytes of that file (a path relative to the resource script), every "<id> TYPELIB "<file>"" line the bytes of that file
# in TYPELIB_DIR (default: the resource script's folder), and every "<id> "<text>"" line of its
# STRINGTABLE block one string. The texts are written as byte lists, so no text of the module is copied into C++ source.
# The source defines kResources, kResourceCount, kStrings and kStringCount in NAMESPACE, as the
# module's header embedded_resources.h declares them, for the module's image (module_image.h of the
# Linux binding).

if(NOT RC_FILE OR NOT OUTPUT OR NOT NAMESPACE)
  message(FATAL_ERROR "embed_resources.cmake needs RC_FILE, OUTPUT and NAMESPACE")
endif()
get_filename_component(rc_dir "${RC_FILE}" DIRECTORY)
if(NOT TYPELIB_DIR)
  set(TYPELIB_DIR "${rc_dir}")
endif()
# The script's lines, with the lines of every '#include "<file>.rc"' (relative to the script's
# folder, one level deep) in place of the include line.
file(STRINGS "${RC_FILE}" top_lines)
set(rc_lines "")
foreach(line IN LISTS top_lines)
  if(line MATCHES "^[ \t]*#include[ \t]+\"([^\"]+\\.rc)\"[ \t]*$")
    if(NOT EXISTS "${rc_dir}/${CMAKE_MATCH_1}")
      message(FATAL_ERROR "${RC_FILE}: included resource script ${CMAKE_MATCH_1} not found")
    endif()
    file(STRINGS "${rc_dir}/${CMAKE_MATCH_1}" included)
    list(APPEND rc_lines ${included})
  else()
    list(APPEND rc_lines "${line}")
  endif()
endforeach()

# Formats the bytes of a hex string as a C++ initializer list, 16 bytes a line, ending with a 0 byte
# that is not counted in the size (so the data can also be read as a terminated string).
function(fx_hex_to_initializer hex out_var)
  string(LENGTH "${hex}" hex_length)
  set(text "")
  set(column 0)
  set(pos 0)
  while(pos LESS hex_length)
    string(SUBSTRING "${hex}" ${pos} 2 byte)
    string(APPEND text "0x${byte},")
    math(EXPR column "${column} + 1")
    if(column EQUAL 16)
      string(APPEND text "\n    ")
      set(column 0)
    endif()
    math(EXPR pos "${pos} + 2")
  endwhile()
  string(APPEND text "0x00")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

set(data_defs "")
set(resource_rows "")
set(string_rows "")
set(resource_count 0)
set(string_count 0)
set(in_strings FALSE)
set(in_block FALSE)

foreach(line IN LISTS rc_lines)
  if(line MATCHES "^[ \t]*([0-9]+)[ \t]+REGISTRY[ \t]+\"([^\"]+)\"[ \t]*$")
    set(id "${CMAKE_MATCH_1}")
    set(file "${rc_dir}/${CMAKE_MATCH_2}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${RC_FILE}: registry script ${file} not found")
    endif()
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    fx_hex_to_initializer("${hex}" init)
    string(APPEND data_defs "const uint8_t kRegistry${id}[] = {\n    ${init}};\n\n")
    string(APPEND resource_rows "    {\"REGISTRY\", ${id}, kRegistry${id}, ${size}},\n")
    math(EXPR resource_count "${resource_count} + 1")
  elseif(line MATCHES "^[ \t]*([0-9]+)[ \t]+TYPELIB[ \t]+\"([^\"]+)\"[ \t]*$")
    set(id "${CMAKE_MATCH_1}")
    set(file "${TYPELIB_DIR}/${CMAKE_MATCH_2}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${RC_FILE}: type library ${file} not found")
    endif()
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    fx_hex_to_initializer("${hex}" init)
    string(APPEND data_defs "const uint8_t kTypeLib${id}[] = {\n    ${init}};\n\n")
    string(APPEND resource_rows "    {\"TYPELIB\", ${id}, kTypeLib${id}, ${size}},\n")
    math(EXPR resource_count "${resource_count} + 1")
  elseif(line MATCHES "^[ \t]*STRINGTABLE")
    set(in_strings TRUE)
  elseif(in_strings AND line MATCHES "^[ \t]*BEGIN[ \t]*$")
    set(in_block TRUE)
  elseif(in_block AND line MATCHES "^[ \t]*END[ \t]*$")
    set(in_strings FALSE)
    set(in_block FALSE)
  elseif(in_block AND line MATCHES "^[ \t]*([0-9]+)[ \t,]+\"(.*)\"[ \t]*$")
    set(id "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    if(text MATCHES "\\\\")
      message(FATAL_ERROR "${RC_FILE}: string ${id}: escape sequences are not supported here")
    endif()
    # A doubled quote inside a resource string stands for one quote.
    string(REPLACE "\"\"" "\"" text "${text}")
    string(HEX "${text}" hex)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    fx_hex_to_initializer("${hex}" init)
    string(APPEND data_defs "const uint8_t kString${id}[] = {\n    ${init}};\n\n")
    string(APPEND string_rows "    {${id}, kString${id}, ${size}},\n")
    math(EXPR string_count "${string_count} + 1")
  elseif(in_block AND NOT line MATCHES "^[ \t]*$")
    message(FATAL_ERROR "${RC_FILE}: unexpected line in STRINGTABLE: ${line}")
  endif()
endforeach()

if(resource_count EQUAL 0 OR string_count EQUAL 0)
  message(FATAL_ERROR "${RC_FILE}: no registry scripts or no strings found")
endif()

set(content "// Generated by resources/embed_resources.cmake from ${RC_FILE}. Do not edit.
#include \"embedded_resources.h\"

namespace ${NAMESPACE} {
namespace {

${data_defs}}  // namespace

const fx::platform::ModuleResource kResources[] = {
${resource_rows}};
const uint32_t kResourceCount = ${resource_count};

const fx::platform::ModuleString kStrings[] = {
${string_rows}};
const uint32_t kStringCount = ${string_count};

}  // namespace ${NAMESPACE}
")

# Rewrite only on change, so that an unchanged resource script does not rebuild its users.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
