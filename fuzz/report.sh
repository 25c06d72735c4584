#!/usr/bin/env bash
# Runs every reliability check and writes docs/reliability.md from what they print:
#   fuzz/report.sh SECONDS [JOBS]
# fuzzing (fuzz/run.sh SECONDS JOBS), the sanitizer suites (scripts/test --sanitize, --tsan),
# the valgrind suite (scripts/test --valgrind), the concurrency tests and the .NET soak
# (dotnet/Sonfold.Soak/run.sh). Takes about 4 x SECONDS plus ten minutes. Exits 1 when any
# check fails; the report then says which.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?usage: fuzz/report.sh SECONDS [JOBS]}"
jobs="${2:-1}"
out="$root/docs/reliability.md"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0

step() {  # name, command...: runs the command, keeps its output, notes a failure
  local name="$1"
  shift
  echo "report: $name" >&2
  if "$@" >"$work/$name.txt" 2>&1; then
    echo "passed" >"$work/$name.rc"
  else
    echo "FAILED (exit $?)" >"$work/$name.rc"
    status=1
  fi
}

step fuzz "$root/fuzz/run.sh" "$seconds" "$jobs"
step asan "$root/scripts/test" --sanitize
step tsan "$root/scripts/test" --tsan
step valgrind "$root/scripts/test" --valgrind
step concurrency "$root/build/bin/sonfold_tests" --gtest_filter='Concurrency.*'
step concurrency-tsan env TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/bin/sonfold_tests" \
  --gtest_filter='Concurrency.*'
step soak "$root/dotnet/Sonfold.Soak/run.sh" 100000 60 4

fuzz_total="$(sed -n 's/^total *//p' "$work/fuzz.txt")"
gtest_lines() { grep -E '^\[ +(OK|FAILED) +\]|^\[  PASSED  \]|^\[  FAILED  \]' "$1" || true; }
lib_version() { pkg-config --modversion "$1" 2>/dev/null || echo unknown; }

