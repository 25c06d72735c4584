#!/usr/bin/env bash
# seek.sh - seek exactness and latency of the peers on the same raw MP3 streams: libmpg123's
# own sample seek (without and with mpg123_scan) and NLayer 3.0.1's, each against its own full
# decode of the file, so only the seek can make a difference. Each line: file, decoder, open ms,
# first seek + read ms, median and p99 of seek + read (4,608 samples) in ms, seeks, seeks that
# differ. The reader's own line (bench/reader_bench peer, one thread) reads the MPEG Layer-3 WAVE
# the stream came from (X.wav beside X.mp3) and is checked against the in-memory image.
#
# Usage: bench/seek.sh [--build DIR] [--seeks N] [FILE.mp3 ...]
#   default files: bench/out/cbr_60s.mp3, vbr_60s.mp3 and, when made (make_inputs.sh --long),
#   cbr_3600s.mp3; default build: build-bench (made if missing); default seeks: 200
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build-bench
seeks=200
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --seeks) seeks=$2; shift 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
if [ ${#files[@]} = 0 ]; then
  files=("$here/out/cbr_60s.mp3" "$here/out/vbr_60s.mp3")
  [ -s "$here/out/cbr_3600s.mp3" ] && files+=("$here/out/cbr_3600s.mp3")
fi
if [ ! -x "$build/bin/mpg123_seek" ] || [ ! -x "$build/bin/reader_bench" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONFOLD_BUILD_BENCH=ON \
    -DSONFOLD_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target mpg123_seek reader_bench >/dev/null
fi
nlayer=()
if command -v dotnet >/dev/null; then
  dotnet build -c Release -v q -nologo "$here/nlayer_seek" >/dev/null
  nlayer=(dotnet "$here/nlayer_seek/bin/Release/net10.0/NLayerSeek.dll")
fi

printf 'file\tdecoder\topen_ms\tfirst_ms\tmedian_ms\tp99_ms\tseeks\tdiffering\n'
for f in "${files[@]}"; do
  wav=${f%.mp3}.wav
  if [ -s "$wav" ]; then
    "$build/bin/reader_bench" peer "$wav" --seeks "$seeks" --threads 1 || true
  fi
  "$build/bin/mpg123_seek" "$f" "$seeks"
  "$build/bin/mpg123_seek" "$f" "$seeks" --scan
  if [ ${#nlayer[@]} -gt 0 ]; then "${nlayer[@]}" "$f" "$seeks"; fi
done
