using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Sonfold
{
    /// <summary>
    /// One sound held in native memory: a WAVE file loaded from a path or from memory, whose MPEG
    /// Layer-3 samples can be converted to 16-bit PCM in place, with queries for its format, its
    /// samples and an in-memory image of the whole WAVE file.
    /// </summary>
    /// <remarks>
    /// <para>
    /// Pointers, spans and strings this class hands out are borrowed from the native instance:
    /// they stay valid until the next <c>Load</c>, <see cref="ToPCM"/> or <see cref="Dispose()"/>
    /// on the same instance. Never free them, and copy what must outlive that.
    /// </para>
    /// <para>
    /// The class has no finalizer, so the native memory behind those pointers is never freed
    /// behind the caller's back: call <see cref="Dispose()"/> (or use a <c>using</c> statement).
    /// After <see cref="Dispose()"/> every query gives 0, <see langword="null"/>, <see langword="false"/>
    /// or an empty span, <c>Load</c> and <see cref="ToPCM"/> give <see cref="MP3ToPCMError.Failed"/>,
    /// and nothing throws.
    /// </para>
    /// <para>
    /// Calls on one instance from several threads run one at a time (the native instance holds a
    /// lock), and <see cref="Dispose()"/> may race them: a call then gives either its usual result
    /// or the disposed one. A borrowed pointer or span is still only valid until the next
    /// <c>Load</c>, <see cref="ToPCM"/> or <see cref="Dispose()"/> from any thread, so a program
    /// that shares an instance must order those calls after its use of the pointer. Separate
    /// instances share nothing.
    /// </para>
    /// </remarks>
    public unsafe class MP3ToPCM : IDisposable
    {
        // The native instance's handle: a number the native side looks up, never a pointer, so
        // zero or a disposed handle is harmless there. Each call holds a reference to it, so a
        // Dispose on another thread frees the native instance only after the calls in flight.
        private readonly InstanceHandle handle;

        /// <summary>
        /// The most threads one conversion decodes on, for every instance in the process.
        /// </summary>
        /// <value>
        /// The count in effect: the last value set other than 0, else the environment variable
        /// <c>SONFOLD_THREADS</c> (a number from 1, read once), else the count of cores. Setting 1
        /// decodes on the calling thread alone; setting 0 goes back to the default. Values above
        /// 256 count as 256, values below 0 as 0.
        /// </value>
        /// <remarks>
        /// A long MPEG Layer-3 payload (from 128 KiB) is cut at frame boundaries and its pieces
        /// are decoded at once, with exactly the bytes one thread gives; a stream that cannot be
        /// cut safely is decoded on one thread. The threads come from one native pool, shared by
        /// all conversions, started when first needed and never more than one fewer than this
        /// count and than the cores; after the count goes down, the threads beyond it end when
        /// they next go idle, and all end when the process exits. A conversion already running
        /// keeps its count.
        /// </remarks>
        public static int Threads
        {
            get => NativeMethods.GetThreads();
            set => NativeMethods.SetThreads(value);
        }

        /// <summary>The sample data: <see cref="GetWaveSize"/> bytes (PCM after a conversion).</summary>
        /// <returns>A borrowed pointer, valid until the next Load, ToPCM or Dispose; <see langword="null"/> when there is no sample data.</returns>
        public sbyte* GetWaveData()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetWaveData(lease.Handle);
        }

        /// <summary>The extension block. Every load and conversion leaves none.</summary>
        /// <returns>A borrowed pointer, valid until the next Load, ToPCM or Dispose; <see langword="null"/> when there is none.</returns>
        public byte* GetExtData()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetExtData(lease.Handle);
        }

        /// <summary>
        /// The image of the whole WAVE file, <see cref="GetFileSize"/> bytes: the loaded input, or
        /// the PCM WAVE image after a conversion.
        /// </summary>
        /// <returns>A borrowed pointer, valid until the next Load, ToPCM or Dispose; <see langword="null"/> when there is no image.</returns>
        public byte* GetFileData()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetFileData(lease.Handle);
        }

        /// <summary>The sound's own format block, <see cref="GetFormatSize"/> bytes long (at least the 18 bytes of the struct when present).</summary>
        /// <returns>A borrowed pointer, valid until the next Load, ToPCM or Dispose; <see langword="null"/> when there is no format.</returns>
        public WAVEFORMATEX* GetFormatData()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetFormatData(lease.Handle);
        }

        /// <summary>The length of the file image that <see cref="GetFileData"/> points to.</summary>
        /// <returns>Bytes in the image; negative after a file whose length did not fit; 0 when there is none.</returns>
        public int GetFileSize()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetFileSize(lease.Handle);
        }

        /// <summary>The length of the format block.</summary>
        /// <returns>The "fmt " chunk length after a load, 16 after a conversion, 0 when there is no sound.</returns>
        public int GetFormatSize()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetFormatSize(lease.Handle);
        }

        /// <summary>The extension size, which this library reports as the format block's length.</summary>
        /// <returns>The same value as <see cref="GetFormatSize"/>.</returns>
        public int GetExtSize()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetExtSize(lease.Handle);
        }

        /// <summary>The display name of the format tag as a NUL-terminated UTF-8 string.</summary>
        /// <returns>
        /// A borrowed pointer ("PCM", "MPEG Layer-3" or an empty string), valid until the next Load,
        /// ToPCM or Dispose; <see langword="null"/> after Dispose.
        /// </returns>
        public sbyte* GetFormatTagName()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetFormatTagName(lease.Handle);
        }

        /// <summary>The sample count of the input's "fact" chunk.</summary>
        /// <returns>The count; 0 without a "fact" chunk and after a conversion.</returns>
        public uint GetAllSamples()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetAllSamples(lease.Handle);
        }

        /// <summary>The length of the sample data that <see cref="GetWaveData"/> points to.</summary>
        /// <returns>Bytes of sample data.</returns>
        public int GetWaveSize()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetWaveSize(lease.Handle);
        }

        /// <summary>
        /// Of the <see cref="GetWaveSize"/> bytes of sample data, those the input really held. A
        /// "data" chunk that declares more than the file holds loads with a zero-filled tail, and
        /// this count tells the two apart.
        /// </summary>
        /// <returns>
        /// Bytes read from the input; less than <see cref="GetWaveSize"/> for a truncated file, equal
        /// to it for a whole one and after a conversion, 0 when there is no sound.
        /// </returns>
        public int GetWaveBytesPresent()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetWaveBytesPresent(lease.Handle);
        }

        /// <summary>The play time of the samples, from the format block's average byte rate.</summary>
        /// <returns>Milliseconds.</returns>
        public uint GetMilliTime()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetMilliTime(lease.Handle);
        }

        /// <summary>Bits per channel value, from the instance's format copy (written by every successful load and every ToPCM).</summary>
        /// <returns>The bit depth; 16 for converted PCM, 0 for MPEG Layer-3 or a fresh instance.</returns>
        public ushort GetBitsPerSample()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetBitsPerSample(lease.Handle);
        }

        /// <summary>Bytes per block, from the instance's format copy.</summary>
        /// <returns>The block alignment.</returns>
        public ushort GetBlockAlign()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetBlockAlign(lease.Handle);
        }

        /// <summary>The format tag, from the instance's format copy.</summary>
        /// <returns>1 for PCM, 0x55 for MPEG Layer-3, 0 on a fresh instance.</returns>
        public ushort GetFormatTag()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetFormatTag(lease.Handle);
        }

        /// <summary>The channel count, from the instance's format copy.</summary>
        /// <returns>The channel count.</returns>
        public ushort GetChannels()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetChannels(lease.Handle);
        }

        /// <summary>The average data rate, from the instance's format copy.</summary>
        /// <returns>Bytes per second.</returns>
        public uint GetAvgBytesPerSec()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetAvgBytesPerSec(lease.Handle);
        }

        /// <summary>The sample rate, from the instance's format copy.</summary>
        /// <returns>Samples per second.</returns>
        public uint GetSamplesPerSec()
        {
            using var lease = new Lease(handle);
            return NativeMethods.GetSamplesPerSec(lease.Handle);
        }

        /// <summary>Whether the instance's format copy says PCM.</summary>
        /// <returns><see langword="true"/> when <see cref="GetFormatTag"/> is 1.</returns>
        public bool IsFormatTagPCM()
        {
            using var lease = new Lease(handle);
            return NativeMethods.IsFormatTagPCM(lease.Handle);
        }

        /// <summary>Whether the instance's format copy says MPEG Layer-3.</summary>
        /// <returns><see langword="true"/> when <see cref="GetFormatTag"/> is 0x55.</returns>
        public bool IsFormatTagMP3()
        {
            using var lease = new Lease(handle);
            return NativeMethods.IsFormatTagMP3(lease.Handle);
        }

        /// <summary>
        /// Converts the loaded MPEG Layer-3 sound to 16-bit PCM in place; a PCM sound is left as it
        /// is. Invalidates every pointer, span and string handed out before.
        /// </summary>
        /// <returns><see cref="MP3ToPCMError.Success"/>, or the reason the conversion failed.</returns>
        public MP3ToPCMError ToPCM()
        {
            using var lease = new Lease(handle);
            return (MP3ToPCMError)NativeMethods.ToPCM(lease.Handle);
        }

        /// <summary>Loads the WAVE file at a path, without converting it.</summary>
        /// <param name="szFileName">The path as a NUL-terminated byte string (UTF-8), or <see langword="null"/>.</param>
        /// <returns><see cref="MP3ToPCMError.Success"/>, or why the file could not be loaded (<see cref="MP3ToPCMError.FileOpenError"/> for a null or missing path).</returns>
        public MP3ToPCMError Load(sbyte* szFileName)
        {
            using var lease = new Lease(handle);
            return (MP3ToPCMError)NativeMethods.LoadFile(lease.Handle, szFileName);
        }

        /// <summary>Loads the WAVE file at a path and, when asked, converts it to PCM.</summary>
        /// <param name="szFileName">The path as a NUL-terminated byte string (UTF-8), or <see langword="null"/>.</param>
        /// <param name="bToPCM"><see langword="true"/> to convert an MPEG Layer-3 sound to PCM after loading it.</param>
        /// <returns><see cref="MP3ToPCMError.Success"/>, or why the load or the conversion failed.</returns>
        public MP3ToPCMError Load(sbyte* szFileName, bool bToPCM)
        {
            using var lease = new Lease(handle);
            return (MP3ToPCMError)NativeMethods.LoadFileEx(lease.Handle, szFileName, bToPCM);
        }

        /// <summary>Loads a whole WAVE file image from memory, without converting it. The bytes are copied.</summary>
        /// <param name="buffer">The first byte of the image; may be freed or changed once the call returns.</param>
        /// <param name="size">The image's length in bytes.</param>
        /// <returns><see cref="MP3ToPCMError.Success"/>, or why the image could not be loaded.</returns>
        public MP3ToPCMError Load(byte* buffer, int size)
        {
            using var lease = new Lease(handle);
            return (MP3ToPCMError)NativeMethods.LoadMemory(lease.Handle, buffer, size);
        }

        /// <summary>Loads a whole WAVE file image from memory and, when asked, converts it to PCM. The bytes are copied.</summary>
        /// <param name="buffer">The first byte of the image; may be freed or changed once the call returns.</param>
        /// <param name="size">The image's length in bytes.</param>
        /// <param name="bToPCM"><see langword="true"/> to convert an MPEG Layer-3 sound to PCM after loading it.</param>
        /// <returns><see cref="MP3ToPCMError.Success"/>, or why the load or the conversion failed.</returns>
        public MP3ToPCMError Load(byte* buffer, int size, bool bToPCM)
        {
            using var lease = new Lease(handle);
            return (MP3ToPCMError)NativeMethods.LoadMemoryEx(lease.Handle, buffer, size, bToPCM);
        }

        /// <summary>Creates an empty instance: no sound, every format query 0.</summary>
        /// <exception cref="OutOfMemoryException">The native library could not allocate an instance.</exception>
        /// <exception cref="DllNotFoundException">The native library libsonfold could not be found.</exception>
        public MP3ToPCM()
        {
            handle = new InstanceHandle(NativeMethods.Create());
            if (handle.IsInvalid)
            {
                throw new OutOfMemoryException("The native sonfold library could not create an instance.");
            }
        }

        /// <summary>
        /// Frees the native instance and every block it handed out. Pointers and spans obtained
        /// before are then invalid. A second call does nothing.
        /// </summary>
        public void Dispose()
        {
            Dispose(true);
            GC.SuppressFinalize(this);
        }

        /// <summary>
        /// Closes the handle, after which the instance answers as an empty, disposed one; the native
        /// instance is freed when the last call in flight on another thread ends. Safe to call
        /// from several threads at once. Derived classes that own more resources override this
        /// and call the base implementation.
        /// </summary>
        /// <param name="disposing">
        /// <see langword="true"/> when called from <see cref="Dispose()"/>; <see langword="false"/> when
        /// a derived class calls it from a finalizer of its own (this class has none).
        /// </param>
        protected virtual void Dispose(bool disposing)
        {
            handle.Dispose();
        }

        /// <summary>Loads the WAVE file at a path and, when asked, converts it to PCM.</summary>
        /// <param name="path">The file's path; it is handed to the native library as NUL-terminated UTF-8.</param>
        /// <param name="toPcm"><see langword="true"/> to convert an MPEG Layer-3 sound to PCM after loading it.</param>
        /// <returns>
        /// <see cref="MP3ToPCMError.Success"/>, or why the load or the conversion failed;
        /// <see cref="MP3ToPCMError.FileOpenError"/> for a missing file, a path holding a NUL character, or
        /// one that is not valid UTF-16 (a lone surrogate) and so has no UTF-8 form.
        /// </returns>
        /// <exception cref="ArgumentNullException"><paramref name="path"/> is <see langword="null"/>.</exception>
        public MP3ToPCMError Load(string path, bool toPcm = false)
        {
            if (path == null)
            {
                throw new ArgumentNullException(nameof(path));
            }
            // A path with a NUL in it names no file; the native side is given no path at all, so
            // it still resets the instance and reports the open failure itself.
            // So does a path that is not valid UTF-16 (a lone surrogate): replacing the character
            // would name another file.
            byte[]? bytes = path.IndexOf('\0') >= 0 ? null : StrictUtf8Path(path);
            if (bytes == null)
            {
                return Load((sbyte*)null, toPcm);
            }
            fixed (byte* p = bytes)
            {
                return Load((sbyte*)p, toPcm);
            }
        }

        /// <summary>Loads a whole WAVE file image from memory and, when asked, converts it to PCM. The bytes are copied.</summary>
        /// <param name="data">The image; the caller may change or drop it once the call returns.</param>
        /// <param name="toPcm"><see langword="true"/> to convert an MPEG Layer-3 sound to PCM after loading it.</param>
        /// <returns><see cref="MP3ToPCMError.Success"/>, or why the load or the conversion failed.</returns>
        public MP3ToPCMError Load(ReadOnlySpan<byte> data, bool toPcm = false)
        {
            fixed (byte* p = data)
            {
                return Load(p, data.Length, toPcm);
            }
        }

        /// <summary>
        /// A read-only view of the sample data (<see cref="GetWaveData"/>, <see cref="GetWaveSize"/> bytes).
        /// </summary>
        /// <value>Borrowed native memory, valid until the next Load, ToPCM or Dispose; empty when there is no sample data.</value>
        public ReadOnlySpan<byte> WaveData => View(GetWaveData(), GetWaveSize());

        /// <summary>
        /// A read-only view of the whole WAVE file image (<see cref="GetFileData"/>, <see cref="GetFileSize"/> bytes):
        /// after a conversion, a complete PCM WAVE file ready to be written out.
        /// </summary>
        /// <value>Borrowed native memory, valid until the next Load, ToPCM or Dispose; empty when there is no image.</value>
        public ReadOnlySpan<byte> FileData => View(GetFileData(), GetFileSize());

        /// <summary>The display name of the format tag, such as "PCM" or "MPEG Layer-3".</summary>
        /// <value>A new string; empty for an unknown tag, a fresh instance or a disposed one.</value>
        public string FormatTagName => FromUtf8(GetFormatTagName());

        /// <summary>A short lower-case sentence that explains a result code.</summary>
        /// <param name="result">The result of a load or a conversion.</param>
        /// <returns>The native library's explanation, such as "the path cannot be opened for reading"; "unknown result code" for a value outside the enumeration.</returns>
        public static string GetResultMeaning(MP3ToPCMError result) =>
            FromUtf8(NativeMethods.ResultMeaning((int)result));

        private static readonly UTF8Encoding StrictUtf8 = new(encoderShouldEmitUTF8Identifier: false, throwOnInvalidBytes: true);

        // The path as NUL-terminated UTF-8, or null when it holds a character UTF-8 cannot encode.
        internal static byte[]? StrictUtf8Path(string path)
        {
            try
            {
                byte[] bytes = new byte[StrictUtf8.GetByteCount(path) + 1];
                StrictUtf8.GetBytes(path, 0, path.Length, bytes, 0);
                return bytes;
            }
            catch (EncoderFallbackException)
            {
                return null;
            }
        }

        // A NUL-terminated UTF-8 string of the native library as a string; empty for null.
        // (Marshal.PtrToStringUTF8 does the same, but .NET Standard 2.0 lacks it.)
        private static string FromUtf8(sbyte* text)
        {
            if (text == null)
            {
                return string.Empty;
            }
            int length = 0;
            while (text[length] != 0)
            {
                length++;
            }
            return Encoding.UTF8.GetString((byte*)text, length);
        }

        private static ReadOnlySpan<byte> View(void* p, int size) =>
            p == null || size <= 0 ? ReadOnlySpan<byte>.Empty : new ReadOnlySpan<byte>(p, size);
    }
}
