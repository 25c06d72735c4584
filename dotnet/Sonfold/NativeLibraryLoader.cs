using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Sonfold
{
    /// <summary>
    /// Finds the native library the way a NuGet consumer expects: the package's
    /// runtimes/&lt;rid&gt;/native folder next to this assembly, then this assembly's own folder,
    /// then the runtime's default search (deps.json native assets, LD_LIBRARY_PATH and the like).
    /// </summary>
    /// <remarks>
    /// On .NET 8 and later a resolver maps the import name to that file. .NET Standard 2.0 has no
    /// resolver: there, on Windows, the file for the process's architecture is loaded by its full
    /// path before the first call, and the import, named like the file, binds to the module
    /// already loaded. Elsewhere the runtime's own search finds it (Mono through the dllmap in
    /// Sonfold.dll.config, .NET through deps.json, Unity through its plugin settings).
    /// </remarks>
    internal static class NativeLibraryLoader
    {
        /// <summary>The library's file name without its extension, on every system.</summary>
        private const string BaseName = "libsonfold";

        /// <summary>
        /// Prepares the loading of the library. Called once, from the static constructor of
        /// <see cref="NativeMethods"/>, which runs before its first call (and because .NET accepts
        /// one resolver per assembly).
        /// </summary>
        internal static void Register()
        {
#if NET
            NativeLibrary.SetDllImportResolver(typeof(NativeLibraryLoader).Assembly, Resolve);
#else
            if (IsWindows)
            {
                LoadAhead();
            }
#endif
        }

        private static bool IsWindows => RuntimeInformation.IsOSPlatform(OSPlatform.Windows);

        private static bool IsMacOS => RuntimeInformation.IsOSPlatform(OSPlatform.OSX);

        /// <summary>The runtime identifier folder name of this process, such as linux-x64, win-x86 or linux-musl-x64.</summary>
        internal static string RuntimeFolder
        {
            get
            {
                string os = IsWindows ? "win" : IsMacOS ? "osx" : "linux";
                string arch = RuntimeInformation.ProcessArchitecture.ToString().ToLowerInvariant();
#if NET
                return RuntimeFolderFor(os + "-" + arch, RuntimeInformation.RuntimeIdentifier);
#else
                return os + "-" + arch;
#endif
            }
        }

        /// <summary>
        /// The package's folder for a process: its OS and architecture's, but linux-musl-&lt;arch&gt; on
        /// a musl runtime (identifier linux-musl-*, or alpine* for Alpine's own .NET), whose library
        /// needs musl's C library rather than glibc.
        /// </summary>
        /// <param name="folder">The OS and architecture's folder, such as linux-x64.</param>
        /// <param name="runtimeIdentifier">The runtime's own identifier.</param>
        internal static string RuntimeFolderFor(string folder, string runtimeIdentifier)
        {
            bool musl = runtimeIdentifier.StartsWith("linux-musl-", StringComparison.Ordinal)
                || runtimeIdentifier.StartsWith("alpine", StringComparison.Ordinal);
            return musl && folder.StartsWith("linux-", StringComparison.Ordinal)
                ? "linux-musl-" + folder.Substring("linux-".Length)
                : folder;
        }

        /// <summary>
        /// The platform's file name for the library: libsonfold.so, libsonfold.dylib or
        /// libsonfold.dll. The Windows name keeps the prefix because sonfold.dll would be this
        /// assembly's own file, Sonfold.dll, on a file system that ignores case.
        /// </summary>
        internal static string FileName => BaseName + (IsWindows ? ".dll" : IsMacOS ? ".dylib" : ".so");

        /// <summary>
        /// Loads the library from <paramref name="directory"/>/runtimes/&lt;rid&gt;/native, else from
        /// <paramref name="directory"/> itself.
        /// </summary>
        /// <param name="directory">The folder to probe.</param>
        /// <returns>The loaded library's handle, or zero when neither place holds a loadable copy.</returns>
        internal static IntPtr TryLoadFrom(string directory)
        {
            string[] candidates =
            {
                Path.Combine(directory, "runtimes", RuntimeFolder, "native", FileName),
                Path.Combine(directory, FileName),
            };
            foreach (string candidate in candidates)
            {
                if (File.Exists(candidate))
                {
                    IntPtr handle = LoadPath(candidate);
                    if (handle != IntPtr.Zero)
                    {
                        return handle;
                    }
                }
            }
            return IntPtr.Zero;
        }

        /// <summary>
        /// The folders to probe: this assembly's own, then the application's when it differs (a
        /// shadow copy, or a single-file application whose assemblies have no location).
        /// </summary>
        private static string[] Directories(Assembly assembly)
        {
            // .NET Framework's GetDirectoryName throws on the empty location of an assembly
            // loaded from bytes, where .NET's gives null.
            string location = assembly.Location;
            string? own = string.IsNullOrEmpty(location) ? null : Path.GetDirectoryName(location);
            string application = AppContext.BaseDirectory;
            if (own == null || own.Length == 0)
            {
                return new[] { application };
            }
            string trimmed = application.TrimEnd(Path.DirectorySeparatorChar, Path.AltDirectorySeparatorChar);
            return string.Equals(own, trimmed, StringComparison.OrdinalIgnoreCase) ? new[] { own } : new[] { own, application };
        }

        private static IntPtr LoadFromDirectories(Assembly assembly)
        {
            foreach (string directory in Directories(assembly))
            {
                IntPtr handle = TryLoadFrom(directory);
                if (handle != IntPtr.Zero)
                {
                    return handle;
                }
            }
            return IntPtr.Zero;
        }

#if NET
        private static IntPtr LoadPath(string path) => NativeLibrary.TryLoad(path, out IntPtr handle) ? handle : IntPtr.Zero;

        private static IntPtr Resolve(string libraryName, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (libraryName != NativeMethods.LibraryName)
            {
                return IntPtr.Zero;
            }
            IntPtr handle = LoadFromDirectories(assembly);
            if (handle == IntPtr.Zero)
            {
                // The runtime's default search, under the platform's file name (on Windows it
                // would look for sonfold.dll); zero leaves the name to that search unchanged.
                NativeLibrary.TryLoad(FileName, assembly, searchPath, out handle);
            }
            return handle;
        }
#else
        // Only called on Windows. A failure is left to the import, whose own search then gives
        // the DllNotFoundException or BadImageFormatException a caller expects.
        private static IntPtr LoadPath(string path) => LoadLibraryW(path);

        // The module stays loaded for the life of the process, as an imported library would. This
        // runs in a static constructor, where an exception would make every later call fail, so
        // a path that cannot be formed or read (a partial-trust domain, an odd folder name)
        // leaves the library to the import's own search.
        private static void LoadAhead()
        {
            try
            {
                LoadFromDirectories(typeof(NativeLibraryLoader).Assembly);
            }
            catch (Exception e) when (e is ArgumentException || e is IOException || e is NotSupportedException
                || e is UnauthorizedAccessException || e is System.Security.SecurityException)
            {
            }
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, ExactSpelling = true)]
        private static extern IntPtr LoadLibraryW(string path);
#endif
    }
}
