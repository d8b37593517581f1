# The Windows target: the system's libraries as real 32-bit Windows DLLs, built
# with the mingw-w64 i686 toolchain (cmake/i686-w64-mingw32.cmake) against the
# platform's own headers and import libraries instead of the stand-in in
# platform/. Nothing under platform/ is built here: the system's code has to
# compile against the real headers as it stands.
#
# Each library exports exactly the names of its <folder>/<name>.exports list
# (the list the Linux version script comes from), undecorated: the entry points
# are __stdcall (WINAPI/APIENTRY), whose C names carry an @<bytes> suffix that
# the module-definition file maps back to the plain name. The C++ runtime is
# linked statically, so a module needs only the DLLs of Windows itself.
#
# The checks run as ctest tests: every module's export table and imports
# (cmake/Win32CheckDll.cmake), and the stand-in headers against the real ones
# (cmake/Win32HeaderParity.cmake).

if(NOT CMAKE_CROSSCOMPILING OR NOT WIN32)
  message(FATAL_ERROR "XL_WIN32 needs -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake")
endif()

enable_language(RC)
enable_testing()
include(XlResources)

if(NOT XL_MINGW_OBJDUMP)
  find_program(XL_MINGW_OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)
endif()
if(NOT XL_MINGW_DLLTOOL)
  find_program(XL_MINGW_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
endif()

# Windows 2000 and XP are the driver's platforms: APIs of later versions stay
# hidden, as they would be on the machines it runs on. NOMINMAX keeps the real
# windows.h from defining min/max macros (the stand-in defines none).
add_compile_definitions(UNICODE _UNICODE WINVER=0x0501 _WIN32_WINNT=0x0501 NOMINMAX STRICT)
add_compile_options($<$<COMPILE_LANGUAGE:CXX,C>:-Wall> $<$<COMPILE_LANGUAGE:CXX,C>:-Wextra>
                    $<$<COMPILE_LANGUAGE:CXX,C>:-Wno-unused-parameter>
                    $<$<COMPILE_LANGUAGE:CXX,C>:-Wno-missing-field-initializers>
                    # The platform's generic function pointers (FARPROC, the DDI's
                    # PFN) are not void (*)(), so every GetProcAddress result and
                    # DRVFN table entry would warn.
                    $<$<COMPILE_LANGUAGE:CXX,C>:-Wno-cast-function-type>)
if(XL_WERROR)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX,C>:-Werror>)
endif()

# Debian's mingw-w64 headers ship winddi.h without the DirectDraw driver headers
# it includes (ddrawint.h, d3dnthal.h; they belong to the display-driver kit). A
# printer driver uses none of their contents, so the names winddi.h mentions are
# declared here as incomplete types.
set(XL_WIN32_SHIM ${CMAKE_BINARY_DIR}/win32-include)
file(WRITE ${XL_WIN32_SHIM}/ddrawint.h.in [=[
/* Names winddi.h takes from the DirectDraw driver headers; incomplete here. */
#pragma once
typedef struct _DD_SURFACE_LOCAL DD_SURFACE_LOCAL, *PDD_SURFACE_LOCAL;
typedef struct _DD_DIRECTDRAW_GLOBAL DD_DIRECTDRAW_GLOBAL, *PDD_DIRECTDRAW_GLOBAL;
typedef struct _DD_CALLBACKS DD_CALLBACKS, *PDD_CALLBACKS;
typedef struct _DD_SURFACECALLBACKS DD_SURFACECALLBACKS, *PDD_SURFACECALLBACKS;
typedef struct _DD_PALETTECALLBACKS DD_PALETTECALLBACKS, *PDD_PALETTECALLBACKS;
typedef struct _DD_HALINFO DD_HALINFO, *PDD_HALINFO;
typedef struct _VIDEOMEMORY VIDEOMEMORY, *PVIDEOMEMORY;
]=])
configure_file(${XL_WIN32_SHIM}/ddrawint.h.in ${XL_WIN32_SHIM}/ddrawint.h COPYONLY)
file(WRITE ${XL_WIN32_SHIM}/d3dnthal.h.in "/* Direct3D driver names: none are used by winddi.h's printer-driver part. */\n#pragma once\n")
configure_file(${XL_WIN32_SHIM}/d3dnthal.h.in ${XL_WIN32_SHIM}/d3dnthal.h COPYONLY)

