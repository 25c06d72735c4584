namespace Sonfold.Tests;

/// <summary>A folder of its own under the system's temporary folder, deleted on dispose.</summary>
internal sealed class TempDirectory : IDisposable
{
    private readonly string root = System.IO.Path.Combine(System.IO.Path.GetTempPath(),
        "sonfold-tests-" + Guid.NewGuid().ToString("N"));

    public TempDirectory()
    {
        Directory.CreateDirectory(root);
    }

    public string FullName => root;

    /// <summary>Writes bytes to a file at a path relative to this folder, making its folders.</summary>
    public string Write(string relativePath, byte[] bytes)
    {
        string path = System.IO.Path.Combine(root, relativePath);
        Directory.CreateDirectory(System.IO.Path.GetDirectoryName(path)!);
        File.WriteAllBytes(path, bytes);
        return path;
    }

    public void Dispose()
    {
        try
        {
            Directory.Delete(root, recursive: true);
        }
        catch (IOException)
        {
        }
    }
}
