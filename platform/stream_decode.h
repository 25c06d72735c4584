// The streaming decode of an MPEG Layer III payload: the serial decoder's output (the bytes
// acmStreamConvert gives for the whole payload), read a piece at a time from any position,
// without the whole payload or the whole output in memory.
//
// Open walks the frame headers once. A payload that the strict frame walk indexes
// (platform/frame_index.h), whose frames have the output's rate and channels and whose trim
// is known, is "indexed": open keeps one frame offset in every `stride` frames (at most
// kMaxCheckpoints of them, 128 KiB), so its output length is known at once, and a decoder can
// start at any frame by the pre-roll rule (platform/parallel_decode.h). Reading then runs
// either one decoder on the calling thread, or, with more threads, decodes segments of
// kSegmentBytes of output ahead on the pool, a window of at most one segment per thread,
// each segment checked at its seam against the decoder of the segment before it; a segment
// that differs is decoded again by a decoder that runs on from the segment before.
//
// Any other payload (junk, CRC, free format, a rate or channel change, a trim in doubt) is
// decoded by one decoder from the payload's first byte, fed exactly as acmStreamConvert feeds
// it. Its length is only known by decoding it, so open decodes it once in full (the cost of a
// serial decode of the whole payload). Seeking forward there decodes on from the position;
// seeking back decodes again from the payload's start: a seek costs the decode of everything
// between the decoder's position (or the start) and the target.
//
// Memory: indexed, one thread: the decoder and a feed piece (under 1 MiB); with n threads,
// n segments of output (kSegmentBytes each), their input and n decoders.
#ifndef SONFOLD_PLATFORM_STREAM_DECODE_H
#define SONFOLD_PLATFORM_STREAM_DECODE_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Sonfold {

// The compressed payload, read by offset. Called on the thread that calls StreamDecode.
class PayloadReader {
 public:
  virtual ~PayloadReader() = default;
  // Reads payload bytes [offset, offset + bytes) into out; false when they cannot all be read.
  virtual bool ReadAt(uint64_t offset, void* out, size_t bytes) = 0;
};

struct StreamDecodeSetup {
  uint64_t payloadBytes = 0;  // the bytes the serial decoder is given
  long rate = 0;              // the output's rate and channel count (16-bit PCM)
  int channels = 0;
  uint64_t estimateBytes = 0;  // the codec layer's estimate of the output (acmStreamSize)
  int threads = 0;             // 0: DecodeThreads(); 1: the calling thread only
  uint64_t segmentFrames = 0;  // tests: frames a segment keeps (0: kSegmentBytes of output)
};

class StreamDecode {
 public:
  // The output bytes a segment of the threaded read holds, about.
  static constexpr size_t kSegmentBytes = 512 * 1024;
  static constexpr size_t kMaxCheckpoints = 32768;

  // Success with *out set; Failed when the payload gives no output or no decoder opens;
  // ReadError when the reader fails.
  static int32_t Open(PayloadReader* reader, const StreamDecodeSetup& setup,
                      std::unique_ptr<StreamDecode>* out);
  virtual ~StreamDecode() = default;

  // The exact count of output bytes.
  virtual uint64_t OutputBytes() const = 0;
  // Whether the payload is indexed (see above).
  virtual bool Indexed() const = 0;
  // Reads up to `bytes` of output at the position into out and moves on; *got is 0 at the
  // end. ReadError (the reader failed) or Failed (the decoder failed) sticks until a Seek.
  virtual int32_t Read(uint8_t* out, size_t bytes, size_t* got) = 0;
  // Moves to output byte `byte` (at most OutputBytes(); a multiple of the sample size) and
  // clears a stuck error. The decode at the new position starts on the next Read.
  virtual void Seek(uint64_t byte) = 0;
  virtual uint64_t Tell() const = 0;
};

}  // namespace Sonfold

#endif  // SONFOLD_PLATFORM_STREAM_DECODE_H
