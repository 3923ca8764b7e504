# velmora_add_page_table(<target> DIR <folder> FUNCTION <qualified name> [EXCLUDE <regex>...])
#
# A static library holding every file of <folder> Brotli-compressed, with one function
# `std::shared_ptr<const velmora_shell::PageAssets> <qualified name>()` that answers the table.
# Keys are "/" + the path relative to <folder>; paths matching an EXCLUDE regex are left out.
# Adding or removing a file re-runs the configure step; changing one rebuilds the table.
function(velmora_add_page_table target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "EXCLUDE" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  set(inputs "")
  if(IS_DIRECTORY "${ARG_DIR}")
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${ARG_DIR}/*")
  endif()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND velmora-pagegen "${out}" "${ARG_FUNCTION}" "${ARG_DIR}" ${ARG_EXCLUDE}
    DEPENDS velmora-pagegen ${inputs}
    COMMENT "Compressing the page table ${target}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC velmora_page_table)
endfunction()
