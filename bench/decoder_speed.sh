#!/usr/bin/env bash
# decoder_speed.sh - the cost of SONFOLD_DECODER=sse (libmpg123's baseline SSE decoder on
# x86-64) against the default (AVX where the CPU has it), on the 10-minute input.
#
# Usage: bench/decoder_speed.sh [ROUNDS [REPETITIONS [CPU]]]   (default 5 rounds, 5, CPU 2)
#   Builds build-bench-vendored/ (Release, as bench/mpg123_speed.sh), makes the inputs, then
#   runs sonfold_bench with each setting in turn, ROUNDS times, each with REPETITIONS
#   repetitions of floor_reader/cbr_600s (libmpg123 alone) and load_convert/cbr_600s (the
#   library), pinned to one CPU with SONFOLD_THREADS=1, so both decode on the calling thread.
#   Prints the median and the fastest of each run's CPU time (which, unlike the wall time, a
#   busy machine's other processes do not lengthen) and the ratio sse/default.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
rounds=${1:-5}
reps=${2:-5}
cpu=${3:-2}
out=$here/out/decoder_speed
build=$repo/build-bench-vendored
mkdir -p "$out"
rm -f "$out"/*.json

"$repo/scripts/setup" --bench --fixtures
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONFOLD_BUILD_BENCH=ON \
  -DSONFOLD_BUILD_TESTS=OFF -DSONFOLD_FETCH_MPG123=ON >/dev/null
cmake --build "$build" -j 4 --target sonfold_bench >/dev/null
"$here/make_inputs.sh"
grep -qw avx /proc/cpuinfo || echo "decoder_speed.sh: this CPU has no AVX; both settings use SSE" >&2

for round in $(seq "$rounds"); do
  for setting in default sse; do
    echo "round $round: $setting" >&2
    value=""
    [ "$setting" = sse ] && value=sse
    SONFOLD_DECODER="$value" SONFOLD_THREADS=1 taskset -c "$cpu" "$build/bin/sonfold_bench" --inputs="$here/out" \
      --benchmark_filter='^(floor_reader|load_convert)/cbr_600s$' \
      --benchmark_repetitions="$reps" --benchmark_out_format=json \
      --benchmark_out="$out/$setting-$round.json" >/dev/null
  done
done

python3 - "$out" <<'PY'
import glob, json, statistics, sys
out = sys.argv[1]
times = {}
for path in sorted(glob.glob(out + "/*.json")):
    setting = path.rsplit("/", 1)[1].split("-")[0]
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        ms = b["cpu_time"] / 1e6 if b["time_unit"] == "ns" else b["cpu_time"]
        times.setdefault((b["run_name"], setting), []).append(ms)
print(f"{'case (CPU time)':28} {'decoder':9} {'runs':>4} {'median ms':>10} {'fastest ms':>10}")
for case in sorted({c for c, _ in times}):
    for s in ("default", "sse"):
        t = times[(case, s)]
        print(f"{case:28} {s:9} {len(t):4} {statistics.median(t):10.1f} {min(t):10.1f}")
    a, b = times[(case, "sse")], times[(case, "default")]
    print(f"{case:28} {'ratio':9} {'':4} {statistics.median(a) / statistics.median(b):10.3f}"
          f" {min(a) / min(b):10.3f}")
PY
