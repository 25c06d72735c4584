// The result codes of every load and conversion, with their names and meanings.
#ifndef SONFOLD_PLATFORM_MP3TOPCM_ERROR_H
#define SONFOLD_PLATFORM_MP3TOPCM_ERROR_H

#include <cstdint>

namespace Sonfold {

enum MP3ToPCMError : int32_t {
  Success = 0,        // done
  FileOpenError = 1,  // the path cannot be opened for reading
  NotRiff = 2,        // the input does not begin with "RIFF"
  NotWave = 3,        // the RIFF form type is not "WAVE"
  Failed = 4,         // no file length, an allocation, the decoding stream failed, or 2 GiB passed
  NotMP3 = 5,         // the source's format tag is not MPEG Layer-3
  NoSuggestedFormat = 6,  // no PCM format can be suggested for the source
  NotConvertible = 7,     // the tag is neither PCM nor MPEG Layer-3, or no codec converts it
  // The streaming reader's own results.
  InvalidArgument = 8,  // a pointer argument is null, or a count or position is out of range
  NotSeekable = 9,      // the source cannot seek back to an earlier position
  ReadError = 10,       // reading the source failed, gave more than asked for, or ended early
  BufferTooSmall = 11,  // the caller's buffer is too small for the result
};

// "Success", "NotRiff", ...; "Unknown" for a value outside the table.
const char* MP3ToPCMErrorName(int32_t code);
// One sentence, lower case, no final stop; "unknown result code" outside the table.
const char* MP3ToPCMErrorMeaning(int32_t code);

}  // namespace Sonfold

#endif  // SONFOLD_PLATFORM_MP3TOPCM_ERROR_H
