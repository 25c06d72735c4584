using System;
using System.Runtime.InteropServices;

namespace Sonfold
{
    /// <summary>
    /// The C interface of the native sonfold library. Handles are opaque numbers: an unknown or
    /// disposed handle finds nothing on the native side, so every call here is harmless on one.
    /// </summary>
    internal static unsafe partial class NativeMethods
    {
        internal const string LibraryName = "sonfold";

        static NativeMethods()
        {
            NativeLibraryLoader.Register();
        }

        [LibraryImport(LibraryName, EntryPoint = "sonfold_create")]
        internal static partial nint Create();

        [LibraryImport(LibraryName, EntryPoint = "sonfold_dispose")]
        internal static partial void Dispose(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_wave_data")]
        internal static partial sbyte* GetWaveData(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_ext_data")]
        internal static partial byte* GetExtData(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_file_data")]
        internal static partial byte* GetFileData(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_data")]
        internal static partial WAVEFORMATEX* GetFormatData(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_file_size")]
        internal static partial int GetFileSize(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_size")]
        internal static partial int GetFormatSize(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_ext_size")]
        internal static partial int GetExtSize(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_tag_name")]
        internal static partial sbyte* GetFormatTagName(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_all_samples")]
        internal static partial uint GetAllSamples(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_wave_size")]
        internal static partial int GetWaveSize(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_milli_time")]
        internal static partial uint GetMilliTime(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_bits_per_sample")]
        internal static partial ushort GetBitsPerSample(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_block_align")]
        internal static partial ushort GetBlockAlign(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_tag")]
        internal static partial ushort GetFormatTag(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_channels")]
        internal static partial ushort GetChannels(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_avg_bytes_per_sec")]
        internal static partial uint GetAvgBytesPerSec(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_samples_per_sec")]
        internal static partial uint GetSamplesPerSec(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_is_format_tag_pcm")]
        [return: MarshalAs(UnmanagedType.U1)]
        internal static partial bool IsFormatTagPCM(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_is_format_tag_mp3")]
        [return: MarshalAs(UnmanagedType.U1)]
        internal static partial bool IsFormatTagMP3(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_to_pcm")]
        internal static partial int ToPCM(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_file")]
        internal static partial int LoadFile(nint handle, sbyte* path);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_file_ex")]
        internal static partial int LoadFileEx(nint handle, sbyte* path, [MarshalAs(UnmanagedType.U1)] bool toPcm);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_memory")]
        internal static partial int LoadMemory(nint handle, byte* buffer, int size);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_memory_ex")]
        internal static partial int LoadMemoryEx(nint handle, byte* buffer, int size, [MarshalAs(UnmanagedType.U1)] bool toPcm);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_result_name")]
        internal static partial sbyte* ResultName(int code);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_result_meaning")]
        internal static partial sbyte* ResultMeaning(int code);
    }
}
