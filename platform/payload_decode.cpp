// The in-memory decode of a payload: in parallel when that pays and the stream allows it,
// else serially into a block that grows.
#include "platform/payload_decode.h"

#include <cstdlib>
#include <cstring>

#include "platform/heap_block.h"
#include "platform/parallel_decode.h"
#include "platform/worker_pool.h"

namespace Sonfold {
namespace {

// Output bytes per payload byte at most: a 24-byte MPEG-2 frame of 8 kbit/s at 24 kHz decodes
// to 576 stereo samples of 4 bytes. A shorter payload can never pass the limit.
constexpr size_t kMostOutputPerInputByte = 96;

// A growable sample block; the decoder writes straight into it.
struct PcmBlock {
  explicit PcmBlock(size_t most) : maxBytes(most) {}
  size_t maxBytes;
  char* bytes = nullptr;
  size_t capacity = 0;
  size_t used = 0;

  ~PcmBlock() { FreeBlock(bytes); }

  // Makes room for more output: half again the block, at least 64 KiB. False when the heap
  // is exhausted or the samples would no longer fit a signed 32-bit size.
  bool Grow() {
    if (capacity >= maxBytes) {
      return false;
    }
    const auto next = static_cast<size_t>(GrownBlockBytes(capacity, maxBytes));
    void* grown = std::realloc(bytes, next);
    if (grown == nullptr) {
      return false;
    }
    AdviseLargeBlock(grown);  // <-- the block may have moved, or grown into the large size
    bytes = static_cast<char*>(grown);
    capacity = next;
    return true;
  }

