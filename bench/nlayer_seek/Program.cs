// NLayer seek: seeks to random sample positions of a raw MP3 stream, reads 4,608 samples each
// time, and compares them with NLayer's own full decode of the file. Prints the same columns as
// bench/mpg123_seek.cpp.
//
// Usage: dotnet run -c Release -- FILE.mp3 [SEEKS]
using System;
using System.Collections.Generic;
using System.Diagnostics;
using NLayer;
using System.IO;

const int ReadFrames = 4608;
string path = args[0];
int seeks = args.Length > 1 ? int.Parse(args[1]) : 200;

float[] all;
int channels;
using (var full = new MpegFile(path))
{
    channels = full.Channels;
    var list = new List<float>();
    var piece = new float[ReadFrames * channels];
    int n;
    while ((n = full.ReadSamples(piece, 0, piece.Length)) > 0)
    {
        list.AddRange(piece.AsSpan(0, n).ToArray());
    }
    all = list.ToArray();
}
long total = all.Length / channels;

var random = new Random(1);
var times = new List<double>();
int differing = 0;
var watch = Stopwatch.StartNew();
using var file = new MpegFile(path);
double openMs = watch.Elapsed.TotalMilliseconds;
var buffer = new float[ReadFrames * channels];
double firstMs = 0;
for (int i = 0; i < seeks; i++)
{
    long target = random.NextInt64(total);
    var s = Stopwatch.StartNew();
    file.Position = target * channels * sizeof(float);  // bytes of 32-bit float samples
    int n = file.ReadSamples(buffer, 0, buffer.Length);
    times.Add(s.Elapsed.TotalMilliseconds);
    if (i == 0)
    {
        firstMs = times[0];
    }
    int expected = (int)Math.Min(ReadFrames, total - target) * channels;
    if (n != expected || !buffer.AsSpan(0, n).SequenceEqual(all.AsSpan((int)(target * channels), n)))
    {
        differing++;
    }
}
times.Sort();
double median = times[times.Count / 2];
double p99 = times[Math.Min(times.Count - 1, times.Count * 99 / 100)];
Console.WriteLine(FormattableString.Invariant(
    $"{Path.GetFileName(path)}\tNLayer 3.0.1\t{openMs:F2}\t{firstMs:F3}\t{median:F3}\t{p99:F3}\t{seeks}\t{differing}"));
