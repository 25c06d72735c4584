using System.Reflection;

namespace Sonfold.Tests;

public class DisposeTests
{
    private sealed class TrackingConverter : MP3ToPCM
    {
        public List<bool> Calls { get; } = new();

        // What a finalizer of a derived class would call.
        public void DisposeAsFinalizerWould() => Dispose(false);

        protected override void Dispose(bool disposing)
        {
            Calls.Add(disposing);
            base.Dispose(disposing);
        }
    }

    private static unsafe void AssertDisposedBehaviour(MP3ToPCM m)
    {
        Assert.Equal(State.Empty, State.Of(m));
        Assert.True(m.GetFormatTagName() == null);
        Assert.Equal("", m.FormatTagName);
        Assert.True(m.WaveData.IsEmpty);
        Assert.True(m.FileData.IsEmpty);

        string path = Fixtures.Path("mpeg1_mono_cbr.wav");
        byte[] bytes = Fixtures.Bytes("mpeg1_mono_cbr.wav");
        Assert.Equal(MP3ToPCMError.Failed, m.ToPCM());
        Assert.Equal(MP3ToPCMError.Failed, m.Load(path));
        Assert.Equal(MP3ToPCMError.Failed, m.Load(path, toPcm: true));
        Assert.Equal(MP3ToPCMError.Failed, m.Load(bytes));
        Assert.Equal(MP3ToPCMError.Failed, m.Load(bytes, toPcm: true));
        fixed (byte* p = bytes)
        {
            Assert.Equal(MP3ToPCMError.Failed, m.Load(p, bytes.Length));
            Assert.Equal(MP3ToPCMError.Failed, m.Load(p, bytes.Length, true));
        }
        fixed (byte* p = System.Text.Encoding.UTF8.GetBytes(path + "\0"))
        {
            Assert.Equal(MP3ToPCMError.Failed, m.Load((sbyte*)p));
            Assert.Equal(MP3ToPCMError.Failed, m.Load((sbyte*)p, true));
        }
        // Nothing a disposed instance was asked brought it back.
        Assert.Equal(State.Empty, State.Of(m));
    }

    [Theory]
    [InlineData(false)]
    [InlineData(true)]
    public void DisposedInstanceAnswersEmptyAndRefusesWork(bool converted)
    {
        var m = new MP3ToPCM();
        Assert.Equal(MP3ToPCMError.Success, m.Load(Fixtures.Path("mpeg1_stereo_cbr_fact.wav"), converted));

        m.Dispose();
        AssertDisposedBehaviour(m);

        m.Dispose();
        AssertDisposedBehaviour(m);
    }

    [Fact]
    public void DerivedClassSeesDisposeWithTrue()
    {
        var m = new TrackingConverter();
        using (m)
        {
            Assert.Equal(MP3ToPCMError.Success, m.Load(Fixtures.Path("mpeg1_mono_cbr.wav"), toPcm: true));
        }

        Assert.Equal(new[] { true }, m.Calls);
        AssertDisposedBehaviour(m);

        m.Dispose();
        Assert.Equal(new[] { true, true }, m.Calls);
    }

    [Fact]
    public void DerivedFinalizerPathAlsoFreesTheInstance()
    {
        var m = new TrackingConverter();
        Assert.Equal(MP3ToPCMError.Success, m.Load(Fixtures.Path("mpeg1_mono_cbr.wav")));

        m.DisposeAsFinalizerWould();

        Assert.Equal(new[] { false }, m.Calls);
        AssertDisposedBehaviour(m);
    }

    [Fact]
    public void DisposeRacesConversionsOnOtherThreads()
    {
        byte[] bytes = Fixtures.Bytes("mpeg2_mono_vbr.wav");
        int convertedBytes;
        using (var reference = new MP3ToPCM())
        {
            Assert.Equal(MP3ToPCMError.Success, reference.Load(bytes, toPcm: true));
            convertedBytes = reference.GetFileSize();
        }

        const int Workers = 4;
        int wrong = 0;
        for (int round = 0; round < 40; ++round)
        {
            var m = new MP3ToPCM();
            bool disposed = false;
            using var start = new Barrier(Workers + 1);
            Thread[] workers = Enumerable.Range(0, Workers).Select(_ => new Thread(() =>
            {
                start.SignalAndWait();
                for (int i = 0; i < 12; ++i)
                {
                    // A call that began before Dispose returned may still succeed; later ones fail.
                    bool after = Volatile.Read(ref disposed);
                    MP3ToPCMError result = i % 2 == 0 ? m.Load(bytes, toPcm: true) : m.ToPCM();
                    int size = m.GetFileSize();
                    bool valid = result == MP3ToPCMError.Success && !after;
                    bool refused = result == MP3ToPCMError.Failed;
                    if (!(valid || refused) || (size != convertedBytes && size != 0))
                    {
                        Interlocked.Increment(ref wrong);
                    }
                }
            })).ToArray();
            foreach (Thread worker in workers)
            {
                worker.Start();
            }
            start.SignalAndWait();
            Thread.SpinWait(round * 2000);
            m.Dispose();
            Volatile.Write(ref disposed, true);
            foreach (Thread worker in workers)
            {
                worker.Join();
            }
            AssertDisposedBehaviour(m);
        }
        Assert.Equal(0, wrong);
    }

    [Fact]
    public void ClassHasNoFinalizer()
    {
        // Borrowed pointers must never be freed by the garbage collector behind a caller's back.
        MethodInfo? finalizer = typeof(MP3ToPCM).GetMethod("Finalize",
            BindingFlags.Instance | BindingFlags.NonPublic | BindingFlags.DeclaredOnly);
        Assert.Null(finalizer);
    }
}