  // Gives the block away at exactly `used` bytes.
  char* Release() {
    void* exact = used == capacity ? bytes : std::realloc(bytes, used == 0 ? 1 : used);
    char* out = exact != nullptr ? static_cast<char*>(exact) : bytes;
    bytes = nullptr;
    return out;
  }
};

// One convert call over the untaken source into the block's free space.
struct ConvertStep {
  DWORD srcOffered, srcTaken, dstOffered, dstFilled;
};

ConvertStep ConvertOnce(HACMSTREAM has, const uint8_t* src, size_t srcBytes, PcmBlock* pcm) {
  ACMSTREAMHEADER header;
  std::memset(&header, 0, sizeof(header));
  header.cbStruct = sizeof(header);
  header.pbSrc = src;
  header.cbSrcLength = static_cast<DWORD>(srcBytes);
  header.pbDst = reinterpret_cast<uint8_t*>(pcm->bytes) + pcm->used;
  header.cbDstLength = static_cast<DWORD>(pcm->capacity - pcm->used);
  acmStreamPrepareHeader(has, &header, 0);
  acmStreamConvert(has, &header, 0);
  acmStreamUnprepareHeader(has, &header, 0);
  const DWORD taken =
      header.cbSrcLengthUsed <= header.cbSrcLength ? header.cbSrcLengthUsed : header.cbSrcLength;
  const DWORD filled =
      header.cbDstLengthUsed <= header.cbDstLength ? header.cbDstLengthUsed : header.cbDstLength;
  pcm->used += filled;
  return {header.cbSrcLength, taken, header.cbDstLength, filled};
}

// Decodes all of src. The block starts at the codec's estimate and grows while the stream
// still holds output, so the result is exact whatever the estimate. False on exhaustion.
bool DecodeAll(HACMSTREAM has, const uint8_t* src, size_t srcBytes, size_t estimateBytes,
               PcmBlock* pcm) {
  pcm->capacity = estimateBytes < pcm->maxBytes ? estimateBytes : pcm->maxBytes;
  pcm->bytes = NewUnfilledBlock<char>(pcm->capacity);
  if (pcm->bytes == nullptr) {
    return false;
  }
  size_t srcDone = 0;
  for (;;) {
    const ConvertStep step = ConvertOnce(has, src + srcDone, srcBytes - srcDone, pcm);
    srcDone += step.srcTaken;
    const bool full = step.dstFilled == step.dstOffered;
    if (!full && step.srcTaken == step.srcOffered) {
      return true;  // all source taken and all output out
    }
    if (!full && step.srcTaken == 0 && step.dstFilled == 0) {
      return true;  // <-- the stream takes no more: stop rather than spin
    }
    if (full && !pcm->Grow()) {
      return false;
    }
  }
}

// Decodes all of src on several threads when that pays and the stream allows it, into a block
// of exactly the output's size. False leaves *pcm empty: then the serial decode runs, and its
// bytes are the same.
bool DecodeInParallel(const uint8_t* src, size_t srcBytes, const WAVEFORMATEX& pcmFormat,
                      PcmBlock* pcm, bool* tooLong) {
  ParallelDecode parallel;
  ParallelOptions options;
  options.maxOutputBytes = pcm->maxBytes;
  const ParallelVerdict planned = parallel.Plan(
      src, srcBytes, static_cast<long>(pcmFormat.nSamplesPerSec), pcmFormat.nChannels, options);
  *tooLong = planned == ParallelVerdict::kTooLong ||
             (planned == ParallelVerdict::kParallel && parallel.OutputBytes() > pcm->maxBytes);
  if (planned != ParallelVerdict::kParallel || *tooLong) {
    return false;
  }
  pcm->bytes = NewUnfilledBlock<char>(parallel.OutputBytes());
  if (pcm->bytes == nullptr) {
    return false;
  }
  pcm->capacity = parallel.OutputBytes();
  if (parallel.Run(reinterpret_cast<uint8_t*>(pcm->bytes), nullptr) != ParallelVerdict::kParallel) {
    FreeBlock(pcm->bytes);
    pcm->capacity = 0;
    return false;
  }
  pcm->used = pcm->capacity;
  return true;
}

// True when the frame walk tells that the payload's PCM passes maxBytes. Only a payload long
// enough for that is walked (the parallel decode walks every long payload anyway).
bool KnownToPassLimit(const uint8_t* src, size_t srcBytes, const WAVEFORMATEX& pcmFormat,
                      size_t maxBytes) {
  if (srcBytes <= maxBytes / kMostOutputPerInputByte) {
    return false;
  }
  ParallelDecode walk;
  ParallelOptions options;
  options.threads = 2;  // <-- planned, never run: the plan tells the length
  options.minBytes = 1;
  options.maxOutputBytes = maxBytes;
  const ParallelVerdict planned = walk.Plan(
      src, srcBytes, static_cast<long>(pcmFormat.nSamplesPerSec), pcmFormat.nChannels, options);
  return planned == ParallelVerdict::kTooLong ||
         (planned == ParallelVerdict::kParallel && walk.OutputBytes() > maxBytes);
}

}  // namespace

PayloadVerdict DecodePayload(HACMSTREAM has, const uint8_t* src, size_t srcBytes,
                             size_t estimateBytes, const WAVEFORMATEX& pcm, size_t maxBytes,
                             size_t headerBytes, PayloadPcm* out) {
  *out = PayloadPcm();
  PcmBlock block(maxBytes);
  bool tooLong = false;
  if (!DecodeInParallel(src, srcBytes, pcm, &block, &tooLong)) {
    if (tooLong || (DecodeThreads() <= 1 && KnownToPassLimit(src, srcBytes, pcm, maxBytes))) {
      return PayloadVerdict::kTooLong;
    }
    if (!DecodeAll(has, src, srcBytes, estimateBytes, &block)) {
      return block.capacity >= maxBytes ? PayloadVerdict::kTooLong : PayloadVerdict::kFailed;
    }
  }
  out->image = NewUnfilledBlock<uint8_t>(block.used + headerBytes);
  if (out->image == nullptr) {
    return PayloadVerdict::kFailed;
  }
  CopyOnThreads(out->image + headerBytes, block.bytes, block.used);
  out->bytes = block.used;
  out->samples = block.Release();
  return PayloadVerdict::kDecoded;
}

}  // namespace Sonfold