# Import library of the Common Property Sheet UI (compstui.dll), which the
# toolchain does not ship: its three exports with their __stdcall argument sizes.
set(compstui_def ${CMAKE_BINARY_DIR}/compstui.def)
file(WRITE ${compstui_def}.in "LIBRARY compstui.dll\nEXPORTS\n  CommonPropertySheetUIW@16\n  GetCPSUIUserData@4\n  SetCPSUIUserData@8\n")
configure_file(${compstui_def}.in ${compstui_def} COPYONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lib/libcompstui.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${XL_MINGW_DLLTOOL} -k -d ${compstui_def} -l ${CMAKE_BINARY_DIR}/lib/libcompstui.a
  DEPENDS ${compstui_def} VERBATIM)
add_custom_target(compstui_importlib DEPENDS ${CMAKE_BINARY_DIR}/lib/libcompstui.a)
add_library(compstui STATIC IMPORTED)
set_target_properties(compstui PROPERTIES IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/lib/libcompstui.a)
add_dependencies(compstui compstui_importlib)

# The graphics engine's object calls that gdi32.dll exports to printer
# drivers but the toolchain's gdi32 import library leaves out.
set(gdi32_extra_def ${CMAKE_BINARY_DIR}/gdi32_engine.def)
file(WRITE ${gdi32_extra_def}.in "LIBRARY gdi32.dll\nEXPORTS\n  XLATEOBJ_iXlate@8\n  XLATEOBJ_cGetPalette@16\n  XFORMOBJ_iGetXform@8\n")
configure_file(${gdi32_extra_def}.in ${gdi32_extra_def} COPYONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lib/libgdi32_engine.a
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${XL_MINGW_DLLTOOL} -k -d ${gdi32_extra_def} -l ${CMAKE_BINARY_DIR}/lib/libgdi32_engine.a
  DEPENDS ${gdi32_extra_def} VERBATIM)
add_custom_target(gdi32_engine_importlib DEPENDS ${CMAKE_BINARY_DIR}/lib/libgdi32_engine.a)
add_library(gdi32_engine STATIC IMPORTED)
set_target_properties(gdi32_engine PROPERTIES IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/lib/libgdi32_engine.a)
add_dependencies(gdi32_engine gdi32_engine_importlib)

# Debian's mingw-w64 winddiui.h lacks the driver upgrade record of
# DrvUpgradePrinter (level 1) and the configuration-change printer event: added
# after the real header.
file(WRITE ${XL_WIN32_SHIM}/winddiui.h.in [=[
/* The toolchain's winddiui.h and what it lacks of the DDK's. */
#pragma once
#include_next <winddiui.h>
#ifndef PRINTER_EVENT_CONFIGURATION_CHANGE
#define PRINTER_EVENT_CONFIGURATION_CHANGE 0
#endif
typedef struct _DRIVER_UPGRADE_INFO_1 {
  LPWSTR pPrinterName;
  LPWSTR pOldDriverDirectory;
} DRIVER_UPGRADE_INFO_1, *PDRIVER_UPGRADE_INFO_1;
]=])
configure_file(${XL_WIN32_SHIM}/winddiui.h.in ${XL_WIN32_SHIM}/winddiui.h COPYONLY)

# The Windows DLLs the system's libraries may import from.
set(XL_WIN32_SYSTEM_LIBS compstui winspool gdi32 gdi32_engine user32 comdlg32 comctl32 advapi32 shell32 version spoolss
    wtsapi32 htmlhelp ole32 userenv kernel32)

function(xl_win32_checks NAME)
  cmake_parse_arguments(C "NO_IMPORTS" "EXPORTS" "" ${ARGN})
  set(args -DDLL=$<TARGET_FILE:${NAME}> -DOBJDUMP=${XL_MINGW_OBJDUMP})
  if(C_EXPORTS)
    list(APPEND args -DEXPORTS=${C_EXPORTS})
  endif()
  if(C_NO_IMPORTS)
    list(APPEND args -DNO_IMPORTS=ON)
  endif()
  add_test(NAME win32_module_${NAME} COMMAND ${CMAKE_COMMAND} ${args} -P ${XL_SOURCE_ROOT}/cmake/Win32CheckDll.cmake)
endfunction()

