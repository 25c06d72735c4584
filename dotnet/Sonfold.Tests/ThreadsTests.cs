namespace Sonfold.Tests;

public class ThreadsTests
{
    // A stream long enough to be decoded on several threads: the audio frames of a generated
    // 128 kbit/s stream (all but its first, Info frame) twelve times over, in a WAVE.
    private static byte[] LongMp3Wave()
    {
        byte[] stream = Fixtures.Bytes("streams/mpeg1_44k_clicks_128kbps.mp3");
        int info = 417 + ((stream[2] >> 1) & 1);
        var data = new List<byte>();
        for (int copy = 0; copy < 12; copy++)
        {
            data.AddRange(stream.AsSpan(info).ToArray());
        }
        var wave = new List<byte>();
        void Ascii(string s) => wave.AddRange(System.Text.Encoding.ASCII.GetBytes(s));
        void U16(int v) => wave.AddRange(BitConverter.GetBytes((ushort)v));
        void U32(int v) => wave.AddRange(BitConverter.GetBytes(v));
        Ascii("RIFF"); U32(4 + 8 + 30 + 8 + data.Count); Ascii("WAVE");
        Ascii("fmt "); U32(30);
        U16(0x55); U16(2); U32(44100); U32(16000); U16(1); U16(0); U16(12);
        U16(1); U32(0); U16(417); U16(1); U16(1393);
        Ascii("data"); U32(data.Count); wave.AddRange(data);
        return wave.ToArray();
    }

    private static byte[] Convert(byte[] wave)
    {
        using var m = new MP3ToPCM();
        Assert.Equal(MP3ToPCMError.Success, m.Load(wave, toPcm: true));
        return m.FileData.ToArray();
    }

    [Fact]
    public void TheSettingRoundTripsAndEveryCountGivesTheSameBytes()
    {
        int initial = MP3ToPCM.Threads;
        Assert.True(initial >= 1);
        try
        {
            MP3ToPCM.Threads = 1;
            Assert.Equal(1, MP3ToPCM.Threads);
            byte[] wave = LongMp3Wave();
            byte[] serial = Convert(wave);
            Assert.Equal(44 + 12 * 59 * 1152 * 4, serial.Length);
            foreach (int threads in new[] { 2, 4, 16 })
            {
                MP3ToPCM.Threads = threads;
                Assert.Equal(threads, MP3ToPCM.Threads);
                Assert.Equal(serial, Convert(wave));
            }
            MP3ToPCM.Threads = 1000;
            Assert.Equal(256, MP3ToPCM.Threads);
        }
        finally
        {
            MP3ToPCM.Threads = 0;
        }
        Assert.Equal(initial, MP3ToPCM.Threads);
    }
}
