// Converts a WAVE file whose samples are MPEG Layer-3 into a PCM WAVE file with the Sonfold package.
//
//     Convert [input.wav] [output.wav]
//
// The input defaults to samples/demo.wav of the repository this program sits in, the output to
// demo.pcm.wav in the current folder.
using Sonfold;

string input = args.Length > 0 ? args[0] : FindDemo();
string output = args.Length > 1 ? args[1] : Path.Combine(Environment.CurrentDirectory, "demo.pcm.wav");

using var converter = new MP3ToPCM();

MP3ToPCMError result = converter.Load(input);
if (result != MP3ToPCMError.Success)
{
    return Fail("load", result);
}
Console.WriteLine($"input:  {input}");
Describe(converter);

result = converter.ToPCM();
if (result != MP3ToPCMError.Success)
{
    return Fail("conversion", result);
}
Console.WriteLine($"output: {output}");
Describe(converter);

// FileData borrows the instance's memory: write it out before the next Load or Dispose.
using (FileStream file = File.Create(output))
{
    file.Write(converter.FileData);
}
Console.WriteLine($"wrote {converter.GetFileSize()} bytes to {output}");
return 0;

static void Describe(MP3ToPCM m)
{
    Console.WriteLine($"  format      {m.FormatTagName} (tag 0x{m.GetFormatTag():X4}), PCM {m.IsFormatTagPCM()}, MP3 {m.IsFormatTagMP3()}");
    Console.WriteLine($"  channels    {m.GetChannels()}");
    Console.WriteLine($"  rate        {m.GetSamplesPerSec()} Hz, {m.GetAvgBytesPerSec()} bytes/s");
    Console.WriteLine($"  block align {m.GetBlockAlign()}, {m.GetBitsPerSample()} bits per sample");
    Console.WriteLine($"  fmt chunk   {m.GetFormatSize()} bytes; fact samples {m.GetAllSamples()}");
    Console.WriteLine($"  samples     {m.GetWaveSize()} bytes, {m.GetMilliTime()} ms; file image {m.GetFileSize()} bytes");
}

static int Fail(string step, MP3ToPCMError result)
{
    Console.Error.WriteLine($"{step} failed: {result} ({(int)result}): {MP3ToPCM.GetResultMeaning(result)}");
    return 1;
}

static string FindDemo()
{
    foreach (string start in new[] { Environment.CurrentDirectory, AppContext.BaseDirectory })
    {
        for (var dir = new DirectoryInfo(start); dir != null; dir = dir.Parent)
        {
            string candidate = Path.Combine(dir.FullName, "samples", "demo.wav");
            if (File.Exists(candidate))
            {
                return candidate;
            }
        }
    }
    return Path.Combine("samples", "demo.wav");
}
