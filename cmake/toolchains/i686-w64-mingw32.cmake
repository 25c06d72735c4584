# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686-posix, the
# variant with the POSIX thread model that std::thread needs):
#   cmake -S . -B build-win-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(SONFOLD_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${SONFOLD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SONFOLD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SONFOLD_MINGW_TRIPLE}-windres)

# Floating point in SSE2 registers, as on x86-64, rather than in the x87 unit's wider ones: the
# same arithmetic gives the same results (a duration of 600 bytes at 600 B/s is 1000 ms, not
# 999). Every processor that runs Windows 10 has SSE2. The programs may use the whole 4 GiB
# address space of a 32-bit process on 64-bit Windows.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--large-address-aware -Wl,--no-insert-timestamp")

# Libraries and headers come from the mingw-w64 tree (and the roots given in
# CMAKE_FIND_ROOT_PATH), programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${SONFOLD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs built here run under wine (32-bit wine), in the repository's own wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run)

# No link time in the PE header, so that two builds of one commit give the same bytes.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
