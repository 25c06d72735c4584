using System.Diagnostics;

namespace Sonfold.Benchmarks;

/// <summary>
/// Figures of <see cref="PcmWaveStream"/> outside BenchmarkDotNet, since they are about one
/// long copy: the managed memory a copy of a whole file allocates, and the speed of reads of a
/// given size against the time of the whole image. Prints tab-separated lines.
/// </summary>
internal static class StreamFigures
{
    /// <summary>
    /// <c>stream-copy IN OUT</c>: copies the stream of IN to OUT through a 64 KiB buffer and prints
    /// GC.GetTotalAllocatedBytes(true) around the copy (the stream's opening included).
    /// <c>stream-read IN BYTES REPS</c>: reads the whole stream of IN in reads of BYTES, REPS
    /// times, and prints the median and fastest time.
    /// </summary>
    internal static int Run(string[] args)
    {
        if (args.Length == 3 && args[0] == "stream-copy")
        {
            return Copy(args[1], args[2]);
        }
        if (args.Length == 4 && args[0] == "stream-read")
        {
            return Read(args[1], int.Parse(args[2]), int.Parse(args[3]));
        }
        Console.Error.WriteLine("usage: stream-copy IN OUT | stream-read IN BYTES REPS");
        return 64;
    }

    private static int Copy(string input, string output)
    {
        var buffer = new byte[65536];
        // A first small copy loads the code paths, so that the figure is the copy's own.
        using (var warm = new PcmWaveStream(input))
        {
            _ = warm.Read(buffer.AsSpan());
        }
        using var target = new FileStream(output, FileMode.Create, FileAccess.Write, FileShare.None, 1);
        long before = GC.GetTotalAllocatedBytes(true);
        var clock = Stopwatch.StartNew();
        long copied = 0;
        using (var stream = new PcmWaveStream(input))
        {
            int n;
            while ((n = stream.Read(buffer.AsSpan())) > 0)
            {
                target.Write(buffer.AsSpan(0, n));
                copied += n;
            }
        }
        clock.Stop();
        long after = GC.GetTotalAllocatedBytes(true);
        Console.WriteLine("file\tbytes\tallocated_bytes\tseconds");
        Console.WriteLine($"{Path.GetFileName(input)}\t{copied}\t{after - before}\t{clock.Elapsed.TotalSeconds:F3}");
        return 0;
    }

    private static int Read(string input, int bytes, int reps)
    {
        var buffer = new byte[bytes];
        var times = new List<double>();
        long total = 0;
        for (int r = 0; r < reps; r++)
        {
            var clock = Stopwatch.StartNew();
            using var stream = new PcmWaveStream(input);
            total = 0;
            int n;
            while ((n = stream.Read(buffer.AsSpan())) > 0)
            {
                total += n;
            }
            clock.Stop();
            times.Add(clock.Elapsed.TotalMilliseconds);
        }
        times.Sort();
        Console.WriteLine("file\tread_bytes\treps\tbytes\tmedian_ms\tmin_ms");
        Console.WriteLine($"{Path.GetFileName(input)}\t{bytes}\t{reps}\t{total}\t{times[times.Count / 2]:F3}\t{times[0]:F3}");
        return 0;
    }
}
