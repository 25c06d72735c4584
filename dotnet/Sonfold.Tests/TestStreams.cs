namespace Sonfold.Tests;

/// <summary>A read-only view of a byte array that can hide its seeking, fail after a point and record its disposal.</summary>
internal sealed class TestSourceStream : Stream
{
    private readonly byte[] data;
    private readonly bool seekable;
    private long position;

    public TestSourceStream(byte[] data, bool seekable = true, long failAt = long.MaxValue)
    {
        this.data = data;
        this.seekable = seekable;
        FailAt = failAt;
    }

    /// <summary>A read that would pass this offset throws instead.</summary>
    public long FailAt { get; set; }

    public bool Disposed { get; private set; }

    public override bool CanRead => !Disposed;
    public override bool CanSeek => seekable && !Disposed;
    public override bool CanWrite => false;
    public override long Length => seekable ? data.Length : throw new NotSupportedException();

    public override long Position
    {
        get => seekable ? position : throw new NotSupportedException();
        set
        {
            if (!seekable)
            {
                throw new NotSupportedException();
            }
            position = value;
        }
    }

    public override int Read(byte[] buffer, int offset, int count) => Read(buffer.AsSpan(offset, count));

    public override int Read(Span<byte> buffer)
    {
        ObjectDisposedException.ThrowIf(Disposed, this);
        int n = (int)Math.Max(0, Math.Min(buffer.Length, data.Length - position));
        if (position + n > FailAt)
        {
            throw new IOException("the test source failed at byte " + FailAt);
        }
        data.AsSpan((int)position, n).CopyTo(buffer);
        position += n;
        return n;
    }

    public override long Seek(long offset, SeekOrigin origin) =>
        Position = origin switch
        {
            SeekOrigin.Begin => offset,
            SeekOrigin.Current => position + offset,
            _ => data.Length + offset,
        };

    public override void Flush()
    {
    }

    public override void SetLength(long value) => throw new NotSupportedException();
    public override void Write(byte[] buffer, int offset, int count) => throw new NotSupportedException();

    protected override void Dispose(bool disposing)
    {
        Disposed = true;
        base.Dispose(disposing);
    }
}
