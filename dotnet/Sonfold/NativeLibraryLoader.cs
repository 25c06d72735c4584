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
    internal static class NativeLibraryLoader
    {
        /// <summary>
        /// Installs the resolver for this assembly. Called once, from the static constructor of
        /// <see cref="NativeMethods"/>, because the runtime accepts one resolver per assembly.
        /// </summary>
        internal static void Register()
        {
            NativeLibrary.SetDllImportResolver(typeof(NativeLibraryLoader).Assembly, Resolve);
        }

        /// <summary>The runtime identifier folder name of this process, such as linux-x64.</summary>
        internal static string RuntimeFolder
        {
            get
            {
                string os = OperatingSystem.IsWindows() ? "win" : OperatingSystem.IsMacOS() ? "osx" : "linux";
                string arch = RuntimeInformation.ProcessArchitecture.ToString().ToLowerInvariant();
                return os + "-" + arch;
            }
        }

        /// <summary>
        /// The platform's file name for the library: libsonfold.so, libsonfold.dylib or
        /// libsonfold.dll. The Windows name keeps the prefix because sonfold.dll would be this
        /// assembly's own file, Sonfold.dll, on a file system that ignores case.
        /// </summary>
        internal static string FileName =>
            "lib" + NativeMethods.LibraryName
            + (OperatingSystem.IsWindows() ? ".dll" : OperatingSystem.IsMacOS() ? ".dylib" : ".so");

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
                if (File.Exists(candidate) && NativeLibrary.TryLoad(candidate, out IntPtr handle))
                {
                    return handle;
                }
            }
            return IntPtr.Zero;
        }

        private static IntPtr Resolve(string libraryName, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (libraryName != NativeMethods.LibraryName)
            {
                return IntPtr.Zero;
            }
            // Location is empty for single-file applications; the application folder stands in.
            string? directory = Path.GetDirectoryName(assembly.Location);
            if (string.IsNullOrEmpty(directory))
            {
                directory = AppContext.BaseDirectory;
            }
            IntPtr handle = TryLoadFrom(directory);
            if (handle == IntPtr.Zero)
            {
                // The runtime's default search, under the platform's file name (on Windows it
                // would look for sonfold.dll); zero leaves the name to that search unchanged.
                NativeLibrary.TryLoad(FileName, assembly, searchPath, out handle);
            }
            return handle;
        }
    }
}
