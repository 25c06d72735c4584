using System;
using System.IO;

namespace Sonfold
{
    /// <summary>
    /// A read or a conversion of the native library failed: the input could not be opened or
    /// converted, or decoding stopped part way.
    /// </summary>
    public sealed class SonfoldException : IOException
    {
        /// <summary>Creates the exception for a result code, with the library's meaning of it.</summary>
        /// <param name="result">The code the native library gave.</param>
        /// <param name="subject">What failed, such as the input's path; put before the meaning.</param>
        /// <param name="inner">The exception behind it, such as one a source stream threw.</param>
        public SonfoldException(MP3ToPCMError result, string? subject = null, Exception? inner = null)
            : base(Describe(result, subject), inner)
        {
            Result = result;
        }

        /// <summary>The native library's result code.</summary>
        /// <value>The reason: never <see cref="MP3ToPCMError.Success"/>.</value>
        public MP3ToPCMError Result { get; }

        private static string Describe(MP3ToPCMError result, string? subject)
        {
            string meaning = MP3ToPCM.GetResultMeaning(result);
            return (string.IsNullOrEmpty(subject) ? string.Empty : subject + ": ") + meaning + " (" + result + ")";
        }
    }
}
