using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace Sonfold
{
    /// <summary>
    /// The C interface of the native sonfold library. Handles are opaque numbers: an unknown or
    /// disposed handle finds nothing on the native side, so every call here is harmless on one.
    /// Every import uses the C calling convention that SONFOLD_CALL gives the native functions
    /// (cdecl, which differs from the platform default only on 32-bit Windows).
    /// </summary>
    internal static unsafe partial class NativeMethods
    {
        internal const string LibraryName = "sonfold";

        static NativeMethods()
        {
            NativeLibraryLoader.Register();
        }

        [LibraryImport(LibraryName, EntryPoint = "sonfold_create")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial nint Create();

        [LibraryImport(LibraryName, EntryPoint = "sonfold_dispose")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial void Dispose(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_wave_data")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial sbyte* GetWaveData(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_ext_data")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial byte* GetExtData(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_file_data")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial byte* GetFileData(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_data")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial WAVEFORMATEX* GetFormatData(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_file_size")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetFileSize(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_size")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetFormatSize(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_ext_size")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetExtSize(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_tag_name")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial sbyte* GetFormatTagName(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_all_samples")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial uint GetAllSamples(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_wave_size")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetWaveSize(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_wave_bytes_present")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetWaveBytesPresent(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_milli_time")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial uint GetMilliTime(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_bits_per_sample")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial ushort GetBitsPerSample(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_block_align")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial ushort GetBlockAlign(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_tag")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial ushort GetFormatTag(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_channels")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial ushort GetChannels(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_avg_bytes_per_sec")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial uint GetAvgBytesPerSec(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_samples_per_sec")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial uint GetSamplesPerSec(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_is_format_tag_pcm")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        [return: MarshalAs(UnmanagedType.U1)]
        internal static partial bool IsFormatTagPCM(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_is_format_tag_mp3")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        [return: MarshalAs(UnmanagedType.U1)]
        internal static partial bool IsFormatTagMP3(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_to_pcm")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int ToPCM(nint handle);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_file")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int LoadFile(nint handle, sbyte* path);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_file_ex")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int LoadFileEx(nint handle, sbyte* path, [MarshalAs(UnmanagedType.U1)] bool toPcm);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_memory")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int LoadMemory(nint handle, byte* buffer, int size);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_memory_ex")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int LoadMemoryEx(nint handle, byte* buffer, int size, [MarshalAs(UnmanagedType.U1)] bool toPcm);

        /// <summary>The native table's name of a code; the tests hold the enumeration to it.</summary>
        [LibraryImport(LibraryName, EntryPoint = "sonfold_result_name")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial sbyte* ResultName(int code);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_result_meaning")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial sbyte* ResultMeaning(int code);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_set_threads")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial void SetThreads(int threads);

        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_threads")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetThreads();
    }
}
