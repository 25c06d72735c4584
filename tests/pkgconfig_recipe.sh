#!/bin/sh
# The README's recipe for a program built with pkg-config against Sonfold installed in a
# prefix of its own: without a run path it cannot find libsonfold.so.1; with
# -Wl,-rpath from the .pc file's libdir, or with LD_LIBRARY_PATH, it runs.
#   tests/pkgconfig_recipe.sh BUILD_DIR PREFIX APP.c FIXTURE
set -eu
build="$1" prefix="$2" app="$3" fixture="$4"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
unset LD_LIBRARY_PATH
cd "$prefix"
# shellcheck disable=SC2046  # pkg-config's words are separate arguments
cc "$app" $(pkg-config --cflags --libs sonfold) -o plain
if ./plain "$fixture" plain.wav 2>/dev/null; then
  echo "a program without a run path found the library: the README's warning is wrong" >&2
  exit 1
fi
# shellcheck disable=SC2046
cc "$app" $(pkg-config --cflags --libs sonfold) \
  -Wl,-rpath,"$(pkg-config --variable=libdir sonfold)" -o with-rpath
./with-rpath "$fixture" rpath.wav
LD_LIBRARY_PATH="$(pkg-config --variable=libdir sonfold)" ./plain "$fixture" library-path.wav
cmp rpath.wav library-path.wav
