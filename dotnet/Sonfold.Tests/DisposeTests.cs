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
    public void ClassHasNoFinalizer()
    {
        // Borrowed pointers must never be freed by the garbage collector behind a caller's back.
        MethodInfo? finalizer = typeof(MP3ToPCM).GetMethod("Finalize",
            BindingFlags.Instance | BindingFlags.NonPublic | BindingFlags.DeclaredOnly);
        Assert.Null(finalizer);
    }
}