{
  echo "# Reliability"
  echo
  commit="$(git -C "$root" rev-parse --short HEAD)"
  git -C "$root" diff --quiet HEAD -- wave convert facade platform ||
    commit="$commit with uncommitted changes to the library"
  echo "Written by \`fuzz/report.sh $seconds $jobs\` on $(date -u '+%Y-%m-%d %H:%M UTC') at commit $commit,"
  echo "on $(nproc) cores of $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1),"
  echo "with $(clang++-14 --version | head -n 1), $(g++ --version | head -n 1), libmpg123 $(lib_version libmpg123),"
  echo "$(valgrind --version) and .NET SDK $(dotnet --version 2>/dev/null || echo none)."
  echo "Rerun the same command to refresh every figure below."
  echo
  echo "## Fuzzing: $(cat "$work/fuzz.rc")"
  echo
  echo "\`fuzz/run.sh $seconds $jobs\`: each target ran for $seconds s in $jobs parallel processes, built"
  echo "with clang-14, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (errors fatal),"
  echo "inputs up to 64 KiB, RSS and malloc limits of 2048 MB, the dictionary \`fuzz/wave.dict\`,"
  echo "and corpora seeded from the test fixtures and \`samples/demo.wav\`."
  echo "$fuzz_total executions in all."
  echo
  echo '```'
  cat "$work/fuzz.txt"
  echo '```'
  echo
  echo "- \`load\`: any bytes through the memory loader with conversion, then every query, a Copy"
  echo "  and a second conversion; sizes checked against the blocks they describe, the PCM image"
  echo "  header checked, and in-place, into-another-record and Copy-then-convert compared."
  echo "- \`convert\`: a valid MPEG Layer-3 \`fmt \` (one of six fixture formats) around a fuzzed payload."
  echo "- \`format\`: fuzzed \`fmt \` blocks (tag 0x55, any length, cbSize and extension) around a"
  echo "  fixture's MPEG payload."
  echo "- \`twins\`: the same bytes through the file loader and the memory loader; every query agrees."
  echo "- \`c_api\`: a fuzzed script of C interface calls over three handle slots (loads, conversion,"
  echo "  queries, dispose, disposed, stray and null handles) against the same script on the C++"
  echo "  class; results and queries agree, and an unknown handle answers 0, NULL, false or Failed."
  echo
  echo "Inputs that declare a \`fmt \` or \`data\` chunk longer than 256 KiB are skipped by the"
  echo "harnesses: the loaders allocate and decode the declared length (legal up to 2 GiB), so such"
  echo "inputs only run the same code slower (a 16 MiB chunk takes over a second). The malformed"
  echo "suite covers a 100 MiB declared chunk and lengths past 2 GiB."
  echo
  echo "Faults found by fuzzing, each now a row of \`tests/malformed_test.cpp\`:"
  echo
  echo "| input | symptom | fix |"
  echo "|---|---|---|"
  echo "| a 2-byte \`fmt \` holding only the tag 0x55, around an MPEG payload | the failed conversion leaves an 18-byte PCM-tagged format with a format size of 0; \`Copy\` copied 0 bytes of it, so the copy read as tag 0 and a second conversion of the copy gave NotConvertible instead of Success | \`Copy\` copies the whole block (at least 18 bytes), commit f2e005c |"
  echo "| a 1 KiB MPEG payload whose lame Info frame claims 0x55555555 frames, under a format whose rate the frames must be resampled to (8000 Hz for 48000 Hz frames); found by \`twins\` (slow unit) and \`convert\` (timeouts) | 12 s for one conversion (36 s with a count of 2^32): libmpg123's gapless decoding through its NtoM resampler walks the stated count one frame at a time | the codec layer tells libmpg123 to ignore the stream length when the count exceeds what the bytes fed could hold (24-byte frames, plus 2^20 frames of margin), commit f8df174 |"
  echo
  echo "## Sanitizer suites"
  echo
  echo "- \`scripts/test --sanitize\` (gcc, ASan + UBSan, errors fatal, leak detection on): $(cat "$work/asan.rc");"
  echo "  $(grep -E 'tests passed|tests failed' "$work/asan.txt" | tail -n 1)"
  echo "- \`scripts/test --tsan\` (gcc, ThreadSanitizer, halt on the first report): $(cat "$work/tsan.rc");"
  echo "  $(grep -E 'tests passed|tests failed' "$work/tsan.txt" | tail -n 1). No suppressions are used."
  echo "  libmpg123 itself is not instrumented, so races inside it would go unseen; the codec layer"
  echo "  gives every stream its own decoder handle."
  echo
  echo "## Valgrind: $(cat "$work/valgrind.rc")"
  echo
  echo "\`scripts/test --valgrind\` runs both C++ test programs under memcheck with"
  echo "\`--leak-check=full --errors-for-leak-kinds=definite,indirect --trace-children=no\`."
  echo "The only suppression is GoogleTest's byte printer, which reads the padding of parameter"
  echo "structs that have no printer of their own when it names test cases."
  echo
  echo '```'
  grep -vE '^report:' "$work/valgrind.txt" | tail -n 8
  echo '```'
  echo
  echo "## Concurrency: $(cat "$work/concurrency.rc") (normal build), $(cat "$work/concurrency-tsan.rc") (ThreadSanitizer)"
  echo
  echo "Eight threads, each with its own \`MP3ToPCM\`, convert ten fixtures six times over in four"
  echo "ways (path or memory, at load or by a later ToPCM) at once; every image equals the"
  echo "single-threaded one byte for byte. Eight threads also create, use and dispose 400 handles"
  echo "each through the C interface's handle table."
  echo
  echo '```'
  gtest_lines "$work/concurrency.txt"
  echo "under ThreadSanitizer:"
  gtest_lines "$work/concurrency-tsan.txt"
  echo '```'
  echo
  echo "## .NET soak: $(cat "$work/soak.rc")"
  echo
  echo "\`dotnet/Sonfold.Soak/run.sh 100000 60 4\`: 100,000 cycles of create, load with conversion"
  echo "(path and memory alternately), compare with the first result, and dispose, over"
  echo "\`samples/demo.wav\` and five fixtures; then 4 threads with their own instances for 60 s."
  echo "Resident memory is compared from the end of a 10,000-cycle warm-up to the end (limit"
  echo "2 MiB); the growth before that is the runtime and the allocators settling. \"malloc in use\""
  echo "is glibc's count of bytes handed out and not freed (the runtime's own included)."
  echo
  echo '```'
  grep -E '^(soak|threads):' "$work/soak.txt"
  echo '```'
} >"$out"
echo "report: wrote $out" >&2
exit "$status"
