# The Windows module Tonavex.dll: the exports, the core, the Win32 bindings and the resources,
# linked statically so that it imports only the system's own DLLs. The module and every Windows
# test program are put in one folder, FX_WIN32_BIN, so that the programs find the module.
set(FX_WIN32_BIN ${CMAKE_BINARY_DIR}/bin)

add_library(tonavex_module SHARED
  ${PROJECT_SOURCE_DIR}/src/server/exports_win32.cpp
  ${PROJECT_SOURCE_DIR}/src/server/tonavex.def)
target_link_libraries(tonavex_module PRIVATE tonavex_effect_classes tonavex_core tonavex_platform_win32)
set_target_properties(tonavex_module PROPERTIES
  OUTPUT_NAME Tonavex
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${FX_WIN32_BIN}
  LIBRARY_OUTPUT_DIRECTORY ${FX_WIN32_BIN}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# The .def file names the exports with their plain names.
target_link_options(tonavex_module PRIVATE -Wl,--enable-stdcall-fixup -Wl,--no-undefined)
fx_add_module_resources(tonavex_module)

# The page module TonavexPage.dll: the same exports and server code with the page's class table,
# and its own resources (the page's script, strings and dialog, and a version block).
add_library(tonavex_page_module SHARED
  ${PROJECT_SOURCE_DIR}/src/server/exports_win32.cpp
  ${PROJECT_SOURCE_DIR}/src/page/tonavex_page.def
  ${PROJECT_SOURCE_DIR}/resources/tonavex_page.rc)
target_link_libraries(tonavex_page_module PRIVATE fx_page tonavex_platform_win32)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/resources/tonavex_page.rc APPEND PROPERTY OBJECT_DEPENDS
  ${PROJECT_SOURCE_DIR}/resources/prop_page.rc ${PROJECT_SOURCE_DIR}/resources/tonavex_prop_page.rgs)
set_target_properties(tonavex_page_module PROPERTIES
  OUTPUT_NAME TonavexPage
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${FX_WIN32_BIN}
  LIBRARY_OUTPUT_DIRECTORY ${FX_WIN32_BIN}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_link_options(tonavex_page_module PRIVATE -Wl,--enable-stdcall-fixup -Wl,--no-undefined)
