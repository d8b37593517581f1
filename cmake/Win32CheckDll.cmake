# Checks one built Windows module (run as a test: cmake -P).
#   -DDLL=<module>            the DLL to check
#   -DOBJDUMP=<tool>          i686-w64-mingw32-objdump
#   -DEXPORTS=<file>          the library's export list (one name a line, '#'
#                             comments); empty or absent: the module exports nothing
#   -DNO_IMPORTS=ON           the module imports nothing at all (resource-only)
# Fails unless the module is a 32-bit PE whose export table names exactly the
# listed entry points, undecorated, and which imports nothing from the compiler's
# runtime DLLs, so that it loads on a Windows machine that has none of them.
cmake_minimum_required(VERSION 3.25)

foreach(v DLL OBJDUMP)
  if(NOT ${v})
    message(FATAL_ERROR "Win32CheckDll: ${v} not given")
  endif()
endforeach()
if(NOT EXISTS "${DLL}")
  message(FATAL_ERROR "${DLL}: not built")
endif()

execute_process(COMMAND ${OBJDUMP} -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLL}: objdump failed: ${err}")
endif()

set(problems)
if(NOT dump MATCHES "file format pei-i386")
  list(APPEND problems "not a 32-bit x86 PE module")
endif()

# Export names: the lines "[   n] Name" after the name pointer table heading,
# up to the next blank line.
set(exported)
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at GREATER -1)
  string(SUBSTRING "${dump}" ${at} -1 rest)
  string(REPLACE "\n" ";" lines "${rest}")
  list(REMOVE_AT lines 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*$")
      break()
    endif()
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

# The export list, read as cmake/XlBuild.cmake reads it for the version script.
set(expected)
if(EXPORTS)
  file(STRINGS "${EXPORTS}" lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    # The entry point is not exported on Windows (see xl_win32_def).
    if(NOT line STREQUAL "" AND NOT line MATCHES "^(DllMain|DllEntryPoint)$")
      list(APPEND expected "${line}")
    endif()
  endforeach()
endif()

foreach(name IN LISTS expected)
  if(NOT name IN_LIST exported)
    list(APPEND problems "entry point ${name} is not exported by name")
  endif()
endforeach()
foreach(name IN LISTS exported)
  if(NOT name IN_LIST expected)
    list(APPEND problems "exports ${name}, which the export list does not name")
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "^(libstdc\\+\\+-[0-9]+|libgcc_s_.*|libwinpthread-[0-9]+)\\.dll$")
    list(APPEND problems "imports the compiler runtime ${dll}")
  elseif(NO_IMPORTS)
    list(APPEND problems "a resource-only module imports ${dll}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
list(LENGTH exported n)
message(STATUS "${DLL}: ${n} entry points exported by name; imports: ${imports}")
