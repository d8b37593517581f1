# Resource modules: resources written in resource scripts (.rc) and compiled
# into a module, the same script on both targets.
#   Windows (XL_WIN32): windres compiles the script into a resource-only DLL
#   with no code and no entry point.
#   Linux: tools/rc (xlrc) turns the script into a C++ source holding the
#   resources in the platform's binary formats, built into lib<name>.so, where
#   the module stand-in (platform/modules) finds them.
#
# xl_add_resource_module(<name> RC <file.rc> [DEPENDS <file...>])
#   DEPENDS: files the script includes or embeds (headers, binary resources),
#   so that a change to them rebuilds the module.

function(xl_add_resource_module NAME)
  cmake_parse_arguments(R "" "RC" "DEPENDS" ${ARGN})
  get_filename_component(rc ${R_RC} ABSOLUTE)
  get_filename_component(rc_dir ${rc} DIRECTORY)
  if(XL_WIN32)
    add_library(${NAME} SHARED ${rc})
    set_target_properties(${NAME} PROPERTIES PREFIX "" LINKER_LANGUAGE C)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${R_DEPENDS})
    target_include_directories(${NAME} PRIVATE ${rc_dir})
    # No code, no C runtime, and entry point address 0: the loader maps the
    # module for its resources only.
    target_link_options(${NAME} PRIVATE -nostdlib LINKER:-e,0 LINKER:--exclude-all-symbols)
    xl_win32_checks(${NAME} NO_IMPORTS)
  else()
    xl_add_resource_module_linux(${NAME} ${rc} "${R_DEPENDS}")
  endif()
endfunction()