# Writes the module-definition file of NAME from its export list; OUT_VAR gets
# the sources to add (the .def, and the entry point bridge if one is needed).
# A module's entry point is listed by its conventional name so that the Linux
# stand-in finds it as an export; on Windows it is the module's real entry
# point instead: DllMain is what the runtime's DllMainCRTStartup calls after
# constructing the module's statics, and DllEntryPoint is reached from a
# generated DllMain. Neither is exported.
function(xl_win32_def NAME EXPORTS OUT_VAR)
  xl_read_exports(${EXPORTS} names)
  set(body "LIBRARY ${NAME}.dll\nEXPORTS\n")
  set(sources)
  foreach(n IN LISTS names)
    if(n STREQUAL "DllMain")
      continue()
    elseif(n STREQUAL "DllEntryPoint")
      set(bridge ${CMAKE_CURRENT_BINARY_DIR}/${NAME}_entry.cpp)
      file(GENERATE OUTPUT ${bridge} CONTENT [=[
// The module's entry point, reached through the runtime's startup code.
#include <windows.h>
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}
]=])
      list(APPEND sources ${bridge})
      continue()
    endif()
    string(APPEND body "  ${n}\n")
  endforeach()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${NAME}.def)
  file(GENERATE OUTPUT ${def} CONTENT "${body}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${EXPORTS})
  set(${OUT_VAR} ${def} ${sources} PARENT_SCOPE)
endfunction()

# xl_win32_library(NAME <name> DIRS <dir...> EXPORTS <file> [LINK <lib...>])
# <name>.dll from every non-test .cpp and every .rc below DIRS.
function(xl_win32_library)
  cmake_parse_arguments(L "" "NAME;EXPORTS" "DIRS;LINK" ${ARGN})
  xl_collect_sources(srcs tests ${L_DIRS})
  set(rcs)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.rc)
    list(APPEND rcs ${found})
  endforeach()
  xl_win32_def(${L_NAME} ${L_EXPORTS} def_sources)

  add_library(${L_NAME} SHARED ${srcs} ${rcs} ${def_sources} ${XL_SOURCE_ROOT}/cmake/empty.cpp)
  set_target_properties(${L_NAME} PROPERTIES PREFIX "")
  target_include_directories(${L_NAME} PRIVATE ${XL_SOURCE_ROOT} ${XL_WIN32_SHIM})
  target_link_libraries(${L_NAME} PRIVATE ${L_LINK} ${XL_WIN32_SYSTEM_LIBS})
  # --enable-stdcall-fixup: a plain name in the .def binds to its decorated
  # __stdcall symbol (DrvEnableDriver -> _DrvEnableDriver@12);
  # --exclude-all-symbols: nothing but the .def's names is exported, even when
  # the list is still empty.
  target_link_options(${L_NAME} PRIVATE -static -static-libgcc -static-libstdc++
                      LINKER:--enable-stdcall-fixup LINKER:--exclude-all-symbols LINKER:--no-undefined)
  xl_win32_checks(${L_NAME} EXPORTS ${L_EXPORTS})
endfunction()

# The settings library, compiled into both driver libraries.
xl_collect_sources(common_srcs common_tests ${XL_SOURCE_ROOT}/common)
add_library(xlcommon STATIC ${common_srcs} ${XL_SOURCE_ROOT}/cmake/empty.cpp)
target_include_directories(xlcommon PUBLIC ${XL_SOURCE_ROOT} ${XL_WIN32_SHIM})

foreach(lib xlrender:render:xlcommon xlconfig:config:xlcommon pmsetmgr:pmsetmgr: duplexui:duplexui:)
  string(REPLACE ":" ";" parts "${lib}")
  list(GET parts 0 name)
  list(GET parts 1 dir)
  list(LENGTH parts n)
  set(link)
  if(n GREATER 2)
    list(GET parts 2 link)
  endif()
  if(EXISTS ${XL_SOURCE_ROOT}/${dir}/${name}.exports)
    xl_win32_library(NAME ${name} DIRS ${XL_SOURCE_ROOT}/${dir} EXPORTS ${XL_SOURCE_ROOT}/${dir}/${name}.exports LINK ${link})
  endif()
endforeach()

# The resource-only data modules, from the same resource scripts as on Linux.
foreach(module xlstring xlcolors)
  if(EXISTS ${XL_SOURCE_ROOT}/resources/${module}/CMakeLists.txt)
    add_subdirectory(${XL_SOURCE_ROOT}/resources/${module} resources/${module})
  endif()
endforeach()

# The header parity check, and the pipeline's own fixture.
include(Win32HeaderParity)
add_subdirectory(${XL_SOURCE_ROOT}/tests/win32 tests/win32)
