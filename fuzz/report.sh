#!/usr/bin/env bash
# Runs every reliability check and writes docs/reliability.md from what they print:
#   fuzz/report.sh SECONDS [JOBS]
# fuzzing (fuzz/run.sh SECONDS JOBS), the sanitizer suites (scripts/test --sanitize, --tsan),
# the valgrind suite (scripts/test --valgrind), one measured input of every hostile class
# (sonfold_hostile_inputs), the cost of hostile inputs of growing size (bench/hostile.sh,
# under a minute), the fault-injection run, the concurrency tests, the .NET tests of misuse and the
# .NET soak (dotnet/Sonfold.Soak/run.sh), and the hostile-environment probes (1,000 forks while
# threads convert, address-space limits, a handle slot at the end of its generations). Takes
# about 6 x SECONDS (six fuzz targets) plus thirteen minutes. Exits 1 when any check fails; the report then says which, at the top too.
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
step hostile-cost "$root/bench/hostile.sh"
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
step forks env SONFOLD_FORKS=1000 "$root/build/bin/sonfold_process_tests" --gtest_filter='Fork.*'
step address-space "$root/build/bin/sonfold_process_tests" \
  --gtest_filter='AddressSpace.*:PoolThreads.*'
step handle-reuse "$root/build/bin/sonfold_tests" --gtest_filter='HandleTable.*'

fuzz_total="$(sed -n 's/^total *//p' "$work/fuzz.txt")"
fuzz_targets="$(awk '/^target / {on = 1; next} /^total / {on = 0} on {n++} END {print n + 0}' "$work/fuzz.txt")"
fuzz_findings="$(awk '/^target / {on = 1; next} /^total / {on = 0} on {s += $5} END {print s + 0}' "$work/fuzz.txt")"
ctest_line() {  # ctest's summary line, without the name of the log (a path of this checkout)
  grep -E 'tests passed|tests failed' "$1" | tail -n 1 | sed -E 's/^C\+\+: //; s/ \(full log: [^)]*\)//'
}
tests_line() {  # ctest's summary -> "N tests, M failed"
  grep -E 'tests passed|tests failed' "$1" | tail -n 1 |
    sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2 tests, \1 failed/'
}
# The hostile-input table's rows: class | input | bytes | result | image | CPU ms | memory MiB.
hostile_rows() { grep -E '^\| ' "$work/hostile.txt" | grep -vE '^\| class |^\|---' || true; }
hostile_classes="$(hostile_rows | awk -F'|' '{print $2}' | sort -u | wc -l)"
hostile_names="$(hostile_rows | awk -F'|' '{gsub(/^ +| +$/, "", $2); if (!seen[$2]++) print $2}' |
  paste -sd ',' - | sed 's/,/, /g')"
hostile_inputs="$(hostile_rows | wc -l)"
hostile_worst_cpu="$(hostile_rows | sort -t'|' -k7 -g | tail -n 1 |
  awk -F'|' '{gsub(/^ +| +$/, "", $3); gsub(/ /, "", $7); printf "%s ms of CPU (%s)", $7, $3}')"
hostile_worst_mem="$(hostile_rows | sort -t'|' -k8 -g | tail -n 1 |
  awk -F'|' '{gsub(/^ +| +$/, "", $3); gsub(/ /, "", $8); printf "%s MiB (%s)", $8, $3}')"
hostile_verdict="$(grep -E '^hostile inputs:' "$work/hostile.txt" | sed 's/^hostile inputs: //')"
# bench/hostile.sh: class, N bytes, result, seconds, output bytes, ns per byte of input + output.
cost_rows() { awk '/^input class/ {on = 1; next} /^$|^==/ {on = 0} on && NF == 6' "$work/hostile-cost.txt"; }
cost_classes="$(cost_rows | awk '{print $1}' | sort -u | wc -l)"
cost_range="$(cost_rows | awk 'NR == 1 {lo = hi = $6} {if ($6 < lo) lo = $6; if ($6 > hi) hi = $6}
  END {if (NR) printf "%s to %s ns", lo, hi}')"
cost_slowest="$(cost_rows | sort -k4 -g | tail -n 1 |
  awk '{printf "%s s for %.0f MiB of %s", $4, $2 / 1048576, $1}')"
