# Cross-compiles with Zig's clang, lld, libc++ and C libraries (scripts/fetch-zig). Included by
# the zig-<target>.cmake files, which set SONFOLD_ZIG_TARGET (a Zig target such as
# x86_64-linux-musl), CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR. libc++ and libc++abi are
# linked statically, as Zig always does.
set(zig_tools ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_C_COMPILER ${zig_tools}/cc)
set(CMAKE_CXX_COMPILER ${zig_tools}/c++)
set(CMAKE_AR ${zig_tools}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${zig_tools}/ranlib CACHE FILEPATH "")
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_FLAGS_INIT "-target ${SONFOLD_ZIG_TARGET}")
endforeach()

# Nothing of the build machine is found: no library, header or package of its own C library.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
