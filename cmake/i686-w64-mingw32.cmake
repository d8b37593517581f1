# Toolchain of the Windows target: Debian's mingw-w64 cross compilers for
# 32-bit Windows (i686), with the platform's own headers and import libraries.
# The posix-threads variant is used because its C++ runtime has std::mutex and
# std::thread; the runtime is linked statically into every module (see
# cmake/Win32.cmake), so nothing of it has to be shipped beside the DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(XL_MINGW_TRIPLE i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${XL_MINGW_TRIPLE}-gcc-posix ${XL_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${XL_MINGW_TRIPLE}-g++-posix ${XL_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${XL_MINGW_TRIPLE}-windres REQUIRED)
find_program(XL_MINGW_OBJDUMP NAMES ${XL_MINGW_TRIPLE}-objdump REQUIRED)
find_program(XL_MINGW_DLLTOOL NAMES ${XL_MINGW_TRIPLE}-dlltool REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${XL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
