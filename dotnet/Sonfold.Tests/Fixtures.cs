using System.Security.Cryptography;
using System.Text;

namespace Sonfold.Tests;

/// <summary>The repository's fixture files and small hand-built WAVE images.</summary>
internal static class Fixtures
{
    private static readonly Lazy<string> Root = new(FindRoot);

    /// <summary>The repository root: the nearest folder above the test assembly holding tests/fixtures.</summary>
    public static string RepoRoot => Root.Value;

    public static string Path(string name) => System.IO.Path.Combine(RepoRoot, "tests", "fixtures", name);

    public static byte[] Bytes(string name) => File.ReadAllBytes(Path(name));

    /// <summary>The MPEG Layer-3 fixtures with the rate and channel count of their streams.</summary>
    public static TheoryData<string, uint, ushort> Mp3 => new()
    {
        { "mpeg1_stereo_cbr_fact.wav", 44100, 2 },
        { "mpeg1_mono_cbr.wav", 48000, 1 },
        { "mpeg2_stereo_cbr_list.wav", 22050, 2 },
        { "mpeg25_mono_cbr.wav", 8000, 1 },
        { "mpeg1_stereo_vbr.wav", 44100, 2 },
        { "mpeg2_mono_vbr.wav", 24000, 1 },
        { "ffmpeg_mp3.wav", 32000, 2 },
        { "odd_list_no_pad.wav", 22050, 2 },
    };

    /// <summary>
    /// A RIFF/WAVE image with a 16-byte "fmt " chunk of the given tag and a small "data" chunk.
    /// </summary>
    public static byte[] Wave(ushort formatTag, ushort channels = 1, uint rate = 8000, uint avgBytes = 4096,
        ushort blockAlign = 256, ushort bits = 4, int dataBytes = 8)
    {
        using var stream = new MemoryStream();
        using var w = new BinaryWriter(stream);
        w.Write("RIFF"u8);
        w.Write(4 + (8 + 16) + (8 + dataBytes));
        w.Write("WAVE"u8);
        w.Write("fmt "u8);
        w.Write(16);
        w.Write(formatTag);
        w.Write(channels);
        w.Write(rate);
        w.Write(avgBytes);
        w.Write(blockAlign);
        w.Write(bits);
        w.Write("data"u8);
        w.Write(dataBytes);
        for (int i = 0; i < dataBytes; i++)
        {
            w.Write((byte)(0x10 + i));
        }
        w.Flush();
        return stream.ToArray();
    }

    /// <summary>A WAVE-sized input that does not begin with "RIFF".</summary>
    public static byte[] NotRiff => Encoding.ASCII.GetBytes("RIFX\x24\0\0\0WAVEfmt \x10\0\0\0 not a riff file");

    /// <summary>A RIFF input whose form type is not "WAVE".</summary>
    public static byte[] NotWave => Encoding.ASCII.GetBytes("RIFF\x0c\0\0\0AVI LIST\0\0\0\0");

    /// <summary>An adaptive PCM (tag 2) WAVE: a valid WAVE that the library cannot convert.</summary>
    public static byte[] Adpcm => Wave(formatTag: 2);

    public static string Sha256(ReadOnlySpan<byte> data) => Convert.ToHexString(SHA256.HashData(data));

    private static string FindRoot()
    {
        for (var dir = new DirectoryInfo(AppContext.BaseDirectory); dir != null; dir = dir.Parent)
        {
            if (Directory.Exists(System.IO.Path.Combine(dir.FullName, "tests", "fixtures")))
            {
                return dir.FullName;
            }
        }
        throw new DirectoryNotFoundException("No folder above " + AppContext.BaseDirectory + " holds tests/fixtures.");
    }
}
