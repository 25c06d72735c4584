using NAudio.Wave;

namespace Sonfold.Tests;

public class ConversionTests
{
    public static TheoryData<string, uint, ushort> Mp3 => Fixtures.Mp3;

    [Fact]
    public unsafe void FreshInstanceReportsNoSound()
    {
        using var m = new MP3ToPCM();

        Assert.Equal(State.Empty, State.Of(m));
        Assert.True(m.GetFormatTagName() != null, "a live instance names its tag, if only with an empty string");
        Assert.True(m.WaveData.IsEmpty);
        Assert.True(m.FileData.IsEmpty);
    }

    [Theory]
    [MemberData(nameof(Mp3))]
    public unsafe void LoadWithConversionGivesAPcmWaveImage(string fixture, uint rate, ushort channels)
    {
        using var m = new MP3ToPCM();

        Assert.Equal(MP3ToPCMError.Success, m.Load(Fixtures.Path(fixture), toPcm: true));

        Assert.True(m.IsFormatTagPCM());
        Assert.False(m.IsFormatTagMP3());
        Assert.Equal("PCM", m.FormatTagName);
        Assert.Equal(1, m.GetFormatTag());
        Assert.Equal(channels, m.GetChannels());
        Assert.Equal(rate, m.GetSamplesPerSec());
        Assert.Equal(16, m.GetBitsPerSample());
        Assert.Equal(channels * 2, m.GetBlockAlign());
        Assert.Equal(rate * channels * 2u, m.GetAvgBytesPerSec());
        Assert.Equal(16, m.GetFormatSize());
        Assert.Equal(16, m.GetExtSize());
        Assert.Equal(0u, m.GetAllSamples());
        Assert.True(m.GetExtData() == null);

        // The record's own format block says the same as the instance's copy.
        WAVEFORMATEX* f = m.GetFormatData();
        Assert.True(f != null);
        Assert.Equal((1, channels, rate, rate * channels * 2u, (ushort)(channels * 2), (ushort)16),
            (f->wFormatTag, f->nChannels, f->nSamplesPerSec, f->nAvgBytesPerSec, f->nBlockAlign, f->wBitsPerSample));

        int waveSize = m.GetWaveSize();
        Assert.True(waveSize > 0);
        Assert.Equal(0, waveSize % (channels * 2));
        Assert.Equal(waveSize + 44, m.GetFileSize());
        uint milliseconds = (uint)((long)waveSize * 1000 / (rate * channels * 2));
        Assert.InRange(m.GetMilliTime(), milliseconds - 1, milliseconds + 1);

        // The image is a canonical 44-byte header followed by exactly the samples WaveData views.
        ReadOnlySpan<byte> image = m.FileData;
        Assert.Equal(m.GetFileSize(), image.Length);
        Assert.True(image[..4].SequenceEqual("RIFF"u8));
        Assert.True(image.Slice(8, 4).SequenceEqual("WAVE"u8));
        Assert.True(image.Slice(36, 4).SequenceEqual("data"u8));
        Assert.Equal(waveSize, BitConverter.ToInt32(image.Slice(40, 4)));
        Assert.True(image[44..].SequenceEqual(m.WaveData));
        Assert.True(new ReadOnlySpan<byte>(m.GetWaveData(), waveSize).SequenceEqual(m.WaveData));
    }

    [Theory]
    [MemberData(nameof(Mp3))]
    public void LoadThenToPcmMatchesLoadWithConversion(string fixture, uint rate, ushort channels)
    {
        using var converted = new MP3ToPCM();
        Assert.Equal(MP3ToPCMError.Success, converted.Load(Fixtures.Path(fixture), toPcm: true));

        using var m = new MP3ToPCM();
        Assert.Equal(MP3ToPCMError.Success, m.Load(Fixtures.Path(fixture)));
        Assert.True(m.IsFormatTagMP3());
        Assert.False(m.IsFormatTagPCM());
        Assert.Equal(0x55, m.GetFormatTag());
        Assert.Equal("MPEG Layer-3", m.FormatTagName);
        Assert.Equal(channels, m.GetChannels());
        Assert.Equal(rate, m.GetSamplesPerSec());
        Assert.Equal(new FileInfo(Fixtures.Path(fixture)).Length, m.GetFileSize());
        Assert.True(m.FileData.SequenceEqual(Fixtures.Bytes(fixture)));

        Assert.Equal(MP3ToPCMError.Success, m.ToPCM());

        Assert.Equal(State.Of(converted), State.Of(m));
    }

