using Sonfold;

namespace Sonfold.PackageCheck
{
    /// <summary>The streaming reader against the in-memory image of the same file.</summary>
    internal static class StreamCheck
    {
        /// <summary>Null when reading the whole stream, and a seek into its middle, give the image's bytes.</summary>
        public static string? Compare(string path, byte[] image)
        {
            using var stream = new PcmWaveStream(path);
            if (stream.Length != image.Length)
            {
                return $"the stream is {stream.Length} bytes, the image {image.Length}";
            }
            var buffer = new byte[64 * 1024];
            long at = 0;
            int n;
            while ((n = stream.Read(buffer, 0, buffer.Length)) > 0)
            {
                string? fault = Differ(buffer, n, image, at);
                if (fault != null)
                {
                    return fault;
                }
                at += n;
            }
            if (at != image.Length)
            {
                return $"the stream gave {at} bytes, the image has {image.Length}";
            }

            // From a frame in the middle, and from an odd byte inside the header.
            foreach (long start in new[] { stream.HeaderLength + stream.TotalFrames / 2 * stream.BlockAlign, 7L })
            {
                stream.Position = start;
                n = stream.Read(buffer, 0, Math.Min(buffer.Length, 4608 * stream.BlockAlign));
                string? fault = Differ(buffer, n, image, start);
                if (fault != null)
                {
                    return "after a seek, " + fault;
                }
            }
            return null;
        }

        /// <summary>Null when ConvertAsync writes the image to a new file and then over it, leaving nothing else in the folder.</summary>
        public static string? Convert(string path, byte[] image)
        {
            string folder = Path.Combine(Path.GetTempPath(), "sonfold-package-check-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(folder);
            try
            {
                string output = Path.Combine(folder, "out.wav");
                for (int pass = 0; pass < 2; pass++)
                {
                    WaveConverter.ConvertAsync(path, output).GetAwaiter().GetResult();
                    byte[] written = File.ReadAllBytes(output);
                    string? fault = written.Length != image.Length ? $"{written.Length} bytes, the image {image.Length}" : Differ(written, written.Length, image, 0);
                    if (fault != null)
                    {
                        return "ConvertAsync wrote " + fault;
                    }
                }
                string[] left = Directory.GetFileSystemEntries(folder);
                return left.Length == 1 ? null : $"ConvertAsync left {left.Length} files in its folder";
            }
            catch (Exception e)
            {
                return "ConvertAsync: " + e.GetType().Name + ": " + e.Message;
            }
            finally
            {
                Directory.Delete(folder, recursive: true);
            }
        }

        private static string? Differ(byte[] read, int count, byte[] image, long at)
        {
            for (int i = 0; i < count; i++)
            {
                if (at + i >= image.Length || read[i] != image[at + i])
                {
                    return $"the stream differs from the image at byte {at + i}";
                }
            }
            return null;
        }
    }
}
