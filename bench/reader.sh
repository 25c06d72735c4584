#!/usr/bin/env bash
# reader.sh - the streaming reader's figures (bench/reader_bench through the C interface):
#   latency  open (header walk and index) and seek + read of 4,608 frames on the 1-hour CBR
#            input from the page cache, one thread: 20 opens, 2,000 seeks (100 after each open,
#            the first included)
#   speed    the 10-minute input read from memory in reads of 16,384 frames, one thread and all
#            threads, against the single-threaded decode floor (sonfold_bench floor_reader);
#            runs alternate, medians of --reps
#   exact    --seeks seeks (default 10,000) per file, each with a read of 4,608 frames, against
#            the in-memory image, one thread and all threads: every fixture in tests/fixtures/,
#            every stream of tests/fixtures/streams/ (wrapped in a WAVE here as the fixtures are)
#            and every benchmark input, the 1- and 3-hour ones included
#
# Usage: bench/reader.sh [--build DIR] [--seeks N] [--reps N] [--out DIR]
#   --out  where the tables go as tab-separated values (default bench/out/reader/): latency.tsv,
#          speed.tsv, exact_threads_1.tsv, exact_threads_all.tsv
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build-bench
seeks=10000
reps=5
res=$here/out/reader
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --seeks) seeks=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --out) res=$2; shift 2 ;;
    *) echo "usage: bench/reader.sh [--build DIR] [--seeks N] [--reps N] [--out DIR]" >&2
       exit 64 ;;
  esac
done
if [ ! -x "$build/bin/reader_bench" ] || [ ! -x "$build/bin/sonfold_bench" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONFOLD_BUILD_BENCH=ON \
    -DSONFOLD_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target reader_bench sonfold_bench >/dev/null
fi
"$here/make_inputs.sh" --long
mkdir -p "$res"
rb=$build/bin/reader_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== latency (1-hour CBR, one thread, page cache)"
cat "$here/out/cbr_3600s.wav" >/dev/null
(cd "$here/out" && "$rb" latency cbr_3600s.wav --threads 1 --opens 20 --seeks 2000) |
  tee "$res/latency.tsv"

echo "== speed (10-minute input from memory, against the floor)"
: >"$work/speed.txt"
for ((r = 0; r < reps; r++)); do
  "$build/bin/sonfold_bench" --benchmark_filter='^floor_reader/cbr_600s$' \
    --benchmark_min_time=0.1 --summary="$work/floor.tsv" >/dev/null 2>&1
  echo "floor $(awk -F'\t' 'NR == 2 {print $6 * 1000}' "$work/floor.tsv")" >>"$work/speed.txt"
  for t in 1 0; do
    ms=$("$rb" read "$here/out/cbr_600s.wav" --threads $t --reps 1 | awk -F'\t' 'NR == 2 {print $6}')
    echo "reader_$([ $t = 1 ] && echo 1 || echo all) $ms" >>"$work/speed.txt"
  done
done
python3 - "$work/speed.txt" "$res/speed.tsv" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    k, v = line.split()
    runs.setdefault(k, []).append(float(v))
floor = statistics.median(runs["floor"])
with open(sys.argv[2], "w") as out:
    out.write("case\tmedian_ms\tmin_ms\truns\tx_floor\n")
    for k in ("floor", "reader_1", "reader_all"):
        m = statistics.median(runs[k])
        line = "%s\t%.1f\t%.1f\t%d\t%.3f" % (k, m, min(runs[k]), len(runs[k]), m / floor)
        out.write(line + "\n")
        print(line)
PY

echo "== exact ($seeks seeks per file)"
# The raw streams of the parallel tests, wrapped like the fixtures: rate and channels from the
# name, a VBR stream with nAvgBytesPerSec and nBlockSize 0.
for mp3 in "$repo"/tests/fixtures/streams/*.mp3; do
  n=$(basename "$mp3" .mp3)
  case "$n" in
    *_8k_*) rate=8000 ;; *_12k_*) rate=12000 ;; *_16k_*) rate=16000 ;; *_22k_*) rate=22050 ;;
    *_24k_*) rate=24000 ;; *_32k_*) rate=32000 ;; *_44k_*) rate=44100 ;; *_48k_*) rate=48000 ;;
  esac
  case "$n" in *_mono_*) ch=1 ;; *) ch=2 ;; esac
  kbps=$(echo "$n" | sed -n 's/.*_\([0-9]*\)kbps$/\1/p')
  if [ -n "$kbps" ]; then
    spf=$([ $rate -ge 32000 ] && echo 144 || echo 72)
    args=(--avg $((kbps * 125)) --block-size $((spf * kbps * 1000 / rate)))
  else
    args=(--avg 0 --block-size 0)
  fi
  python3 "$repo/tests/fixtures/wavewrap.py" mp3wav "$work/$n.wav" "$mp3" --channels $ch \
    --rate $rate "${args[@]}"
done
files=("$repo"/tests/fixtures/*.wav "$work"/*.wav)
for n in sfx_0.5s cbr_60s vbr_60s cbr_600s pcm_0.5s pcm_60s pcm_600s cbr_3600s cbr_10800s; do
  files+=("$here/out/$n.wav")
done
status=0
for t in 1 0; do
  "$rb" exact "${files[@]}" --seeks "$seeks" --threads $t >"$work/exact_$t.tsv" || status=1
  sed "s|$repo/||; s|$work/|tests/fixtures/streams/|" "$work/exact_$t.tsv" >"$res/exact_threads_$([ $t = 1 ] && echo 1 || echo all).tsv"
done
python3 - "$res/exact_threads_1.tsv" "$res/exact_threads_all.tsv" <<'PY'
import sys
for path in sys.argv[1:]:
    lines = [l.rstrip("\n").split("\t") for l in open(path)][1:]
    ok = [l for l in lines if len(l) == 7]
    rejected = [l for l in lines if len(l) != 7]
    print("%s: %d files, %d seeks, %d wrong counts, %d differing bytes; %d rejected by both"
          % (path.split("/")[-1], len(ok), sum(int(l[3]) for l in ok),
             sum(int(l[4]) for l in ok), sum(int(l[5]) for l in ok), len(rejected)))
    for l in lines:
        if len(l) != 7 or l[4] != "0" or l[5] != "0":
            print("  " + "\t".join(l))
PY
exit $status
