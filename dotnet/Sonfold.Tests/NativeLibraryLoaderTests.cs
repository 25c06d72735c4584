using System.Runtime.InteropServices;

namespace Sonfold.Tests;

#if !SONFOLD_NETSTANDARD
// The netstandard2.0 build has no resolver: it loads ahead only on Windows, and elsewhere
// leaves the search to the runtime.

/// <summary>Where the resolver looks for the native library.</summary>
public class NativeLibraryLoaderTests
{
    private static string BuiltLibrary => Path.Combine(AppContext.BaseDirectory, NativeLibraryLoader.FileName);

    [Theory]
    [InlineData(true)]
    [InlineData(false)]
    public void LoadsFromThePackageLayoutOrBesideTheAssembly(bool packageLayout)
    {
        using var dir = new TempDirectory();
        string folder = packageLayout ? Path.Combine("runtimes", NativeLibraryLoader.RuntimeFolder, "native") : "";
        dir.Write(Path.Combine(folder, NativeLibraryLoader.FileName), File.ReadAllBytes(BuiltLibrary));

        IntPtr handle = NativeLibraryLoader.TryLoadFrom(dir.FullName);

        Assert.NotEqual(IntPtr.Zero, handle);
        Assert.True(NativeLibrary.TryGetExport(handle, "sonfold_create", out _));
        NativeLibrary.Free(handle);
    }

    [Fact]
    public void FolderWithoutTheLibraryLeavesItToTheDefaultSearch()
    {
        using var dir = new TempDirectory();
        dir.Write(Path.Combine("runtimes", NativeLibraryLoader.RuntimeFolder, "native", "README"), [1, 2, 3]);
        dir.Write(Path.Combine("runtimes", "other-rid", "native", NativeLibraryLoader.FileName), File.ReadAllBytes(BuiltLibrary));

        Assert.Equal(IntPtr.Zero, NativeLibraryLoader.TryLoadFrom(dir.FullName));
    }
}
#endif
