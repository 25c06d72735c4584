# Linux on x86-64 with musl's C library (Alpine), built with Zig:
#   cmake -S . -B build-musl-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/zig-x86_64-linux-musl.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SONFOLD_ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
