#!/usr/bin/env bash
# dotnet_stream.sh - the .NET stream's figures (dotnet/Sonfold.Benchmarks stream-copy and
# stream-read, outside BenchmarkDotNet):
#   copy   the 1-hour input copied through PcmWaveStream to a file in 64 KiB reads: the managed
#          memory allocated (GC.GetTotalAllocatedBytes(true) around the copy); the output is
#          checked against `sonfold convert` of the same input
#   speed  the 10-minute input read whole in reads of 64 KiB through PcmWaveStream(path) and
#          through the C reader (bench/reader_bench read --file, 16,384 frames), all threads;
#          the two alternate for --rounds rounds of 3 reads each, medians compared
#
# Usage: bench/dotnet_stream.sh [--build DIR] [--rounds N] [--out DIR]
#   --out  where dotnet_copy.tsv and dotnet_speed.tsv go (default bench/out/dotnet_stream/)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build-bench
rounds=5
res=$here/out/dotnet_stream
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --out) res=$2; shift 2 ;;
    *) echo "usage: bench/dotnet_stream.sh [--build DIR] [--rounds N] [--out DIR]" >&2; exit 64 ;;
  esac
done
if [ ! -x "$build/bin/reader_bench" ] || [ ! -f "$build/lib/libsonfold.so" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONFOLD_BUILD_BENCH=ON \
    -DSONFOLD_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target reader_bench sonfold sonfold_cli >/dev/null
fi
"$here/make_inputs.sh" --long
mkdir -p "$res"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
project=$repo/dotnet/Sonfold.Benchmarks
dotnet build "$project" -c Release -p:SonfoldNativeDir="$build/lib" -v quiet -nologo >/dev/null
dll=$(ls "$project"/bin/Release/net*/Sonfold.Benchmarks.dll | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== copy (1-hour input through the .NET stream)"
dotnet "$dll" stream-copy "$here/out/cbr_3600s.wav" "$work/copy.wav" | tee "$res/dotnet_copy.tsv"
"$build/bin/sonfold" convert "$here/out/cbr_3600s.wav" "$work/convert.wav"
cmp "$work/copy.wav" "$work/convert.wav" && echo "the copy equals sonfold convert's output"
rm -f "$work/copy.wav" "$work/convert.wav"

echo "== speed (10-minute input, 64 KiB reads, all threads)"
cd "$here/out"
: >"$work/speed.txt"
for ((r = 0; r < rounds; r++)); do
  echo "c $("$build/bin/reader_bench" read cbr_600s.wav --file --reps 3 | awk -F'\t' 'NR == 2 {print $6}')" >>"$work/speed.txt"
  echo "dotnet $(dotnet "$dll" stream-read cbr_600s.wav 65536 3 | awk -F'\t' 'NR == 2 {print $5}')" >>"$work/speed.txt"
done
python3 - "$work/speed.txt" "$res/dotnet_speed.tsv" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    k, v = line.split()
    runs.setdefault(k, []).append(float(v))
c, d = statistics.median(runs["c"]), statistics.median(runs["dotnet"])
with open(sys.argv[2], "w") as out:
    out.write("case\tmedian_ms\tmin_ms\trounds\tthroughput_x_c\n")
    for k, m in (("c_reader", c), ("dotnet_stream", d)):
        key = "c" if k == "c_reader" else "dotnet"
        line = "%s\t%.1f\t%.1f\t%d\t%.3f" % (k, m, min(runs[key]), len(runs[key]), c / m)
        out.write(line + "\n")
        print(line)
PY
