// Converts samples/demo.wav and every MPEG Layer-3 fixture with the Sonfold package, checks
// each fixture against its reference decode (the same length, every sample within 1) and
// prints the SHA-256 of every PCM image, so that the builds for different targets can be
// compared byte for byte.
//
//     Sonfold.PackageCheck REPOSITORY [HASH_FILE]
//
// Each file is also read through PcmWaveStream, the streaming reader, which must give the same
// bytes; the demo is converted by WaveConverter.ConvertAsync to a new file and over it again,
// with no temporary file left; and the demo goes through the Sonfold.NAudio package: the
// adapter, NAudio's sample provider, its resampler and its WAVE writer (this project only:
// the .NET Framework check, which compiles the same source, leaves it out).
//
// HASH_FILE receives the "sha256  name" lines alone. The exit status is 1 when a check fails.
// The same source builds the .NET Framework check (../Sonfold.FrameworkCheck), so it keeps to
// what .NET Framework 4.8 has.
using System.Buffers.Binary;
using System.Runtime.InteropServices;
using Sonfold;
using Sonfold.PackageCheck;

if (args.Length < 1)
{
    Console.Error.WriteLine("usage: Sonfold.PackageCheck REPOSITORY [HASH_FILE]");
    return 64;
}
string repository = args[0];
string fixtures = Path.Combine(repository, "tests", "fixtures");
const int MaxSampleDelta = 1;

#if NET
Console.WriteLine($"runtime: {RuntimeInformation.RuntimeIdentifier}, {RuntimeInformation.ProcessArchitecture}");
#else
Console.WriteLine($"runtime: {RuntimeInformation.FrameworkDescription}, {RuntimeInformation.ProcessArchitecture}");
#endif
var hashes = new List<string>();
int passed = 0;
int failed = 0;

Check("samples/demo.wav", Path.Combine(repository, "samples", "demo.wav"), null);
foreach (string reference in Directory.GetFiles(fixtures, "*.ref.pcm").OrderBy(p => p, StringComparer.Ordinal))
{
    string file = Path.GetFileName(reference);
    string name = file.Substring(0, file.Length - ".ref.pcm".Length) + ".wav";
    Check("tests/fixtures/" + name, Path.Combine(fixtures, name), reference);
}

#if SONFOLD_NAUDIO_CHECK
Report("samples/demo.wav through Sonfold.NAudio", NAudioChain.Check(Path.Combine(repository, "samples", "demo.wav")));
#endif

if (args.Length > 1)
{
    // Lines end in "\n" on every system, so the files of two targets compare byte for byte.
    File.WriteAllText(args[1], string.Concat(hashes.Select(line => line + "\n")));
}
Console.WriteLine($"package-check: {passed} passed, {failed} failed");
return failed == 0 ? 0 : 1;

void Check(string name, string path, string? reference)
{
    using var converter = new MP3ToPCM();
    MP3ToPCMError result = converter.Load(path, toPcm: true);
    string? fault = result != MP3ToPCMError.Success ? $"load gave {result}" : null;
    if (fault == null && reference != null)
    {
        fault = Compare(converter.WaveData, File.ReadAllBytes(reference));
    }
    if (fault == null)
    {
        fault = StreamCheck.Compare(path, converter.FileData.ToArray());
    }
    if (fault == null && reference == null)
    {
        fault = StreamCheck.Convert(path, converter.FileData.ToArray());
    }
    string hash = Sha256.Hex(converter.FileData);
    hashes.Add($"{hash}  {name}");
    if (fault == null)
    {
        passed++;
        Console.WriteLine($"ok    {hash}  {name} ({converter.GetWaveSize()} bytes of samples)");
    }
    else
    {
        failed++;
        Console.WriteLine($"FAIL  {name}: {fault}");
    }
}

#if SONFOLD_NAUDIO_CHECK
void Report(string name, string? fault)
{
    if (fault == null)
    {
        passed++;
        Console.WriteLine($"ok    {name}");
    }
    else
    {
        failed++;
        Console.WriteLine($"FAIL  {name}: {fault}");
    }
}
#endif

// Null when the samples have the reference's length and every 16-bit value is within the limit.
static string? Compare(ReadOnlySpan<byte> samples, ReadOnlySpan<byte> reference)
{
    if (samples.Length != reference.Length)
    {
        return $"{samples.Length} bytes of samples, reference {reference.Length}";
    }
    for (int i = 0; i + 1 < reference.Length; i += 2)
    {
        int got = BinaryPrimitives.ReadInt16LittleEndian(samples.Slice(i));
        int want = BinaryPrimitives.ReadInt16LittleEndian(reference.Slice(i));
        if (Math.Abs(got - want) > MaxSampleDelta)
        {
            return $"value {i / 2} is {got}, reference {want}";
        }
    }
    return null;
}
