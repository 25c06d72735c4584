// Pieces of hostile MPEG Layer-3 inputs, for the malformed suite, the fuzz seeds and the
// bounded-cost benchmark: frames cut out of a stream, a forged Info frame count, tags that
// follow the last frame.
#ifndef SONFOLD_TESTS_SUPPORT_HOSTILE_INPUT_H
#define SONFOLD_TESTS_SUPPORT_HOSTILE_INPUT_H

#include <cstddef>
#include <cstdint>

#include "test_support.h"

namespace SonfoldTest {

// a followed by b.
Bytes Concat(Bytes a, const Bytes& b);

// Length in bytes of the MPEG-1 Layer III frame whose header starts at p (0 if it is none).
size_t Mpeg1FrameBytes(const uint8_t* p);

// The frames [first, first + count) of an MPEG-1 Layer III stream; frame 0 of a lame stream is
// its Info frame.
Bytes Frames(const Bytes& mp3, size_t first, size_t count);

// The stream with the frame count of its lame Info frame (MPEG-1 stereo: the tag sits after
// the 4-byte header and 32 bytes of side information) set to `frames`.
Bytes WithInfoFrameCount(Bytes mp3, uint32_t frames);

// An ID3v1 tag: "TAG", title, artist, album, year, comment and genre, 128 bytes.
Bytes Id3v1Tag();

// An APEv2 tag: header, one text item, footer.
Bytes ApeTag();

}  // namespace SonfoldTest

#endif  // SONFOLD_TESTS_SUPPORT_HOSTILE_INPUT_H
