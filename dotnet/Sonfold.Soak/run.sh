#!/usr/bin/env bash
# Builds the native library and runs the .NET soak on the bundled sample and a few fixtures.
#   dotnet/Sonfold.Soak/run.sh [ITERATIONS [SECONDS [THREADS]]]   (default 100000 60 4)
# The native build goes to build/ (or SONFOLD_BUILD_DIR). Exit status 1 when the soak fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
iterations="${1:-100000}"
seconds="${2:-60}"
threads="${3:-4}"
build="${SONFOLD_BUILD_DIR:-$root/build}"
"$root/scripts/setup"
"$root/scripts/build" "$build"
log="$build/soak-build.log"
if ! dotnet build "$root/dotnet/Sonfold.Soak" -c Release -p:SonfoldNativeDir="$build/lib" \
  -nologo >"$log" 2>&1; then
  tail -n 30 "$log"
  exit 1
fi
fixtures="$root/tests/fixtures"
dotnet "$root/dotnet/Sonfold.Soak/bin/Release/net10.0/Sonfold.Soak.dll" \
  --iterations "$iterations" --seconds "$seconds" --threads "$threads" --report-every 10000 \
  "$root/samples/demo.wav" "$fixtures/mpeg1_stereo_cbr_fact.wav" "$fixtures/mpeg2_mono_vbr.wav" \
  "$fixtures/mpeg25_mono_cbr.wav" "$fixtures/ffmpeg_mp3.wav" "$fixtures/pcm_8000_mono_list.wav"
