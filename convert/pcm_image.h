// The canonical PCM WAVE image: a 44-byte header ("RIFF", "fmt " of 16 bytes, "data") and
// the samples.
#ifndef SONFOLD_CONVERT_PCM_IMAGE_H
#define SONFOLD_CONVERT_PCM_IMAGE_H

#include <cstdint>

#include "platform/acm.h"

namespace Sonfold {

constexpr int32_t kPcmHeaderBytes = 44;

// Writes the 44-byte header for waveBytes of samples in format fmt at out.
void WritePcmHeader(uint8_t* out, const WAVEFORMATEX& fmt, int32_t waveBytes);

}  // namespace Sonfold

#endif  // SONFOLD_CONVERT_PCM_IMAGE_H
