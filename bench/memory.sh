#!/usr/bin/env bash
# memory.sh - peak resident memory of `sonfold convert` by the length of the input: the 10-minute,
# 1-hour and 3-hour 128 kbit/s stereo inputs (bench/make_inputs.sh --long), with all threads and
# with SONFOLD_THREADS=1. Each figure is the peak RSS (/usr/bin/time %M) of the conversion less
# the program's idle peak (`sonfold --version`, same setting), the largest of --runs runs.
#
# Usage: bench/memory.sh [--build DIR] [--runs N] [--tsv OUT.tsv]
#   The output file goes to bench/out/memory/ and is removed after each run.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build-bench
runs=3
tsv=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --tsv) tsv=$2; shift 2 ;;
    *) echo "usage: bench/memory.sh [--build DIR] [--runs N] [--tsv OUT.tsv]" >&2; exit 64 ;;
  esac
done
[ -x /usr/bin/time ] || { echo "memory.sh: /usr/bin/time not found" >&2; exit 1; }
if [ ! -x "$build/bin/sonfold" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONFOLD_BUILD_BENCH=ON \
    -DSONFOLD_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target sonfold_cli >/dev/null
fi
"$here/make_inputs.sh" --long
sonfold=$build/bin/sonfold
out=$here/out/memory
mkdir -p "$out"

# peak KIB THREADS CMD... : the largest peak RSS in KiB of $runs runs
peak() {
  local threads=$1 best=0 kb
  shift
  for ((i = 0; i < runs; i++)); do
    if [ "$threads" = all ]; then
      /usr/bin/time -f %M -o "$out/rss" env -u SONFOLD_THREADS "$@" >/dev/null
    else
      /usr/bin/time -f %M -o "$out/rss" env SONFOLD_THREADS="$threads" "$@" >/dev/null
    fi
    kb=$(tail -n 1 "$out/rss")
    [ "$kb" -gt "$best" ] && best=$kb
  done
  echo "$best"
}

rows=$(mktemp)
trap 'rm -f "$rows" "$out/rss" "$out/out.wav"' EXIT
printf 'input\tthreads\tseconds_audio\tidle_kib\tpeak_kib\tabove_idle_kib\n' >"$rows"
for name in cbr_600s cbr_3600s cbr_10800s; do
  in=$here/out/$name.wav
  for threads in all 1; do
    idle=$(peak "$threads" "$sonfold" --version)
    conv=$(peak "$threads" "$sonfold" convert "$in" "$out/out.wav")
    rm -f "$out/out.wav"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$threads" "${name//[^0-9]/}" "$idle" "$conv" \
      $((conv - idle)) >>"$rows"
  done
done
[ -n "$tsv" ] && cp "$rows" "$tsv"
python3 - "$rows" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
print("%-11s %-7s %10s %10s %12s %12s" % ("input", "threads", "idle KiB", "peak KiB",
                                          "above idle", "MiB above"))
for r in rows:
    above = int(r["above_idle_kib"])
    print("%-11s %-7s %10s %10s %12d %12.2f" % (r["input"], r["threads"], r["idle_kib"],
                                                r["peak_kib"], above, above / 1024))
for t, limit in (("all", 24), ("1", 4)):
    by = {r["input"]: int(r["above_idle_kib"]) for r in rows if r["threads"] == t}
    worst = max(by.values()) / 1024
    growth = (by["cbr_10800s"] - by["cbr_600s"]) / 1024
    print("threads %-3s: largest %.2f MiB above idle (target <= %d MiB: %s); 3 h less 10 min: "
          "%+.2f MiB (target <= 2 MiB: %s)" % (t, worst, limit, "met" if worst <= limit else
          "MISSED", growth, "met" if growth <= 2 else "MISSED"))
PY
