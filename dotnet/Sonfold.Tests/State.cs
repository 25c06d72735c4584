namespace Sonfold.Tests;

/// <summary>Everything an instance's queries report, so two instances can be compared whole.</summary>
internal sealed record State(
    ushort FormatTag,
    ushort Channels,
    uint SamplesPerSec,
    uint AvgBytesPerSec,
    ushort BlockAlign,
    ushort BitsPerSample,
    bool IsPcm,
    bool IsMp3,
    int FormatSize,
    int ExtSize,
    int FileSize,
    int WaveSize,
    int WaveBytesPresent,
    uint AllSamples,
    uint MilliTime,
    string FormatTagName,
    bool HasWaveData,
    bool HasFileData,
    bool HasFormatData,
    bool HasExtData,
    string WaveHash,
    string FileHash)
{
    public static unsafe State Of(MP3ToPCM m)
    {
        var state = new State(
            m.GetFormatTag(), m.GetChannels(), m.GetSamplesPerSec(), m.GetAvgBytesPerSec(), m.GetBlockAlign(),
            m.GetBitsPerSample(), m.IsFormatTagPCM(), m.IsFormatTagMP3(), m.GetFormatSize(), m.GetExtSize(),
            m.GetFileSize(), m.GetWaveSize(), m.GetWaveBytesPresent(), m.GetAllSamples(), m.GetMilliTime(),
            m.FormatTagName,
            m.GetWaveData() != null, m.GetFileData() != null, m.GetFormatData() != null, m.GetExtData() != null,
            Fixtures.Sha256(m.WaveData), Fixtures.Sha256(m.FileData));
        // Holds in every state the instance can be in.
        Assert.Equal(state.FormatSize, state.ExtSize);
        return state;
    }

    /// <summary>What a fresh or disposed instance reports, apart from the tag name's pointer.</summary>
    public static State Empty { get; } = new(
        0, 0, 0, 0, 0, 0, false, false, 0, 0, 0, 0, 0, 0, 0, "", false, false, false, false,
        Fixtures.Sha256(ReadOnlySpan<byte>.Empty), Fixtures.Sha256(ReadOnlySpan<byte>.Empty));
}