    [Fact]
    public void PcmInputIsLeftAsItIs()
    {
        byte[] input = Fixtures.Bytes("pcm_44100_stereo.wav");
        using var m = new MP3ToPCM();

        Assert.Equal(MP3ToPCMError.Success, m.Load(input, toPcm: true));
        Assert.True(m.IsFormatTagPCM());
        Assert.Equal((44100u, (ushort)2, (ushort)16), (m.GetSamplesPerSec(), m.GetChannels(), m.GetBitsPerSample()));
        Assert.Equal(input.Length - 44, m.GetWaveSize());
        Assert.True(m.WaveData.SequenceEqual(input.AsSpan(44)));

        State before = State.Of(m);
        Assert.Equal(MP3ToPCMError.Success, m.ToPCM());
        Assert.Equal(before, State.Of(m));
    }

    [Theory]
    [MemberData(nameof(Mp3))]
    public void NAudioReadsTheConvertedImage(string fixture, uint rate, ushort channels)
    {
        using var m = new MP3ToPCM();
        Assert.Equal(MP3ToPCMError.Success, m.Load(Fixtures.Path(fixture), toPcm: true));

        using var reader = new WaveFileReader(new MemoryStream(m.FileData.ToArray()));

        Assert.Equal(WaveFormatEncoding.Pcm, reader.WaveFormat.Encoding);
        Assert.Equal((int)rate, reader.WaveFormat.SampleRate);
        Assert.Equal(channels, reader.WaveFormat.Channels);
        Assert.Equal(16, reader.WaveFormat.BitsPerSample);
        Assert.Equal(m.GetWaveSize(), reader.Length);
        byte[] samples = new byte[reader.Length];
        Assert.Equal(samples.Length, reader.Read(samples, 0, samples.Length));
        Assert.True(m.WaveData.SequenceEqual(samples));
    }

    /// <summary>
    /// A file cut short keeps the length its "data" chunk declares, and the bytes present say how
    /// much of it the file held; a whole file, and a converted one, hold all of it.
    /// </summary>
    [Theory]
    [InlineData(false)]
    [InlineData(true)]
    public void WaveBytesPresentTellsACutFileFromAWholeOne(bool fromFile)
    {
        byte[] whole = Fixtures.Bytes("mpeg1_stereo_cbr_fact.wav");
        byte[] cut = whole[..^1000];  // the fixture's "data" chunk is its last
        using var dir = new TempDirectory();
        using var m = new MP3ToPCM();
        MP3ToPCMError Load(byte[] bytes) => fromFile ? m.Load(dir.Write("in.wav", bytes)) : m.Load(bytes);

        Assert.Equal(MP3ToPCMError.Success, Load(whole));
        int declared = m.GetWaveSize();
        Assert.True(declared > 1000);
        Assert.Equal(declared, m.GetWaveBytesPresent());

        Assert.Equal(MP3ToPCMError.Success, Load(cut));
        Assert.Equal(declared, m.GetWaveSize());
        Assert.Equal(declared - 1000, m.GetWaveBytesPresent());

        Assert.Equal(MP3ToPCMError.Success, m.ToPCM());
        Assert.True(m.GetWaveSize() > 0);
        Assert.Equal(m.GetWaveSize(), m.GetWaveBytesPresent());

        m.Dispose();
        Assert.Equal(0, m.GetWaveBytesPresent());
    }
}
