namespace Sonfold
{
    /// <summary>The result of a load or a conversion.</summary>
    public enum MP3ToPCMError : int
    {
        /// <summary>The operation succeeded.</summary>
        Success = 0,

        /// <summary>The file could not be opened for reading (missing, unreadable, or not a regular file).</summary>
        FileOpenError = 1,

        /// <summary>The input does not start with a RIFF header.</summary>
        NotRiff = 2,

        /// <summary>The RIFF input is not of form type WAVE.</summary>
        NotWave = 3,

        /// <summary>The file's length, an allocation or the decoding stream failed, or the instance is disposed.</summary>
        Failed = 4,

        /// <summary>The sound is not MPEG Layer-3.</summary>
        NotMP3 = 5,

        /// <summary>No PCM format could be suggested for the sound.</summary>
        NoSuggestedFormat = 6,

        /// <summary>The format tag is neither PCM nor MPEG Layer-3, or the sound cannot be decoded.</summary>
        NotConvertible = 7,

        /// <summary>A pointer argument is null, or a count or position is out of range.</summary>
        InvalidArgument = 8,

        /// <summary>The source cannot seek back to an earlier position.</summary>
        NotSeekable = 9,

        /// <summary>Reading the source failed, gave more bytes than asked for, or ended early.</summary>
        ReadError = 10,

        /// <summary>The buffer is too small for the result.</summary>
        BufferTooSmall = 11,
    }
}
