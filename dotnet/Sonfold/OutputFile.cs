using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Sonfold
{
    /// <summary>
    /// Where a conversion writes, by the command-line program's rules: a regular file is written
    /// to a temporary file in its folder and renamed into place by <see cref="Commit"/>, so a
    /// failure or a cancellation leaves the old file as it was and no temporary file behind; a
    /// symlink is followed and its target replaced that way; a device or FIFO is written
    /// directly; "-" is standard output.
    /// </summary>
    internal sealed class OutputFile : IDisposable
    {
        private const int MaxLinkHops = 40;
        private const int TempNameTries = 100;

        private readonly string? temporary;
        private readonly string? target;
        private bool committed;

        private OutputFile(Stream stream, string? temporary, string? target)
        {
            Stream = stream;
            this.temporary = temporary;
            this.target = target;
        }

        /// <summary>What to write the image to.</summary>
        public Stream Stream { get; }

        /// <summary>Opens the output that a path names (see the class summary).</summary>
        /// <exception cref="UnauthorizedAccessException">The file exists and may not be written, or its folder may not be.</exception>
        /// <exception cref="IOException">The path is a folder, a symlink loop, or its folder is missing.</exception>
        public static OutputFile Open(string path)
        {
            if (path == "-")
            {
                return new OutputFile(Console.OpenStandardOutput(), null, null);
            }
            // A device, FIFO or socket, through whatever links lead to it, is opened by the path
            // given, so that the system resolves /dev/stdout and /proc's links to open files,
            // which name no path.
            UnixFile.Status? given = UnixFile.Stat(path);
            if (given.HasValue && !given.Value.IsRegular && !given.Value.IsDirectory)
            {
                return new OutputFile(new FileStream(path, FileMode.Open, FileAccess.Write, FileShare.ReadWrite), null, null);
            }
            string resolved = FollowLinks(path);
            if (Directory.Exists(resolved))
            {
                throw new IOException(path + ": Is a directory");
            }
            bool exists = File.Exists(resolved);
            UnixFile.Status? old = exists ? UnixFile.Stat(resolved) : null;
            if (exists)
            {
                // A file the caller may not write is not replaced, even where the folder would
                // allow the rename: the open refuses it, without changing it.
                var existing = new FileStream(resolved, FileMode.Open, FileAccess.Write, FileShare.ReadWrite | FileShare.Delete);
                // A device or FIFO is written where it is. Where the type is not known, a stream
                // that cannot seek (a FIFO, a terminal) counts as one.
                if (old.HasValue ? !old.Value.IsRegular : !existing.CanSeek)
                {
                    return new OutputFile(existing, null, null);
                }
                existing.Dispose();
            }
            string folder = Path.GetDirectoryName(Path.GetFullPath(resolved)) ?? ".";
            for (int attempt = 0; ; attempt++)
            {
                string temporary = Path.Combine(folder, ".sonfold-" + ProcessId() + "-" + Guid.NewGuid().ToString("N").Substring(0, 12) + ".tmp");
                FileStream stream;
                try
                {
                    stream = new FileStream(temporary, FileMode.CreateNew, FileAccess.Write, FileShare.None, 1 << 16);
                }
                catch (IOException) when (attempt < TempNameTries && File.Exists(temporary))
                {
                    continue;
                }
                try
                {
                    if (exists)
                    {
                        UnixFile.KeepOwnerAndMode(temporary, resolved, old);
                    }
                }
                catch
                {
                    stream.Dispose();
                    File.Delete(temporary);
                    throw;
                }
                return new OutputFile(stream, temporary, resolved);
            }
        }

        /// <summary>Ends the output: flushes it and puts a temporary file in place.</summary>
        public void Commit()
        {
            if (temporary == null)
            {
                Stream.Flush();
                committed = true;
                return;
            }
            Stream.Dispose();  // flushes; a full disk fails here, before the rename
#if NET
            File.Move(temporary, target!, overwrite: true);
#else
            if (File.Exists(target))
            {
                File.Replace(temporary, target!, null);
            }
            else
            {
                File.Move(temporary, target!);
            }
#endif
            committed = true;
        }

        /// <summary>Closes the output; a temporary file that was not committed is removed.</summary>
        public void Dispose()
        {
            if (temporary == null)
            {
                // Standard output stays open for the process.
                if (Stream is FileStream)
                {
                    Stream.Dispose();
                }
                return;
            }
            if (!committed)
            {
                try
                {
                    Stream.Dispose();
                }
                catch (IOException)
                {
                    // The write that failed is already being reported.
                }
                File.Delete(temporary);
            }
        }

        // The path finally written when every symlink on the way is followed; it need not exist
        // (a dangling link names the file to create).
        private static string FollowLinks(string path)
        {
#if NET
            string current = path;
            for (int hops = 0; hops < MaxLinkHops; hops++)
            {
                string? link = new FileInfo(current).LinkTarget;
                if (link == null)
                {
                    return current;
                }
                current = Path.IsPathRooted(link) ? link : Path.Combine(Path.GetDirectoryName(current) ?? string.Empty, link);
            }
            throw new IOException(path + ": Too many levels of symbolic links");
#else
            return path;
#endif
        }

        private static int ProcessId()
        {
#if NET
            return Environment.ProcessId;
#else
            return System.Diagnostics.Process.GetCurrentProcess().Id;
#endif
        }
    }

    /// <summary>
    /// The file type and owner of a path on Linux, through the C library's statx (glibc 2.28 and
    /// later), which .NET does not expose; elsewhere nothing is known and every existing file
    /// counts as regular.
    /// </summary>
    internal static unsafe class UnixFile
    {
        internal readonly struct Status
        {
            public Status(uint mode, uint uid, uint gid)
            {
                Mode = mode;
                Uid = uid;
                Gid = gid;
            }

            public uint Mode { get; }
            public uint Uid { get; }
            public uint Gid { get; }
            public bool IsRegular => (Mode & 0xF000) == 0x8000;
            public bool IsDirectory => (Mode & 0xF000) == 0x4000;
        }

        private const string Libc = "libc.so.6";
        private const int AtFdCwd = -100;
        private const uint StatxTypeModeOwner = 0x1 | 0x2 | 0x8 | 0x10;

        [DllImport(Libc, EntryPoint = "statx", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int Statx(int dirfd, byte* path, int flags, uint mask, byte* buffer);

        [DllImport(Libc, EntryPoint = "chown", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int Chown(byte* path, uint uid, uint gid);

        [DllImport(Libc, EntryPoint = "chmod", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern int Chmod(byte* path, uint mode);

        [DllImport(Libc, EntryPoint = "geteuid", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        private static extern uint GetEuid();

        /// <summary>The type, mode and owner of a path (symlinks followed), or null when not known.</summary>
        public static Status? Stat(string path)
        {
            if (!RuntimeInformation.IsOSPlatform(OSPlatform.Linux))
            {
                return null;
            }
            byte[]? name = MP3ToPCM.StrictUtf8Path(path);
            if (name == null)
            {
                return null;
            }
            byte* buffer = stackalloc byte[256];
            try
            {
                fixed (byte* p = name)
                {
                    if (Statx(AtFdCwd, p, 0, StatxTypeModeOwner, buffer) != 0)
                    {
                        return null;
                    }
                }
            }
            catch (Exception e) when (e is DllNotFoundException || e is EntryPointNotFoundException)
            {
                return null;
            }
            // struct statx: stx_uid at byte 20, stx_gid at 24, stx_mode (16 bits) at 28.
            return new Status(*(ushort*)(buffer + 28), *(uint*)(buffer + 20), *(uint*)(buffer + 24));
        }

        /// <summary>
        /// Gives a new file the old one's owner (when the process may: as root) and then its mode, as
        /// a change of owner clears the set-user-ID bits that the mode restores.
        /// </summary>
        public static void KeepOwnerAndMode(string newFile, string oldFile, Status? old)
        {
            if (old.HasValue)
            {
                byte[]? name = MP3ToPCM.StrictUtf8Path(newFile);
                if (name == null)
                {
                    return;
                }
                fixed (byte* p = name)
                {
                    Status st = old.Value;
                    if (GetEuid() == 0 && (st.Uid != 0 || st.Gid != 0))
                    {
                        // Only a privileged user may give a file away; otherwise it stays the caller's.
                        _ = Chown(p, st.Uid, st.Gid);
                    }
                    _ = Chmod(p, st.Mode & 0xFFF);
                }
                return;
            }
#if NET
            if (!OperatingSystem.IsWindows())
            {
                File.SetUnixFileMode(newFile, File.GetUnixFileMode(oldFile));
            }
#endif
        }
    }
}
