using System.Runtime.InteropServices;

namespace Sonfold
{
    /// <summary>
    /// The 18-byte format block of a WAVE "fmt " chunk, packed and little-endian, exactly as the
    /// native library stores it.
    /// </summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct WAVEFORMATEX
    {
        /// <summary>The format tag: 1 for PCM, 0x55 for MPEG Layer-3.</summary>
        public ushort wFormatTag;

        /// <summary>The channel count.</summary>
        public ushort nChannels;

        /// <summary>Samples per second; one sample spans all channels.</summary>
        public uint nSamplesPerSec;

        /// <summary>The average data rate in bytes per second.</summary>
        public uint nAvgBytesPerSec;

        /// <summary>Bytes per block (for PCM, bytes per sample across all channels).</summary>
        public ushort nBlockAlign;

        /// <summary>Bits per channel value (0 for MPEG Layer-3).</summary>
        public ushort wBitsPerSample;

        /// <summary>The count of extension bytes following these 18.</summary>
        public ushort cbSize;
    }
}
