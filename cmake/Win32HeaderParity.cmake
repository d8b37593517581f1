# Holds the stand-in's headers (platform/include) to the platform's real ones.
# From each checked stand-in header this generates a C++ source that is compiled
# against the real headers as a test:
#   - every macro the stand-in defines exists there too, and an integer-valued
#     one has the same value;
#   - every typedef name exists there; one over a fixed-width integer has the
#     same size and signedness;
#   - every struct/union tag exists there, is complete, and the typedef that
#     names it refers to that same tag;
#   - the stand-in's own size and offset assertions hold for the real layouts.
# Names that only the stand-in has (its XL_ helpers) are not checked.

set(XL_PARITY_HEADERS windef.h wingdi.h winerror.h errhandlingapi.h handleapi.h libloaderapi.h winuser.h winver.h
    commctrl.h prsht.h commdlg.h compstui.h htmlhelp.h)

# Macros whose stand-in value is not an integer constant expression the real
# headers can be compared with (handles, pointers): checked for existence only.
set(XL_PARITY_EXISTENCE_ONLY INVALID_HANDLE_VALUE NULL)

function(xl_parity_strip TEXT OUT_VAR)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" TEXT "${TEXT}")
  string(REGEX REPLACE "//[^\n]*" "" TEXT "${TEXT}")
  string(REGEX REPLACE "\\\\\n" " " TEXT "${TEXT}")
  set(${OUT_VAR} "${TEXT}" PARENT_SCOPE)
endfunction()

