# Writes the manual page of the tonavex command from its own --help texts, so that the page says
# what the command of this build says: the top-level help, then every command's and subcommand's.
#   cmake -DTONAVEX=<executable> -DOUTPUT=<tonavex.1> -DVERSION=<x.y.z> -P manpage.cmake

if(NOT TONAVEX OR NOT OUTPUT OR NOT VERSION)
  message(FATAL_ERROR "usage: cmake -DTONAVEX=exe -DOUTPUT=file -DVERSION=x.y.z -P manpage.cmake")
endif()

# The help of `tonavex <words...>`, with the executable's path shown as "tonavex". Semicolons
# become a placeholder so that the text can be split into a list of lines.
function(fx_help out_var)
  execute_process(COMMAND "${TONAVEX}" ${ARGN} --help
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "tonavex ${ARGN} --help failed (${rc}): ${err}")
  endif()
  string(REPLACE "${TONAVEX}" "tonavex" text "${text}")
  string(REPLACE ";" "@FX_SEMICOLON@" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# roff text: backslashes and hyphens escaped, no line taken for a request.
function(fx_roff out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REPLACE "@FX_SEMICOLON@" ";" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in a help text.
function(fx_subcommands out_var text)
  set(names "")
  if(text MATCHES "\nSubcommands:\n(.*)")
    string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
    foreach(line IN LISTS lines)
      if(line STREQUAL "")
        break()
      endif()
      if(line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

fx_help(top)
# The top-level help: a description, then usage, options and commands, then a footer that every
# command repeats.
string(FIND "${top}" "\nUsage:" usage_at)
string(SUBSTRING "${top}" 0 ${usage_at} description)
string(FIND "${top}" "\n\n" footer_at REVERSE)
math(EXPR footer_from "${footer_at} + 2")
string(SUBSTRING "${top}" ${footer_from} -1 footer)
math(EXPR body_from "${usage_at} + 1")
math(EXPR body_length "${footer_at} - ${body_from}")
string(SUBSTRING "${top}" ${body_from} ${body_length} body)

fx_roff(description_roff "${description}")
fx_roff(body_roff "${body}")
fx_roff(footer_roff "${footer}")
set(page ".TH TONAVEX 1 \"\" \"Tonavex ${VERSION}\" \"User Commands\"
.SH NAME
tonavex \\- process video through the Tonavex effect module and manage its settings
.SH SYNOPSIS
.B tonavex
[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]
.SH DESCRIPTION
${description_roff}
.PP
.nf
${body_roff}
.fi
.PP
${footer_roff}
.SH COMMANDS
")

# Every command, and the commands under it, with the help it prints less the shared footer.
fx_subcommands(commands "${top}")
set(queue "")
foreach(command IN LISTS commands)
  list(APPEND queue "${command}")
endforeach()
while(queue)
  list(POP_FRONT queue words)
  string(REPLACE " " ";" word_list "${words}")
  fx_help(help ${word_list})
  string(REPLACE "\n\n${footer}" "" help "${help}")
  fx_roff(help_roff "${help}")
  fx_roff(words_roff "${words}")
  string(APPEND page ".SS tonavex ${words_roff}\n.nf\n${help_roff}\n.fi\n")
  fx_subcommands(children "${help}")
  foreach(child IN LISTS children)
    list(APPEND queue "${words} ${child}")
  endforeach()
endwhile()

string(APPEND page ".SH ENVIRONMENT
.TP
.B TONAVEX_REGISTRY_DIR
The folder of the settings store, unless \\fB\\-\\-registry\\fR gives one.
.TP
.B TONAVEX_KERNEL
The row kernel the effect uses, as \\fB\\-\\-kernel\\fR sets it for one run.
.SH FILES
.TP
.I libtonavex.so
The effect module: the one next to the executable, else the installed one, unless
\\fB\\-\\-module\\fR names another.
")
file(WRITE "${OUTPUT}.new" "${page}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
file(ARCHIVE_CREATE OUTPUT "${OUTPUT}.gz" PATHS "${OUTPUT}" FORMAT raw COMPRESSION GZip)
