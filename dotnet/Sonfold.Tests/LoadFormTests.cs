using System.Text;

namespace Sonfold.Tests;

/// <summary>The raw pointer loads, their one-argument forms and the string and span forms.</summary>
public class LoadFormTests
{
    private static readonly Dictionary<string, Func<byte[]>> Inputs = new()
    {
        ["mpeg1_stereo_cbr_fact.wav"] = () => Fixtures.Bytes("mpeg1_stereo_cbr_fact.wav"),
        ["mpeg2_mono_vbr.wav"] = () => Fixtures.Bytes("mpeg2_mono_vbr.wav"),
        ["mpeg1 cut short"] = () => Fixtures.Bytes("mpeg1_stereo_cbr_fact.wav")[..^1000],
        ["pcm_8000_mono_list.wav"] = () => Fixtures.Bytes("pcm_8000_mono_list.wav"),
        ["not-riff"] = () => Fixtures.NotRiff,
        ["not-wave"] = () => Fixtures.NotWave,
        ["adpcm"] = () => Fixtures.Adpcm,
        ["empty"] = () => Array.Empty<byte>(),
    };

    public static TheoryData<string, bool> InputsAndModes()
    {
        var data = new TheoryData<string, bool>();
        foreach (string name in Inputs.Keys)
        {
            data.Add(name, false);
            data.Add(name, true);
        }
        return data;
    }

    private delegate MP3ToPCMError LoadForm(MP3ToPCM m, string path, byte[] bytes, bool toPcm);

    private static unsafe MP3ToPCMError RawPath(MP3ToPCM m, string path, bool? toPcm)
    {
        fixed (byte* p = Encoding.UTF8.GetBytes(path + "\0"))
        {
            return toPcm is bool convert ? m.Load((sbyte*)p, convert) : m.Load((sbyte*)p);
        }
    }

    private static unsafe MP3ToPCMError RawBuffer(MP3ToPCM m, byte[] bytes, bool? toPcm)
    {
        fixed (byte* p = bytes)
        {
            return toPcm is bool convert ? m.Load(p, bytes.Length, convert) : m.Load(p, bytes.Length);
        }
    }

    [Theory]
    [MemberData(nameof(InputsAndModes))]
    public void EveryLoadFormGivesTheSameResultAndState(string input, bool toPcm)
    {
        byte[] bytes = Inputs[input]();
        using var dir = new TempDirectory();
        string path = dir.Write("input.wav", bytes);

        var forms = new List<(string Name, LoadForm Load)>
        {
            ("Load(sbyte*, bool)", (m, p, b, c) => RawPath(m, p, c)),
            ("Load(byte*, int, bool)", (m, p, b, c) => RawBuffer(m, b, c)),
            ("Load(string, bool)", (m, p, b, c) => m.Load(p, c)),
            ("Load(ReadOnlySpan<byte>, bool)", (m, p, b, c) => m.Load(b.AsSpan(), c)),
        };
        if (!toPcm)
        {
            forms.Add(("Load(sbyte*)", (m, p, b, c) => RawPath(m, p, null)));
            forms.Add(("Load(byte*, int)", (m, p, b, c) => RawBuffer(m, b, null)));
            forms.Add(("Load(string)", (m, p, b, c) => m.Load(p)));
            forms.Add(("Load(byte[])", (m, p, b, c) => m.Load(b)));
        }

        (MP3ToPCMError Result, State State)? first = null;
        foreach (var (name, load) in forms)
        {
            using var m = new MP3ToPCM();
            MP3ToPCMError result = load(m, path, bytes, toPcm);
            var outcome = (result, State.Of(m));
            first ??= outcome;
            Assert.True(first.Value.Equals(outcome), $"{name} gave {outcome}, the first form gave {first}");
        }
    }

