#!/usr/bin/env bash
# Runs every reliability check and writes docs/reliability.md from what they print:
#   fuzz/report.sh SECONDS [JOBS]
# fuzzing (fuzz/run.sh SECONDS JOBS), the sanitizer suites (scripts/test --sanitize, --tsan),
# the valgrind suite (scripts/test --valgrind), one measured input of every hostile class
# (sonfold_hostile_inputs), the fault-injection run, the concurrency tests, the .NET tests of
# misuse and the .NET soak (dotnet/Sonfold.Soak/run.sh). Takes about 5 x SECONDS plus ten
# minutes. Exits 1 when any check fails; the report then says which.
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
step hostile "$root/build/bin/sonfold_hostile_inputs" 3
step faults env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  "$root/build-asan/bin/sonfold_fault_injection"
step concurrency "$root/build/bin/sonfold_tests" --gtest_filter='Concurrency.*'
step concurrency-tsan env TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/bin/sonfold_tests" \
  --gtest_filter='Concurrency.*'
step shared-handle "$root/build/bin/sonfold_c_tests" --gtest_filter='CSharedHandle.*'
step shared-handle-asan env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  "$root/build-asan/bin/sonfold_c_tests" --gtest_filter='CSharedHandle.*'
step shared-handle-tsan env TSAN_OPTIONS=halt_on_error=1 "$root/build-tsan/bin/sonfold_c_tests" \
  --gtest_filter='CSharedHandle.*'
step dotnet-misuse dotnet test "$root/dotnet/Sonfold.Tests" -c Release \
  -p:SonfoldNativeDir="$root/build/lib" --logger 'console;verbosity=normal' \
  --filter 'FullyQualifiedName~DisposeRacesConversionsOnOtherThreads|FullyQualifiedName~PathThatIsNotValidUtf16OpensNothing'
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
  echo "## Hostile input: $(cat "$work/hostile.rc")"
  echo
  echo "\`build/bin/sonfold_hostile_inputs 3\` (the RelWithDebInfo build of \`scripts/build\`) loads one"
  echo "input of every class with conversion, each in a child process of its own, three times, and"
  echo "checks the result against the one the library defines for the class. CPU time is that of"
  echo "the load; memory growth is resident memory at its peak during the load minus before it"
  echo "(the peak reset through \`/proc/self/clear_refs\`); both are medians. Blocks that are"
  echo "allocated but never touched (a declared length the input does not hold) cost no resident"
  echo "memory. The image is what \`GetFileSize\` reports afterwards: the PCM image after a"
  echo "conversion, the rejected input after NotRiff or NotWave."
  echo
  grep -E '^\|' "$work/hostile.txt"
  echo
  echo "## Exhausted memory: $(cat "$work/faults.rc")"
  echo
  echo "\`build-asan/bin/sonfold_fault_injection\` (ASan, UBSan and LeakSanitizer; also a case of every"
  echo "ctest suite) puts its own malloc family and operator new in front of the process's and"
  echo "fails each allocation of a create and load with conversion once in turn, from a file and"
  echo "from memory, until a run makes no further allocation. Each run must give Failed (or no"
  echo "handle) or Success with the image of a run without failures, must not abort, and must"
  echo "leak nothing."
  echo
  echo '```'
  grep -E '^(file|memory|fault injection)' "$work/faults.txt"
  echo '```'
  echo
  echo "## One handle shared by threads: $(cat "$work/shared-handle.rc") (normal build), $(cat "$work/shared-handle-asan.rc") (ASan), $(cat "$work/shared-handle-tsan.rc") (ThreadSanitizer)"
  echo
  echo "Eight threads call loads (from memory and from a file, with and without conversion),"
  echo "conversions and queries on one C handle at once; in a second test one of them disposes the"
  echo "handle part way, in each of 24 rounds at another moment. Every call gives a result that a"
  echo "live or a disposed handle gives (only the latter once the dispose has returned), and the"
  echo "sanitizers see no access to freed memory and no data race. In .NET, \`Dispose()\` races four"
  echo "threads converting on one instance, 40 times; and \`Load(string)\` with a lone surrogate"
  echo "gives FileOpenError instead of opening the file whose name is the UTF-8 of U+FFFD."
  echo
  echo '```'
  gtest_lines "$work/shared-handle.txt"
  echo "under AddressSanitizer:"
  gtest_lines "$work/shared-handle-asan.txt"
  echo "under ThreadSanitizer:"
  gtest_lines "$work/shared-handle-tsan.txt"
  echo ".NET ($(cat "$work/dotnet-misuse.rc")):"
  grep -E '^ +Passed |^ +Failed |(Passed|Failed)!' "$work/dotnet-misuse.txt" | sed -E 's/^ +//'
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
