using System.Runtime.InteropServices;

namespace Sonfold.Tests;

/// <summary>Where the resolver looks for the native library.</summary>
public class NativeLibraryLoaderTests
{
    private static string BuiltLibrary => Path.Combine(AppContext.BaseDirectory, "libsonfold.so");

    [Theory]
    [InlineData("runtimes/linux-x64/native")]
    [InlineData("")]
    public void LoadsFromThePackageLayoutOrBesideTheAssembly(string folder)
    {
        using var dir = new TempDirectory();
        dir.Write(Path.Combine(folder, "libsonfold.so"), File.ReadAllBytes(BuiltLibrary));

        IntPtr handle = NativeLibraryLoader.TryLoadFrom(dir.FullName);

        Assert.NotEqual(IntPtr.Zero, handle);
        Assert.True(NativeLibrary.TryGetExport(handle, "sonfold_create", out _));
        NativeLibrary.Free(handle);
    }

    [Fact]
    public void FolderWithoutTheLibraryLeavesItToTheDefaultSearch()
    {
        using var dir = new TempDirectory();
        dir.Write(Path.Combine("runtimes", "linux-x64", "native", "README"), [1, 2, 3]);
        dir.Write(Path.Combine("runtimes", "win-x64", "native", "libsonfold.so"), File.ReadAllBytes(BuiltLibrary));

        Assert.Equal(IntPtr.Zero, NativeLibraryLoader.TryLoadFrom(dir.FullName));
    }
}
