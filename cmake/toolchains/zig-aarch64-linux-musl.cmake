# Linux on 64-bit ARM with musl's C library (Alpine), built with Zig:
#   cmake -S . -B build-musl-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/zig-aarch64-linux-musl.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SONFOLD_ZIG_TARGET aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
