using BenchmarkDotNet.Running;

namespace Sonfold.Benchmarks;

/// <summary>Runs the benchmarks; arguments go to BenchmarkDotNet (for example --filter).</summary>
public static class Program
{
    public static void Main(string[] args) =>
        BenchmarkSwitcher.FromAssembly(typeof(Program).Assembly).Run(args);
}
