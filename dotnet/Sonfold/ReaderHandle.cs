using System;
using System.Buffers;
using System.IO;
using System.Runtime.InteropServices;

namespace Sonfold
{
    /// <summary>
    /// A native streaming reader, with what it reads from: the pinned block of a memory source or
    /// the managed stream that its callbacks read. Releasing it closes the reader first, then
    /// unpins the block or lets the stream go, so no callback can run after its source is gone.
    /// </summary>
    /// <remarks>
    /// Unlike <see cref="InstanceHandle"/> it is finalized: nothing borrows the reader's memory,
    /// so a reader that was never disposed is closed by the garbage collector.
    /// </remarks>
    internal sealed unsafe class ReaderHandle : SafeHandle
    {
        private MemoryHandle pin;
        private GCHandle source;

        private ReaderHandle()
            : base(IntPtr.Zero, ownsHandle: true)
        {
        }

        public override bool IsInvalid => handle == IntPtr.Zero;

        /// <summary>Opens a reader over the file at a path.</summary>
        public static ReaderHandle OpenFile(string path, out MP3ToPCMError result)
        {
            var reader = new ReaderHandle();
            // A path with a NUL, or one that is not valid UTF-16, names no file: the native side
            // gets no path and answers FileOpenError itself.
            byte[]? bytes = path.IndexOf('\0') >= 0 ? null : MP3ToPCM.StrictUtf8Path(path);
            nint raw = 0;
            fixed (byte* p = bytes)
            {
                result = (MP3ToPCMError)NativeMethods.ReaderOpenFile(p, &raw);
            }
            reader.Adopt(raw, result);
            return reader;
        }

        /// <summary>Opens a reader over a block of memory, pinned until the reader is released.</summary>
        public static ReaderHandle OpenMemory(ReadOnlyMemory<byte> data, out MP3ToPCMError result)
        {
            var reader = new ReaderHandle();
            reader.pin = data.Pin();
            nint raw = 0;
            result = (MP3ToPCMError)NativeMethods.ReaderOpenMemory((byte*)reader.pin.Pointer, (nuint)data.Length, &raw);
            reader.Adopt(raw, result);
            return reader;
        }

        /// <summary>Opens a reader whose callbacks read a managed stream, held until the reader is released.</summary>
        public static ReaderHandle OpenStream(StreamSource streamSource, out MP3ToPCMError result)
        {
            var reader = new ReaderHandle();
            reader.source = GCHandle.Alloc(streamSource);
            nint raw = 0;
            NativeMethods.SonfoldIo* io = streamSource.CanSeek ? StreamSource.SeekableIo : StreamSource.ForwardIo;
            result = (MP3ToPCMError)NativeMethods.ReaderOpenIo(io, GCHandle.ToIntPtr(reader.source), &raw);
            reader.Adopt(raw, result);
            return reader;
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.ReaderClose(handle);
            FreeSource();
            return true;
        }

        // Takes the native reader on success; on failure there is none, and the source is let go.
        private void Adopt(nint raw, MP3ToPCMError result)
        {
            if (result == MP3ToPCMError.Success && raw != 0)
            {
                SetHandle(raw);
                return;
            }
            if (raw != 0)
            {
                NativeMethods.ReaderClose(raw);
            }
            FreeSource();
            SetHandleAsInvalid();
            GC.SuppressFinalize(this);
        }

        private void FreeSource()
        {
            pin.Dispose();
            pin = default;
            if (source.IsAllocated)
            {
                source.Free();
            }
        }
    }

    /// <summary>
    /// The managed stream behind a reader's callbacks. The callbacks catch every exception (none
    /// may cross into native code), keep the first one for the caller and answer a failed read.
    /// </summary>
    internal sealed unsafe class StreamSource
    {
        private readonly Stream stream;
        private readonly long origin;

        public StreamSource(Stream stream)
        {
            this.stream = stream;
            CanSeek = stream.CanSeek;
            origin = CanSeek ? stream.Position : 0;
        }

        public bool CanSeek { get; }

        /// <summary>The exception a callback caught, if any, until <see cref="TakeFault"/>.</summary>
        public Exception? Fault { get; private set; }

        public Exception? TakeFault()
        {
            Exception? fault = Fault;
            Fault = null;
            return fault;
        }

        // The callbacks are static and their delegates live as long as the process, so native code
        // can hold their addresses; the source object comes back through the user pointer.
        private static readonly NativeMethods.IoRead ReadCallback = Read;
        private static readonly NativeMethods.IoSeek SeekCallback = Seek;
        private static readonly NativeMethods.IoSize SizeCallback = Size;

        /// <summary>The callback table of a seekable source (read, seek, size).</summary>
        internal static readonly NativeMethods.SonfoldIo* SeekableIo = Table(seekable: true);

        /// <summary>The callback table of a forward-only source (read alone).</summary>
        internal static readonly NativeMethods.SonfoldIo* ForwardIo = Table(seekable: false);

        private static NativeMethods.SonfoldIo* Table(bool seekable)
        {
            var io = (NativeMethods.SonfoldIo*)Marshal.AllocHGlobal(sizeof(NativeMethods.SonfoldIo));
            io->Read = Marshal.GetFunctionPointerForDelegate(ReadCallback);
            io->Seek = seekable ? Marshal.GetFunctionPointerForDelegate(SeekCallback) : 0;
            io->Size = seekable ? Marshal.GetFunctionPointerForDelegate(SizeCallback) : 0;
            return io;
        }

        private static StreamSource? From(nint user) =>
            user == 0 ? null : GCHandle.FromIntPtr(user).Target as StreamSource;

        private static long Read(nint user, byte* output, long bytes)
        {
            StreamSource? self = null;
            try
            {
                self = From(user);
                if (self == null || bytes < 0 || (output == null && bytes != 0))
                {
                    return -1;
                }
                int want = bytes > int.MaxValue ? int.MaxValue : (int)bytes;
#if NET
                return self.stream.Read(new Span<byte>(output, want));
#else
                return self.ReadArray(output, want);
#endif
            }
            catch (Exception e)
            {
                if (self != null && self.Fault == null)
                {
                    self.Fault = e;
                }
                return -1;
            }
        }

#if !NET
        private byte[]? scratch;

        // Streams before .NET Core 2.1 read into arrays only.
        private int ReadArray(byte* output, int want)
        {
            scratch ??= new byte[64 * 1024];
            int n = stream.Read(scratch, 0, Math.Min(want, scratch.Length));
            if (n > 0)
            {
                new ReadOnlySpan<byte>(scratch, 0, n).CopyTo(new Span<byte>(output, n));
            }
            return n;
        }
#endif

        private static int Seek(nint user, long offset)
        {
            StreamSource? self = null;
            try
            {
                self = From(user);
                if (self == null || offset < 0)
                {
                    return -1;
                }
                self.stream.Position = self.origin + offset;
                return 0;
            }
            catch (Exception e)
            {
                if (self != null && self.Fault == null)
                {
                    self.Fault = e;
                }
                return -1;
            }
        }

        private static long Size(nint user)
        {
            StreamSource? self = null;
            try
            {
                self = From(user);
                return self == null ? -1 : Math.Max(0, self.stream.Length - self.origin);
            }
            catch (Exception e)
            {
                if (self != null && self.Fault == null)
                {
                    self.Fault = e;
                }
                return -1;
            }
        }
    }
}
