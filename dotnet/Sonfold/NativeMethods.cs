using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace Sonfold
{
    /// <summary>
    /// The C interface of the native sonfold library. Handles are opaque numbers: an unknown or
    /// disposed handle finds nothing on the native side, so every call here is harmless on one.
    /// Every import uses the C calling convention that SONFOLD_CALL gives the native functions
    /// (cdecl, which differs from the platform default only on 32-bit Windows). On .NET 8 and
    /// later the imports are generated at compile time (LibraryImport); .NET Standard 2.0 has
    /// only DllImport, so each function is declared in both forms, side by side.
    /// </summary>
    internal static unsafe partial class NativeMethods
    {
#if NET
        /// <summary>The import name, which the resolver of <see cref="NativeLibraryLoader"/> maps to the file.</summary>
        internal const string LibraryName = "sonfold";
#else
        /// <summary>
        /// The import name: the file's own name without its extension, which the runtime adds
        /// (libsonfold.dll, .so or .dylib). Without a resolver to map a name, it is the name that
        /// matches the library loaded ahead on Windows, Mono's dllmap, .NET's deps.json and
        /// Unity's plugins alike.
        /// </summary>
        internal const string LibraryName = "libsonfold";
#endif

        static NativeMethods()
        {
            NativeLibraryLoader.Register();
        }

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_create")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial nint Create();
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_create", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern nint Create();
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_dispose")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial void Dispose(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_dispose", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void Dispose(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_wave_data")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial sbyte* GetWaveData(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_wave_data", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern sbyte* GetWaveData(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_ext_data")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial byte* GetExtData(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_ext_data", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern byte* GetExtData(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_file_data")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial byte* GetFileData(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_file_data", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern byte* GetFileData(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_data")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial WAVEFORMATEX* GetFormatData(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_format_data", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern WAVEFORMATEX* GetFormatData(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_file_size")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetFileSize(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_file_size", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int GetFileSize(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_size")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetFormatSize(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_format_size", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int GetFormatSize(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_ext_size")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetExtSize(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_ext_size", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int GetExtSize(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_tag_name")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial sbyte* GetFormatTagName(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_format_tag_name", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern sbyte* GetFormatTagName(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_all_samples")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial uint GetAllSamples(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_all_samples", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern uint GetAllSamples(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_wave_size")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetWaveSize(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_wave_size", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int GetWaveSize(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_wave_bytes_present")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetWaveBytesPresent(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_wave_bytes_present", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int GetWaveBytesPresent(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_milli_time")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial uint GetMilliTime(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_milli_time", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern uint GetMilliTime(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_bits_per_sample")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial ushort GetBitsPerSample(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_bits_per_sample", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort GetBitsPerSample(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_block_align")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial ushort GetBlockAlign(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_block_align", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort GetBlockAlign(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_format_tag")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial ushort GetFormatTag(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_format_tag", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort GetFormatTag(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_channels")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial ushort GetChannels(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_channels", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern ushort GetChannels(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_avg_bytes_per_sec")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial uint GetAvgBytesPerSec(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_avg_bytes_per_sec", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern uint GetAvgBytesPerSec(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_samples_per_sec")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial uint GetSamplesPerSec(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_samples_per_sec", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern uint GetSamplesPerSec(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_is_format_tag_pcm")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        [return: MarshalAs(UnmanagedType.U1)]
        internal static partial bool IsFormatTagPCM(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_is_format_tag_pcm", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        internal static extern bool IsFormatTagPCM(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_is_format_tag_mp3")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        [return: MarshalAs(UnmanagedType.U1)]
        internal static partial bool IsFormatTagMP3(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_is_format_tag_mp3", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        internal static extern bool IsFormatTagMP3(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_to_pcm")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int ToPCM(nint handle);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_to_pcm", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int ToPCM(nint handle);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_file")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int LoadFile(nint handle, sbyte* path);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_load_file", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int LoadFile(nint handle, sbyte* path);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_file_ex")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int LoadFileEx(nint handle, sbyte* path, [MarshalAs(UnmanagedType.U1)] bool toPcm);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_load_file_ex", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int LoadFileEx(nint handle, sbyte* path, [MarshalAs(UnmanagedType.U1)] bool toPcm);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_memory")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int LoadMemory(nint handle, byte* buffer, int size);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_load_memory", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int LoadMemory(nint handle, byte* buffer, int size);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_load_memory_ex")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int LoadMemoryEx(nint handle, byte* buffer, int size, [MarshalAs(UnmanagedType.U1)] bool toPcm);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_load_memory_ex", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int LoadMemoryEx(nint handle, byte* buffer, int size, [MarshalAs(UnmanagedType.U1)] bool toPcm);
#endif

        /// <summary>The native table's name of a code; the tests hold the enumeration to it.</summary>
#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_result_name")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial sbyte* ResultName(int code);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_result_name", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern sbyte* ResultName(int code);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_result_meaning")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial sbyte* ResultMeaning(int code);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_result_meaning", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern sbyte* ResultMeaning(int code);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_set_threads")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial void SetThreads(int threads);
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_set_threads", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void SetThreads(int threads);
#endif

#if NET
        [LibraryImport(LibraryName, EntryPoint = "sonfold_get_threads")]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int GetThreads();
#else
        [DllImport(LibraryName, EntryPoint = "sonfold_get_threads", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int GetThreads();
#endif
    }
}
