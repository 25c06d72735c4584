#if SONFOLD_NAUDIO_CHECK
using NAudio.Wave;
using NAudio.Wave.SampleProviders;
using Sonfold.NAudio;

namespace Sonfold.PackageCheck
{
    /// <summary>A user's NAudio pipeline over the Sonfold.NAudio adapter: read, resample, write.</summary>
    internal static class NAudioChain
    {
        private const int OutputRate = 16000;

        /// <summary>Null when the chain runs and its output has the length and rate it should, and an exact seek gives the image's samples.</summary>
        public static string? Check(string path)
        {
            string output = Path.Combine(Path.GetTempPath(), "sonfold-package-check-" + Environment.ProcessId + ".wav");
            try
            {
                TimeSpan duration;
                using (var reader = new SonfoldWaveStream(path))
                {
                    duration = reader.TotalTime;
                    var resampled = new WdlResamplingSampleProvider(reader.ToSampleProvider(), OutputRate);
                    WaveFileWriter.CreateWaveFile16(output, resampled);
                }
                using (var written = new WaveFileReader(output))
                {
                    long expected = (long)(duration.TotalSeconds * OutputRate);
                    if (written.WaveFormat.SampleRate != OutputRate || Math.Abs(written.SampleCount - expected) > 64)
                    {
                        return $"the resampled file has {written.SampleCount} frames at {written.WaveFormat.SampleRate} Hz, expected about {expected} at {OutputRate}";
                    }
                }
                return SeekCheck(path);
            }
            catch (Exception e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
            finally
            {
                File.Delete(output);
            }
        }

        // Setting CurrentTime and reading gives the image's samples from that frame on.
        private static string? SeekCheck(string path)
        {
            using var converter = new MP3ToPCM();
            converter.Load(path, toPcm: true);
            byte[] samples = converter.WaveData.ToArray();
            using var reader = new SonfoldWaveStream(path);
            reader.CurrentTime = TimeSpan.FromTicks(reader.TotalTime.Ticks / 3);
            long start = reader.Position;
            var buffer = new byte[4608 * reader.WaveFormat.BlockAlign];
            int n = reader.Read(buffer, 0, buffer.Length);
            if (n == 0 || !buffer.AsSpan(0, n).SequenceEqual(samples.AsSpan((int)start, n)))
            {
                return $"after setting CurrentTime to {reader.CurrentTime}, the samples differ from the image's";
            }
            return null;
        }
    }
}
#endif