junk_line() {  # input tool -> "audio seconds" of that row of the file-to-file table
  awk -v i="$1" -v t="$2" '$1 == i && $2 == t {print $3}' "$work/hostile-cost.txt"
}
junk_same() { awk -v i="$1" '$1 == i && $2 == "sonfold" {print $5}' "$work/hostile-cost.txt"; }
fault_allocs="$(awk '/^(file|memory) .*allocations, each failed once/ {s += $3} END {print s + 0}' "$work/faults.txt")"
fault_loads="$(grep -cE '^(file|memory) .*allocations, each failed once' "$work/faults.txt")"
fault_verdict="$(sed -n 's/^fault injection: //p' "$work/faults.txt")"
failed_steps="$(cd "$work" && grep -l FAILED -- *.rc 2>/dev/null | sed 's/\.rc$//' | paste -sd ' ' -)"
fork_figures="$(sed -n 's/^forks: //p' "$work/forks.txt")"
space_figures="$(sed -n 's/^limits, //p' "$work/address-space.txt" | paste -sd '|' - | sed 's/|/; /g')"
# The address-space sweep as table rows: limits | program | one thread | default, a run of
# limits with the same results in one row.
space_rows() {
  sed -n 's/^ulimit -v \([0-9]*\), \(.*\): one thread \(.\), default \(.\)$/\1|\2|\3|\4/p' "$work/address-space.txt" |
    awk -F'|' 'function said(c) { return c == "S" ? "converted, the same bytes" : c == "F" ? "Failed" : c == "D" ? "OTHER BYTES" : c == "X" ? "cannot start" : "killed by a signal" }
      function flush() { if (n) printf "| %s | %s | %s | %s |\n", lo == hi ? lo : lo " to " hi, key2, said(key3), said(key4) }
      { if (n && $2 == key2 && $3 == key3 && $4 == key4) { hi = $1; next }
        flush(); n = 1; lo = hi = $1; key2 = $2; key3 = $3; key4 = $4 }
      END { flush() }'
}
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
  echo "## In short"
  echo
  if [ -z "$failed_steps" ]; then
    echo "- **Result: every check passed.**"
  else
    echo "- **Result: these checks FAILED: $failed_steps** (each section below says how)."
  fi
  echo "- **Fuzzing:** $fuzz_targets targets, $seconds s each in $jobs processes, $fuzz_total inputs"
  echo "  in all, under AddressSanitizer and UndefinedBehaviorSanitizer; new findings: $fuzz_findings."
  echo "  The faults earlier fuzz runs found are fixed and listed below, each with a test."
  echo "- **Hostile files:** $hostile_inputs inputs in $hostile_classes classes ($hostile_names),"
  echo "  each checked for the result the library defines: ${hostile_verdict:-no summary}. The costliest took $hostile_worst_cpu; the largest"
  echo "  memory growth was $hostile_worst_mem."
  if [ -n "$cost_range" ]; then
    echo "- **Bounded cost:** $cost_classes classes of hostile input at 1, 4 and 16 MiB took $cost_range"
    echo "  per byte of input plus output; the slowest was $cost_slowest."
  fi
  if [ -n "$(junk_line tone_5s_then_100MB_noise sonfold)" ]; then
    echo "- **Junk around a stream:** a 5 s stream followed by 100 MB of noise converts to"
    echo "  $(junk_line tone_5s_then_100MB_noise sonfold) s of audio (\`mpg123 -w\`: $(junk_line tone_5s_then_100MB_noise mpg123) s); samples equal to"
    echo "  the clean stream's: $(junk_same tone_5s_then_100MB_noise). With 10 MB of noise before it: $(junk_line 10MB_noise_then_tone_5s sonfold) s, samples"
    echo "  equal: $(junk_same 10MB_noise_then_tone_5s)."
  fi
  echo "- **Exhausted memory:** each of the $fault_allocs allocations of $fault_loads loads with conversion (from"
  echo "  files and from memory) failed once in turn: ${fault_verdict:-no summary} (no abort, no leak, Failed or the right image)."
  echo "- **Sanitizers:** the whole C++ suite under ASan + UBSan ($(cat "$work/asan.rc"), $(tests_line "$work/asan.txt")),"
  echo "  under ThreadSanitizer ($(cat "$work/tsan.rc"), $(tests_line "$work/tsan.txt")) and under valgrind ($(cat "$work/valgrind.rc"))."
  echo "- **Threads and misuse:** one handle used by eight threads at once, with a dispose in"
  echo "  the middle ($(cat "$work/shared-handle-asan.rc") under ASan, $(cat "$work/shared-handle-tsan.rc") under ThreadSanitizer), eight threads converting"
  echo "  side by side ($(cat "$work/concurrency-tsan.rc") under ThreadSanitizer), .NET dispose racing conversions"
  echo "  ($(cat "$work/dotnet-misuse.rc")), and a .NET soak of 100,000 conversions ($(cat "$work/soak.rc"))."
  echo "- **Hostile environments:** fork() after the decoding threads started and while other"
  echo "  threads convert ($(cat "$work/forks.rc"); forks: ${fork_figures:-no figures}); address-space"
  echo "  limits (\`ulimit -v\`) from 4 MiB to 1.5 GiB, one thread against the default ($(cat "$work/address-space.rc"); limits:"
  echo "  ${space_figures:-no figures});"
  echo "  a handle slot at the end of its generations ($(cat "$work/handle-reuse.rc"))."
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
  echo "- \`parallel\`: a fuzzed MPEG Layer-3 payload decoded on several threads (the first byte picks"
  echo "  the thread count and the cuts) against the serial decode; the bytes must be equal, or the"
  echo "  parallel decode must refuse (the conversion then decodes serially)."
  echo
  echo "Inputs that declare a \`fmt \` or \`data\` chunk longer than 256 KiB are skipped by the"
  echo "harnesses: the loaders allocate and decode the declared length (legal up to 2 GiB), so such"
  echo "inputs only run the same code slower (a 16 MiB chunk takes over a second). The malformed"
  echo "suite covers a 100 MiB declared chunk and lengths past 2 GiB."
  echo
  echo "Faults found by fuzzing, each fixed with a test that failed before the fix:"
  echo
  echo "| input | symptom | fix | commit |"
  echo "|---|---|---|---|"
  echo "| a 2-byte \`fmt \` holding only the tag 0x55, around an MPEG payload | the failed conversion leaves an 18-byte PCM-tagged format with a format size of 0; \`Copy\` copied 0 bytes of it, so the copy read as tag 0 and a second conversion of the copy gave NotConvertible instead of Success | \`Copy\` copies the whole block (at least 18 bytes); a row of \`tests/malformed_test.cpp\` | f2e005c |"
  echo "| a 1 KiB MPEG payload whose lame Info frame claims 0x55555555 frames, under a format whose rate the frames must be resampled to (8000 Hz for 48000 Hz frames); found by \`twins\` (slow unit) and \`convert\` (timeouts) | 12 s for one conversion (36 s with a count of 2^32): libmpg123's gapless decoding through its NtoM resampler walks the stated count one frame at a time | the codec layer tells libmpg123 to ignore the stream length when the count exceeds what the bytes fed could hold (24-byte frames, plus 2^20 frames of margin); a row of \`tests/malformed_test.cpp\` | f8df174 |"
  echo "| a \`fmt \` block of fewer than 16 bytes that ends inside a field, such as 6 bytes that hold the tag, the channels and half the sample rate; found by \`format\` | the format reader gave 0 for the cut field, while the zero-filled format block the loader keeps holds its bytes, so the reader and the block disagreed on the rate | a short block reads as if it went on with zero bytes, inside a cut field too; \`FormatFields.ReadAndWriteEachFieldAtItsOffset\` | 1408ee0 |"
  echo "| an MPEG payload long enough for the parallel decode with a frame whose granule libmpg123 skips (decoded as zeros) before the last segment; found by \`parallel\` | the parallel decode gave other samples than the serial one: the decoder's synthesis filter falls behind at the skipped granule, so every later segment was out of step | the parallel decode refuses such a stream and the conversion decodes it serially; \`ParallelFallback.SkippedGranulesBeforeTheLastSegmentAreRefused\` | c5360ac |"
  echo "| an MPEG 2.5 payload with a frame whose side information libmpg123 rejects (window switching with block type 0) and that asks for no Huffman bits; found by \`parallel\`, kept in \`fuzz/regressions/\` | the frame decodes to zeros that the skipped-granule check took for silence; segments whose pre-roll fed it summed the later frames in another order, one sample one step off from the serial decode | the frame index refuses side information libmpg123 rejects, and the skipped-granule check looks at every granule of a frame; \`ParallelFallback.AFrameTheDecoderDropsWholeIsRefused\` | bc61b0a, db97567 |"
  echo "| an MPEG WAVE whose \`data\` chunk holds one damaged frame, cut short and zero-filled; found by \`load\` about once in five runs, never alone; kept in \`fuzz/regressions/\` | a conversion into another record differed from the one in place: libmpg123 read scratch bytes it had not written, so the samples held whatever earlier inputs left in the heap (valgrind: uninitialised bytes written; \`mpg123 -w\` does the same) | libmpg123 is built with its small heap blocks, where its decoding scratch lives, zeroed (\`cmake/mpg123_zeroed_heap.h\`); \`Conversion.DamagedFrameGivesTheSameSamplesWhateverTheHeapHeld\` fills the heap with two patterns (glibc's M_PERTURB) | d5c8702, 0a560d7 |"
  echo
  echo "## Sanitizer suites"
  echo
  echo "- \`scripts/test --sanitize\` (gcc, ASan + UBSan, errors fatal, leak detection on): $(cat "$work/asan.rc");"
  echo "  $(ctest_line "$work/asan.txt")"
  echo "- \`scripts/test --tsan\` (gcc, ThreadSanitizer, halt on the first report): $(cat "$work/tsan.rc");"
  echo "  $(ctest_line "$work/tsan.txt"). No suppressions are used."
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
  echo "## Bounded cost: $(cat "$work/hostile-cost.rc")"
  echo
  echo "\`bench/hostile.sh\` (a Release build in \`build-bench/\`). The first table loads with"
  echo "conversion an input of every class of 1, 4 and 16 MiB (\`bench/hostile_bench.cpp\` says how each"
  echo "is made), median of three runs; a steady time per byte of input plus output down a class is cost linear in both."
  echo "The second converts a 5 s stream with 100 MB of noise after it and with 10 MB before it, file"
  echo "to file, against \`mpg123 -w\` and ffmpeg on the raw stream: the seconds of audio each writes,"
  echo "the wall time, and whether sonfold's samples equal those of the clean stream."
  echo
  echo '```'
  grep -vE '^(report:|[0-9]{4}-[0-9]{2}-|Running |Run on |CPU Caches|  L[0-9] |Load Average|\*\*\*WARNING)' \
    "$work/hostile-cost.txt"
  echo '```'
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
  echo
  echo "## Hostile environments: $(cat "$work/forks.rc") (fork), $(cat "$work/address-space.rc") (address space), $(cat "$work/handle-reuse.rc") (handle reuse)"
  echo
  echo "Faults a review of the library in hostile processes found, each fixed with a test that failed"
  echo "before the fix:"
  echo
  echo "| environment | symptom | fix | test | commit |"
  echo "|---|---|---|---|---|"
  echo "| fork() after a conversion started the decoding threads (a payload of 128 KiB or more), then a normal exit of the child; from C, and from Python through ctypes | the child died with SIGSEGV in its exit handlers (the pool's destructor joined threads that only the parent has) and its unflushed output was lost | \`pthread_atfork\` handlers: the child starts with no pool (the parent's is left untouched there) and starts a fresh one on its first parallel conversion; at exit it joins only the threads it started | \`Fork.AChildOfAStartedPoolConvertsAndExitsWithItsOutput\` | c684183 |"
  echo "| fork() while other threads convert | about 1 child in 100 hung in \`Pool::Offer\` or in \`CreateInstance\` on a lock that a thread of the parent held at the fork (before the fix: 300 forks gave 16 hung children, and 284 that crashed at exit) | the handlers take the pool's, the handle table's and the reader table's locks across the fork; in the child a handle or reader whose call was running in another thread names nothing, as if disposed | \`Fork.WhileOtherThreadsConvertNoChildHangs\` (100 forks in ctest, 1,000 here) | c684183, a92e49e |"
  echo "| an address-space limit (\`ulimit -v\`), threads on | a conversion that one thread managed gave Failed with 2 threads or the default, and not monotonically: the pool always started one thread fewer than the cores, whose stacks and malloc arenas took the space the conversion needed (before the fix, 46 limits from 8 MiB to 1.5 GiB with the program then converting in memory: the default converted under 16 of the 43 where one thread did) | the pool starts threads when work asks for them, never more than the setting allows, ends those beyond a lowered setting when they next go idle, and under a limit starts only those whose stacks and arenas (72 MiB each on 64-bit glibc) fit in a quarter of the free space; a thread it cannot have means fewer threads | \`AddressSpace.TheDefaultConvertsWhereverOneThreadDoes\`, \`PoolThreads.FollowTheSetting\` | c684183, 57e5a78 |"
  echo "| the program itself just above the address space that loading it takes (\`ulimit -v\`, here 4,144 to 4,752 KiB), with one thread as with the default | \`sonfold convert\` and \`info\` ended by SIGABRT and left the temporary file beside the output: an allocation of the program's own (its arguments, its 256 KiB buffer of PCM) threw \`std::bad_alloc\`, which nothing caught, and at the lowest limits the exception itself found no memory (before the fix: 32 of the 309 runs of the test below ended by a signal, 20 of them leaving a temporary file); the library's C functions returned their codes throughout | \`operator new\`'s handler in the program: it removes an unfinished output's temporary file, prints \`sonfold: FILE: Cannot allocate memory (Failed, 4)\` with calls that do not allocate, and exits with 4 | \`AddressSpace.TheProgramEndsWithAStatusNeverASignal\` (\`convert\` with one thread and the default, and \`info\`, every 16 KiB from 2 MiB to 1 MiB past the first limit at which one thread converts) | efa9b85 |"
  echo "| 2^32 create and dispose cycles on one handle slot (LIFO reuse keeps one slot for a program that holds one handle at a time; 2^16 on 32-bit) | the slot's generation wrapped and a disposed handle named a live instance again | a slot is retired, never reused, once its generation reaches the most a handle holds | \`HandleTable.AGenerationNearTheWrapNeverRevivesADisposedHandle\` (the slot aged by a test hook) | c684183 |"
  echo
  echo "\`SONFOLD_FORKS=1000 build/bin/sonfold_process_tests --gtest_filter='Fork.*'\`: the first case"
  echo "converts a 130 KiB payload on 4 threads, forks, and the child converts it again (on a pool of"
  echo "its own) and leaves its output to \`exit()\` to flush; the second forks 1,000 times while"
  echo "4 threads convert the same payload, each conversion with a handle of its own and every other"
  echo "one through a streaming reader, and each child converts once both ways and exits; a child"
  echo "still running after 30 s counts as hung and is killed."
  echo
  echo '```'
  grep -E '^forks: ' "$work/forks.txt" || true
  gtest_lines "$work/forks.txt"
  echo '```'
  echo
  echo "\`build/bin/sonfold_process_tests --gtest_filter='AddressSpace.*:PoolThreads.*'\`: \`sonfold convert\`"
  echo "of a 16 s stream (a 260 KiB payload) under \`setrlimit(RLIMIT_AS)\` at each limit, with"
  echo "\`SONFOLD_THREADS=1\` and with the default (all $(nproc) cores); \"the same bytes\" is the output of"
  echo "one thread without a limit. The default must convert wherever one thread does. The pool's"
  echo "threads are also counted against the setting (3, 2, 4, then 1, when they must all end)."
  echo "At the lowest limits a program may fail to start or die, with one thread as with the"
  echo "default: what the rule checks is that threads never make a conversion fail. The last case"
  echo "runs \`convert\` (one thread, the default) and \`info\` every 16 KiB just above the limit at"
  echo "which the program loads: each ends with a status and one line of message, never a signal,"
  echo "and leaves no temporary file."
  echo
  echo "| ulimit -v (KiB) | program | one thread | default |"
  echo "|---|---|---|---|"
  space_rows
  echo
  echo '```'
  grep -E '^limits, |^runs under limits ' "$work/address-space.txt" || true
  gtest_lines "$work/address-space.txt"
  gtest_lines "$work/handle-reuse.txt"
  echo '```'
} >"$out"
echo "report: wrote $out" >&2
exit "$status"
