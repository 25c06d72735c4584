// A soak of the .NET binding: many instances created, loaded, converted and disposed, with
// the process's resident memory before and after, then several threads at once.
//
//     Sonfold.Soak [--iterations N] [--seconds S] [--threads T] [--max-growth-kib K]
//                  [--report-every R] FILE...
//
// Phase 1 runs N create/load/convert/dispose cycles over the files in turn (from the path and
// from memory alternately). Resident memory is read at the start, after a warm-up of WarmUp
// (10000) cycles, or of all but the last when N is smaller (by then the runtime, the JIT and
// the allocators have settled), and at the end; the growth from the warm-up to the end must
// stay under K KiB (default 2048).
// Phase 2 runs T threads for S seconds, each with its own instances, and checks every
// converted image against the single-threaded one. Exit status 1 on any failure.
using System.Diagnostics;
using Sonfold;

int iterations = 100_000;
int seconds = 60;
int threadCount = 4;
long maxGrowthKiB = 2048;
int reportEvery = 0;
const int WarmUp = 10_000;
var files = new List<string>();
for (int i = 0; i < args.Length; i++)
{
    switch (args[i])
    {
        case "--iterations": iterations = int.Parse(args[++i]); break;
        case "--seconds": seconds = int.Parse(args[++i]); break;
        case "--threads": threadCount = int.Parse(args[++i]); break;
        case "--max-growth-kib": maxGrowthKiB = long.Parse(args[++i]); break;
        case "--report-every": reportEvery = int.Parse(args[++i]); break;
        default: files.Add(args[i]); break;
    }
}
if (files.Count == 0)
{
    Console.Error.WriteLine("usage: Sonfold.Soak [--iterations N] [--seconds S] [--threads T] FILE...");
    return 64;
}

byte[][] inputs = files.Select(File.ReadAllBytes).ToArray();
long rssAtStart = ResidentKiB();
long mallocAtStart = MallocInUseKiB();
long mallocAfterWarmUp = 0;

// The single-threaded results every later conversion must equal.
byte[][] reference = new byte[files.Count][];
for (int f = 0; f < files.Count; f++)
{
    using var m = new MP3ToPCM();
    MP3ToPCMError result = m.Load(inputs[f], toPcm: true);
    if (result != MP3ToPCMError.Success)
    {
        Console.Error.WriteLine($"{files[f]}: {result}");
        return 1;
    }
    reference[f] = m.FileData.ToArray();
}

long mismatches = 0;
long rssAfterWarmUp = 0;
var clock = Stopwatch.StartNew();
for (int i = 0; i < iterations; i++)
{
    if (i == Math.Min(WarmUp, iterations - 1))
    {
        rssAfterWarmUp = Settle();
        mallocAfterWarmUp = MallocInUseKiB();
    }
    if (reportEvery > 0 && i % reportEvery == 0)
    {
        Console.WriteLine($"soak: after {i} cycles {ResidentKiB()} KiB resident, malloc in use {MallocInUseKiB()} KiB, managed heap {GC.GetTotalMemory(false) / 1024} KiB");
    }
    if (i % 1000 == 999)
    {
        GC.Collect(0);  // the harness's own garbage (paths, wrappers) must not grow the heap
    }
    int f = i % files.Count;
    using var m = new MP3ToPCM();
    MP3ToPCMError result = (i / files.Count) % 2 == 0 ? m.Load(inputs[f], toPcm: true) : m.Load(files[f], toPcm: true);
    if (result != MP3ToPCMError.Success || !m.FileData.SequenceEqual(reference[f]))
    {
        mismatches++;
    }
}
double cycleSeconds = clock.Elapsed.TotalSeconds;
long rssAtEnd = Settle();
long mallocAtEnd = MallocInUseKiB();
long growthKiB = rssAtEnd - rssAfterWarmUp;
Console.WriteLine($"soak: {iterations} create/load/convert/dispose cycles over {files.Count} files in {cycleSeconds:F1} s, {mismatches} mismatches");
Console.WriteLine($"soak: resident memory at start {rssAtStart} KiB, after {WarmUp} cycles {rssAfterWarmUp} KiB, at end {rssAtEnd} KiB");
Console.WriteLine($"soak: malloc in use at start {mallocAtStart} KiB, after {WarmUp} cycles {mallocAfterWarmUp} KiB, at end {mallocAtEnd} KiB");
Console.WriteLine($"soak: resident growth after the warm-up {growthKiB} KiB (limit {maxGrowthKiB} KiB), malloc growth {mallocAtEnd - mallocAfterWarmUp} KiB");

// Phase 2: threads with their own instances, each result checked against the reference.
long conversions = 0;
long threadMismatches = 0;
var deadline = DateTime.UtcNow.AddSeconds(seconds);
var threads = new List<Thread>();
for (int t = 0; t < threadCount; t++)
{
    int seed = t;
    var thread = new Thread(() =>
    {
        long done = 0;
        long wrong = 0;
        var kept = new MP3ToPCM();  // reused across loads; replaced now and then
        for (int i = seed; DateTime.UtcNow < deadline; i++)
        {
            int f = (i * 7 + seed) % files.Count;
            if (i % 50 == 0)
            {
                kept.Dispose();
                kept = new MP3ToPCM();
            }
            MP3ToPCMError result = i % 2 == 0 ? kept.Load(inputs[f], toPcm: true) : kept.Load(files[f], toPcm: true);
            if (result != MP3ToPCMError.Success || !kept.FileData.SequenceEqual(reference[f]))
            {
                wrong++;
            }
            done++;
        }
        kept.Dispose();
        Interlocked.Add(ref conversions, done);
        Interlocked.Add(ref threadMismatches, wrong);
    });
    threads.Add(thread);
    thread.Start();
}
foreach (Thread thread in threads)
{
    thread.Join();
}
Console.WriteLine($"threads: {threadCount} threads for {seconds} s, {conversions} conversions, {threadMismatches} differ from the single-threaded results");

bool ok = mismatches == 0 && threadMismatches == 0 && growthKiB < maxGrowthKiB && conversions > 0;
Console.WriteLine(ok ? "soak: passed" : "soak: FAILED");
return ok ? 0 : 1;

// Collects garbage until the managed heap is quiet, then reads the resident set.
static long Settle()
{
    for (int i = 0; i < 3; i++)
    {
        GC.Collect();
        GC.WaitForPendingFinalizers();
    }
    return ResidentKiB();
}

// Bytes in use in malloc's arenas plus its mmapped blocks, in KiB.
static long MallocInUseKiB()
{
    MallInfo2 m = Native.mallinfo2();
    return (long)((m.uordblks + m.hblkhd) / 1024);
}

// VmRSS of /proc/self/status, in KiB.
static long ResidentKiB()
{
    foreach (string line in File.ReadLines("/proc/self/status"))
    {
        if (line.StartsWith("VmRSS:", StringComparison.Ordinal))
        {
            return long.Parse(line.Split(' ', StringSplitOptions.RemoveEmptyEntries)[1]);
        }
    }
    return -1;
}

// glibc's struct mallinfo2; only the C library writes its fields.
#pragma warning disable CS0649
struct MallInfo2
{
    public nuint arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, uordblks, fordblks, keepcost;
}
#pragma warning restore CS0649

static class Native
{
    [System.Runtime.InteropServices.DllImport("libc.so.6")]
    public static extern MallInfo2 mallinfo2();
}