    [Fact]
    public void NonAsciiPathIsPassedAsUtf8()
    {
        using var dir = new TempDirectory();
        string path = dir.Write(Path.Combine("Grüße-日本語-тест", "dé mo ♪.wav"), Fixtures.Bytes("mpeg1_mono_cbr.wav"));
        using var expected = new MP3ToPCM();
        Assert.Equal(MP3ToPCMError.Success, expected.Load(Fixtures.Path("mpeg1_mono_cbr.wav"), toPcm: true));

        using var m = new MP3ToPCM();
        Assert.Equal(MP3ToPCMError.Success, m.Load(path, toPcm: true));

        Assert.Equal(State.Of(expected), State.Of(m));
    }

    [Fact]
    public void SpanLoadCopiesTheCallersBuffer()
    {
        byte[] buffer = Fixtures.Bytes("mpeg2_stereo_cbr_list.wav");
        byte[] original = (byte[])buffer.Clone();
        using var m = new MP3ToPCM();

        Assert.Equal(MP3ToPCMError.Success, m.Load(buffer.AsSpan()));
        Array.Fill(buffer, (byte)0xA5);

        Assert.True(m.FileData.SequenceEqual(original));
        Assert.Equal(MP3ToPCMError.Success, m.ToPCM());
        using var expected = new MP3ToPCM();
        Assert.Equal(MP3ToPCMError.Success, expected.Load(original, toPcm: true));
        Assert.Equal(State.Of(expected), State.Of(m));
    }

    [Theory]
    [InlineData(false)]
    [InlineData(true)]
    public unsafe void MissingFileIsAnOpenError(bool toPcm)
    {
        using var dir = new TempDirectory();
        string missing = Path.Combine(dir.FullName, "no-such-file.wav");
        using var m = new MP3ToPCM();

        Assert.Equal(MP3ToPCMError.FileOpenError, m.Load(missing, toPcm));
        Assert.Equal(MP3ToPCMError.FileOpenError, RawPath(m, missing, toPcm));
        Assert.Equal(MP3ToPCMError.FileOpenError, m.Load(dir.FullName, toPcm)); // a folder is no file
        Assert.Equal(MP3ToPCMError.FileOpenError, m.Load((sbyte*)null, toPcm));
    }

    [Fact]
    public void PathWithANulCharacterOpensNothing()
    {
        string fixture = Fixtures.Path("mpeg1_mono_cbr.wav");
        using var m = new MP3ToPCM();

        // Cut at the NUL, the path would name the fixture; it must not be opened.
        Assert.Equal(MP3ToPCMError.FileOpenError, m.Load(fixture + "\0.txt"));
        Assert.Equal(State.Empty, State.Of(m));
    }

    [Fact]
    public void PathThatIsNotValidUtf16OpensNothing()
    {
        // Built from code units here: test data passing through the runner would be repaired.
        string[] invalid = { new string((char)0xD800, 1), new string((char)0xDC00, 1),
            new string(new[] { (char)0xDE00, (char)0xD83D }) };
        foreach (string name in invalid)
        {
            // Encoded leniently, each would name the file whose name holds U+FFFD instead.
            using var dir = new TempDirectory();
            string lenient = Encoding.UTF8.GetString(Encoding.UTF8.GetBytes(name));
            Assert.True(File.Exists(dir.Write(lenient + ".wav", Fixtures.Bytes("mpeg1_mono_cbr.wav"))));
            string path = Path.Combine(dir.FullName, name + ".wav");
            using var m = new MP3ToPCM();

            Assert.Equal(MP3ToPCMError.FileOpenError, m.Load(path));
            Assert.Equal(MP3ToPCMError.FileOpenError, m.Load(path, toPcm: true));
            Assert.Equal(State.Empty, State.Of(m));
        }
    }

    [Fact]
    public void NullStringPathIsRejected()
    {
        using var m = new MP3ToPCM();
        Assert.Throws<ArgumentNullException>(() => m.Load((string)null!));
    }
}
