// The record's format blocks: the fields are read and written by platform/wave_format.h; a
// block the record holds is never shorter than those fields.
#ifndef SONFOLD_WAVE_FORMAT_BLOCK_H
#define SONFOLD_WAVE_FORMAT_BLOCK_H

#include <cstddef>

#include "platform/wave_format.h"

namespace Sonfold {

// The bytes to allocate for a format of formatBytes: at least the 18 bytes of the fields,
// zero past what the file gave, so that every field reads from the block itself.
inline size_t FormatBlockBytes(size_t formatBytes) {
  return formatBytes < kFormatBytes ? kFormatBytes : formatBytes;
}

}  // namespace Sonfold

#endif  // SONFOLD_WAVE_FORMAT_BLOCK_H
