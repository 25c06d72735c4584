using BenchmarkDotNet.Running;

namespace Sonfold.Benchmarks;

/// <summary>
/// Runs the benchmarks; arguments go to BenchmarkDotNet (for example --filter), except
/// stream-copy and stream-read, which print the stream's figures (<see cref="StreamFigures"/>).
/// </summary>
public static class Program
{
    public static int Main(string[] args)
    {
        if (args.Length > 0 && args[0].StartsWith("stream-", StringComparison.Ordinal))
        {
            return StreamFigures.Run(args);
        }
        BenchmarkSwitcher.FromAssembly(typeof(Program).Assembly).Run(args);
        return 0;
    }
}