function(xl_parity_header HEADER OUT_VAR)
  file(READ ${HEADER} text)
  xl_parity_strip("${text}" text)
  get_filename_component(hname ${HEADER} NAME)
  set(out "// ${hname}\n")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  # Macros first collected, then checked, so that an alias (DMPAPER_FIRST
  # DMPAPER_LETTER) can refer to a macro defined further down.
  set(defines)
  foreach(line IN LISTS lines)
    string(REPLACE "<semicolon>" ";" line "${line}")
    if(line MATCHES "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)(\\(?)(.*)$")
      set(name ${CMAKE_MATCH_1})
      set(fnlike "${CMAKE_MATCH_2}")
      string(STRIP "${CMAKE_MATCH_3}" value)
      if(name MATCHES "^XL_" OR name MATCHES "^_")
        continue()
      endif()
      list(APPEND defines ${name})
      # An integer value is compared (which also finds a name the real headers
      # define as an enumerator); anything else must exist as a macro.
      set(compared FALSE)
      if(fnlike STREQUAL "" AND NOT value MATCHES "[*\"]|__|sizeof|MAKEINTRESOURCE|\\((H|LP|P)[A-Z]+\\)"
         AND NOT name IN_LIST XL_PARITY_EXISTENCE_ONLY)
        if(value MATCHES "[0-9]")
          list(APPEND numeric ${name})
          set(value_${name} "${value}")
          set(compared TRUE)
        elseif(value MATCHES "^[A-Z][A-Z0-9_]*$")
          list(APPEND aliases ${name})
          set(value_${name} "${value}")
        endif()
      endif()
      if(NOT compared)
        string(APPEND out "#ifndef ${name}\n#error \"${name}: the platform's headers do not define it\"\n#endif\n")
      endif()
    elseif(line MATCHES "^[ \t]*static_assert\\((.*)\\);[ \t]*$")
      string(APPEND out "static_assert(${CMAKE_MATCH_1});\n")
    endif()
  endforeach()
  foreach(name IN LISTS aliases)
    if(value_${name} IN_LIST numeric)
      list(APPEND numeric ${name})
    endif()
  endforeach()
  foreach(name IN LISTS numeric)
    string(APPEND out "static_assert((${name}) == (${value_${name}}), \"${name} differs from the platform's value\");\n")
  endforeach()
  string(REPLACE "<semicolon>" ";" text "${text}")

  # Simple typedefs: typedef <type> NAME[, *PNAME...]; (MATCHALL's list drops the ';')
  string(REGEX MATCHALL "typedef[ \t]+[^{};()]+;" simple "${text}")
  foreach(decl IN LISTS simple)
    if(decl MATCHES "#")
      continue()
    endif()
    if(decl MATCHES "^typedef[ \t]+(struct|union)[ \t]+([A-Za-z_0-9]+)[ \t]*(.*)$")
      set(base "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
      set(names "${CMAKE_MATCH_3}")
    elseif(decl MATCHES "^typedef[ \t]+([^,]*[^A-Za-z0-9_*])([*]*[A-Za-z_][A-Za-z0-9_]*)[ \t]*(,.*)?$")
      set(base "${CMAKE_MATCH_1}")
      set(names "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    else()
      continue()
    endif()
    string(STRIP "${base}" base)
    xl_parity_names("${base}" "${names}" part)
    string(APPEND out "${part}")
  endforeach()

  # Function pointer typedefs: typedef R(CC* NAME)(...);
  string(REGEX MATCHALL "typedef[^;{}]*\\([ \t]*[A-Z]*[ \t]*\\*[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*\\)" fps "${text}")
  foreach(decl IN LISTS fps)
    string(REGEX REPLACE ".*\\*[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\)$" "\\1" n "${decl}")
    string(APPEND out "using xl_parity_${n} = ${n};\n")
  endforeach()

  # Structure and union definitions: typedef struct TAG { ... } NAME, *PNAME;
  set(pos 0)
  string(LENGTH "${text}" len)
  while(TRUE)
    string(SUBSTRING "${text}" ${pos} -1 rest)
    if(NOT rest MATCHES "typedef[ \t\n]+(struct|union)[ \t\n]+([A-Za-z_][A-Za-z0-9_]*)[ \t\n]*{")
      break()
    endif()
    set(kind ${CMAKE_MATCH_1})
    set(tag ${CMAKE_MATCH_2})
    string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
    string(LENGTH "${CMAKE_MATCH_0}" mlen)
    math(EXPR i "${at} + ${mlen}")
    set(depth 1)
    while(depth GREATER 0)
      string(SUBSTRING "${rest}" ${i} -1 tail)
      string(FIND "${tail}" "{" open)
      string(FIND "${tail}" "}" close)
      if(open GREATER -1 AND open LESS close)
        math(EXPR depth "${depth} + 1")
        math(EXPR i "${i} + ${open} + 1")
      else()
        math(EXPR depth "${depth} - 1")
        math(EXPR i "${i} + ${close} + 1")
      endif()
    endwhile()
    string(SUBSTRING "${rest}" ${i} -1 tail)
    string(FIND "${tail}" ";" semi)
    string(SUBSTRING "${tail}" 0 ${semi} names)
    string(APPEND out "static_assert(sizeof(${kind} ${tag}) > 0, \"${kind} ${tag}\");\n")
    xl_parity_names("${kind} ${tag}" "${names}" part)
    string(APPEND out "${part}")
    math(EXPR pos "${pos} + ${i} + ${semi}")
  endwhile()
  set(${OUT_VAR} "${out}" PARENT_SCOPE)
endfunction()

# Checks for the names of one typedef whose type is BASE: NAMES is the
# declarator list ("NAME, *PNAME, *LPNAME").
function(xl_parity_names BASE NAMES OUT_VAR)
  set(out)
  string(REPLACE "," ";" decls "${NAMES}")
  foreach(d IN LISTS decls)
    string(STRIP "${d}" d)
    set(ptr "")
    if(d MATCHES "^(\\*+)[ \t]*(.*)$")
      set(ptr "${CMAKE_MATCH_1}")
      set(d "${CMAKE_MATCH_2}")
    endif()
    if(NOT d MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" OR d MATCHES "^XL_")
      continue()
    endif()
    if(BASE MATCHES "^(struct|union) ")
      string(APPEND out "static_assert(std::is_same_v<${d}, ${BASE}${ptr}>, \"${d} names ${BASE}${ptr}\");\n")
    elseif(ptr STREQUAL "" AND BASE MATCHES "^(u?int(8|16|32|64|ptr)_t|size_t|(unsigned |signed )?(char|short|int|long)|char16_t|float|double)$")
      # WCHAR is char16_t here and wchar_t there: both 16 bits and unsigned.
      string(APPEND out "static_assert(sizeof(${d}) == sizeof(${BASE}) && std::is_signed_v<${d}> == std::is_signed_v<${BASE}>, \"${d} is a ${BASE}\");\n")
    else()
      string(APPEND out "using xl_parity_${d} = ${d};\n")
    endif()
  endforeach()
  set(${OUT_VAR} "${out}" PARENT_SCOPE)
endfunction()

# xl_header_parity_test(<test> <stand-in header...>): generates the check
# source from the given headers and adds the test that compiles it against the
# real headers of the same names.
function(xl_header_parity_test TEST)
  set(src "// Generated from stand-in headers; compiled against the platform's real ones.\n#include <windows.h>\n")
  set(body)
  foreach(f IN LISTS ARGN)
    get_filename_component(h ${f} NAME)
    string(APPEND src "#include <${h}>\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    xl_parity_header(${f} part)
    string(APPEND body "${part}\n")
  endforeach()
  string(APPEND src "#include <cstddef>\n#include <cstdint>\n#include <type_traits>\n")
  string(APPEND src "using std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t;\n\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${TEST}.cpp)
  file(WRITE ${out}.in "${src}${body}")
  configure_file(${out}.in ${out} COPYONLY)
  add_test(NAME ${TEST}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -fmax-errors=0 -DUNICODE -D_UNICODE -DWINVER=0x0501
            -D_WIN32_WINNT=0x0501 -DNOMINMAX -DSTRICT -I${XL_WIN32_SHIM} ${out})
endfunction()

set(parity_headers)
foreach(h IN LISTS XL_PARITY_HEADERS)
  if(EXISTS ${XL_SOURCE_ROOT}/platform/include/${h})
    list(APPEND parity_headers ${XL_SOURCE_ROOT}/platform/include/${h})
  endif()
endforeach()
xl_header_parity_test(win32_header_parity ${parity_headers})
