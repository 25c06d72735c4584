using System.Buffers.Binary;
using BenchmarkDotNet.Attributes;
using BenchmarkDotNet.Configs;
using NAudio.Wave;
using NLayer;

namespace Sonfold.Benchmarks;

/// <summary>
/// One input decoded to 16-bit PCM from memory three ways: Sonfold's load with conversion of the
/// MPEG Layer-3 WAVE, NLayer's managed decoder over the raw MP3 stream (its float samples turned
/// into 16-bit), and, for scale, NAudio's WaveFileReader reading the same sound as a PCM WAVE.
/// </summary>
[MemoryDiagnoser]
[GroupBenchmarksBy(BenchmarkLogicalGroupRule.ByParams)]
[SimpleJob(launchCount: 1, warmupCount: 2, iterationCount: 7)]
public class ConversionBenchmarks
{
    private byte[] wave = Array.Empty<byte>();
    private byte[] mp3 = Array.Empty<byte>();
    private byte[] pcmWave = Array.Empty<byte>();
    private byte[] pcmOut = Array.Empty<byte>();
    private readonly float[] samples = new float[1152 * 2 * 8];

    /// <summary>The input's name, as bench/make_inputs.sh makes it.</summary>
    [Params("sfx_0.5s", "cbr_60s", "cbr_600s", "vbr_60s")]
    public string Input { get; set; } = "cbr_60s";

    [GlobalSetup]
    public void Setup()
    {
        string dir = Inputs.Folder();
        wave = File.ReadAllBytes(Path.Combine(dir, Input + ".wav"));
        mp3 = File.ReadAllBytes(Path.Combine(dir, Input + ".mp3"));
        pcmWave = File.ReadAllBytes(Path.Combine(dir, Inputs.PcmTwin(Input) + ".wav"));
        using (var check = new MP3ToPCM())
        {
            MP3ToPCMError result = check.Load(wave, toPcm: true);
            if (result != MP3ToPCMError.Success)
            {
                throw new InvalidOperationException($"Sonfold could not convert {Input}: {result}");
            }
            // Room for NLayer's output too, which keeps the encoder delay and padding.
            pcmOut = new byte[check.GetWaveSize() + 1152 * 2 * 2 * 8];
        }
        if (NLayerDecode() == 0 || NAudioRead() == 0)
        {
            throw new InvalidOperationException($"a peer decoded nothing from {Input}");
        }
    }

    /// <summary>Sonfold: load the MPEG Layer-3 WAVE from memory with conversion to PCM.</summary>
    [Benchmark(Baseline = true)]
    public int SonfoldLoadToPcm()
    {
        using var m = new MP3ToPCM();
        if (m.Load(wave, toPcm: true) != MP3ToPCMError.Success)
        {
            throw new InvalidOperationException("conversion failed");
        }
        return m.GetWaveSize();
    }

    /// <summary>NLayer: decode the raw MP3 stream from memory fully, to 16-bit PCM.</summary>
    [Benchmark]
    public int NLayerDecode()
    {
        using var file = new MpegFile(new MemoryStream(mp3, writable: false));
        int written = 0;
        int n;
        while ((n = file.ReadSamples(samples, 0, samples.Length)) > 0)
        {
            Span<byte> dst = pcmOut.AsSpan(written, n * 2);
            for (int i = 0; i < n; i++)
            {
                float v = samples[i] * 32768f;
                short s = v >= 32767f ? short.MaxValue : v <= -32768f ? short.MinValue : (short)v;
                BinaryPrimitives.WriteInt16LittleEndian(dst.Slice(i * 2), s);
            }
            written += n * 2;
        }
        return written;
    }

    /// <summary>NAudio: read the same sound stored as a PCM WAVE from memory, fully.</summary>
    [Benchmark]
    public int NAudioReadPcmWave() => NAudioRead();

    /// <summary>Sonfold: load the same PCM WAVE from memory (no decode), for scale.</summary>
    [Benchmark]
    public int SonfoldLoadPcmWave()
    {
        using var m = new MP3ToPCM();
        if (m.Load(pcmWave) != MP3ToPCMError.Success)
        {
            throw new InvalidOperationException("load failed");
        }
        return m.GetWaveSize();
    }

    private int NAudioRead()
    {
        using var reader = new WaveFileReader(new MemoryStream(pcmWave, writable: false));
        int total = 0;
        int n;
        while (total < pcmOut.Length && (n = reader.Read(pcmOut, total, pcmOut.Length - total)) > 0)
        {
            total += n;
        }
        return total;
    }
}
