namespace Sonfold.Benchmarks;

/// <summary>Where the inputs that bench/make_inputs.sh makes are found.</summary>
internal static class Inputs
{
    /// <summary>
    /// SONFOLD_BENCH_INPUTS when set, else the first bench/out found above this program's folder.
    /// </summary>
    internal static string Folder()
    {
        string? fromEnvironment = Environment.GetEnvironmentVariable("SONFOLD_BENCH_INPUTS");
        if (!string.IsNullOrEmpty(fromEnvironment))
        {
            return fromEnvironment;
        }
        for (DirectoryInfo? d = new DirectoryInfo(AppContext.BaseDirectory); d != null; d = d.Parent)
        {
            string candidate = Path.Combine(d.FullName, "bench", "out");
            if (File.Exists(Path.Combine(candidate, "cbr_60s.wav")))
            {
                return candidate;
            }
        }
        throw new DirectoryNotFoundException("No bench/out with inputs: run bench/make_inputs.sh, or set SONFOLD_BENCH_INPUTS.");
    }

    /// <summary>The PCM WAVE of the same length as an MP3 input.</summary>
    internal static string PcmTwin(string input) => input switch
    {
        "sfx_0.5s" => "pcm_0.5s",
        "cbr_600s" => "pcm_600s",
        _ => "pcm_60s",
    };
}
