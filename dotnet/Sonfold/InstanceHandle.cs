using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Sonfold
{
    /// <summary>
    /// The native instance's handle with a count of the calls that use it: disposing it refuses
    /// every later call at once, and the native instance is disposed when the last call in
    /// flight ends.
    /// </summary>
    /// <remarks>
    /// Its finalizer is suppressed: an instance the caller never disposed keeps its native memory,
    /// so pointers borrowed from it are never freed behind the caller's back.
    /// </remarks>
    internal sealed class InstanceHandle : SafeHandle
    {
        public InstanceHandle(nint nativeHandle)
            : base(IntPtr.Zero, ownsHandle: true)
        {
            SetHandle(nativeHandle);
            GC.SuppressFinalize(this);
        }

        // Set by the first Dispose. The base class only counts references: it keeps handing
        // them out until the last one is released, so later calls are refused by this flag.
        private int disposed;

        public override bool IsInvalid => handle == IntPtr.Zero;

        public bool IsDisposed => Volatile.Read(ref disposed) != 0;

        protected override void Dispose(bool disposing)
        {
            if (Interlocked.Exchange(ref disposed, 1) == 0)
            {
                base.Dispose(disposing);
            }
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.Dispose(handle);
            return true;
        }
    }

    /// <summary>
    /// One native call's reference to an <see cref="InstanceHandle"/>: the handle's number while
    /// it is open, or 0 (which the native side answers as a disposed handle) once it is closed.
    /// </summary>
    internal ref struct Lease
    {
        private readonly InstanceHandle owner;
        private readonly bool added;

        public Lease(InstanceHandle owner)
        {
            this.owner = owner;
            added = false;
            if (!owner.IsDisposed)
            {
                try
                {
                    owner.DangerousAddRef(ref added);
                }
                catch (ObjectDisposedException)
                {
                    added = false;  // closed by another thread after the test above
                }
            }
            // A Dispose that began before the reference was taken refuses this call too.
            if (added && owner.IsDisposed)
            {
                owner.DangerousRelease();
                added = false;
            }
            Handle = added ? owner.DangerousGetHandle() : 0;
        }

        /// <summary>The number to hand to the native call.</summary>
        public nint Handle { get; }

        public void Dispose()
        {
            if (added)
            {
                owner.DangerousRelease();
            }
        }
    }
}
