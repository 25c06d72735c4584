// Conversion of an MPEG Layer-3 record to PCM through the codec layer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "convert/codec_format.h"
#include "convert/pcm_image.h"
#include "platform/mp3topcm_error.h"
#include "platform/parallel_decode.h"
#include "platform/wave_format.h"
#include "platform/worker_pool.h"
#include "wave/heap_block.h"
#include "wave/wave_data.h"

namespace Sonfold {

namespace {

// The largest sample block whose image length (44 more) still fits a signed 32-bit size.
constexpr size_t kMaxWaveBytes = 0x7FFFFFFF - kPcmHeaderBytes;
constexpr size_t kMinGrowthBytes = 64 * 1024;

class StreamGuard {
 public:
  explicit StreamGuard(HACMSTREAM has) : has_(has) {}
  ~StreamGuard() { acmStreamClose(has_, 0); }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;

 private:
  HACMSTREAM has_;
};

// A growable sample block; the decoder writes straight into it.
struct PcmBlock {
  char* bytes = nullptr;
  size_t capacity = 0;
  size_t used = 0;

  ~PcmBlock() { FreeBlock(bytes); }

  // Makes room for more output: half again the block, at least 64 KiB. False when the heap
  // is exhausted or the samples would no longer fit a signed 32-bit size.
  bool Grow() {
    if (capacity >= kMaxWaveBytes) {
      return false;
    }
    size_t next = capacity + (capacity / 2 > kMinGrowthBytes ? capacity / 2 : kMinGrowthBytes);
    next = next > kMaxWaveBytes ? kMaxWaveBytes : next;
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

// The source bytes the decoder is given: those the input held, and of the zeros that stand
// for the rest of a cut-short "data" chunk only as many as a frame starting in the held bytes
// can reach. Zeros hold no frame, so decoding further could only cost time.
size_t SourceBytesToDecode(const CWaveData& source) {
  const int64_t declared = source.GetWaveSize() > 0 ? source.GetWaveSize() : 0;
  const int64_t present = source.GetWaveBytesPresent() > 0 ? source.GetWaveBytesPresent() : 0;
  const int64_t reach = present + kMaxMpegFrameBytes;
  return static_cast<size_t>(declared < reach ? declared : reach);
}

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
  pcm->capacity = estimateBytes < kMaxWaveBytes ? estimateBytes : kMaxWaveBytes;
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
                      PcmBlock* pcm) {
  ParallelDecode parallel;
  ParallelOptions options;
  options.maxOutputBytes = kMaxWaveBytes;
  if (parallel.Plan(src, srcBytes, static_cast<long>(pcmFormat.nSamplesPerSec), pcmFormat.nChannels,
                    options) != ParallelVerdict::kParallel ||
      parallel.OutputBytes() > kMaxWaveBytes) {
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

}  // namespace

int32_t CWaveData::ToPCM(CWaveData* pwdDest) {
  return ToPCM(this, pwdDest);
}

int32_t CWaveData::ToPCM(CWaveData* pwdSrc, CWaveData* pwdDest) {
  if (pwdSrc == nullptr) {
    return Failed;
  }
  switch (ReadFormat(pwdSrc->pFormat, kFormatBytes).wFormatTag) {
    case WAVE_FORMAT_PCM:
      return Success;
    case WAVE_FORMAT_MPEGLAYER3:
      return MP3ToPCM(pwdSrc, pwdDest);
    default:
      return NotConvertible;
  }
}

int32_t CWaveData::MP3ToPCM(CWaveData* pwdSrc, CWaveData* pwdDest) {
  if (pwdSrc == nullptr) {
    return Failed;
  }
  CWaveData temp;
  if (ReadFormat(pwdSrc->pFormat, kFormatBytes).wFormatTag != WAVE_FORMAT_MPEGLAYER3) {
    return NotMP3;
  }
  CWaveData* source = pwdSrc;
  CWaveData* dest = pwdDest;
  if (dest == nullptr || dest == pwdSrc) {
    // In place: the content moves aside; its file image is not needed by the decode.
    pwdSrc->MoveTo(&temp);
    FreeBlock(temp.pFileData);
    source = &temp;
    dest = pwdSrc;
  }
  dest->InitParam();
  dest->Release();

  dest->pFormat = NewBlock<WAVEFORMATEX>(sizeof(WAVEFORMATEX));
  if (dest->pFormat == nullptr) {
    return Failed;
  }
  WAVEFORMATEX pcmTag{};
  pcmTag.wFormatTag = WAVE_FORMAT_PCM;
  WriteFormat(dest->pFormat, pcmTag);

  const CodecFormat sourceFormat(source->pFormat, source->lFormatSize);
  if (sourceFormat.get() == nullptr) {
    return Failed;
  }
  if (acmFormatSuggest(nullptr, sourceFormat.get(), dest->pFormat, sizeof(WAVEFORMATEX),
                       ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR) {
    return NoSuggestedFormat;
  }
  HACMSTREAM has = nullptr;
  const MMRESULT opened = acmStreamOpen(&has, nullptr, sourceFormat.get(), dest->pFormat, nullptr,
                                        0, 0, ACM_STREAMOPENF_NONREALTIME);
  if (opened == ACMERR_NOTPOSSIBLE) {
    return NotConvertible;
  }
  if (opened != MMSYSERR_NOERROR) {
    return Failed;
  }
  const StreamGuard closeStream(has);

  const size_t srcBytes = SourceBytesToDecode(*source);
  DWORD estimateBytes = 0;
  acmStreamSize(has, static_cast<DWORD>(srcBytes), &estimateBytes, ACM_STREAMSIZEF_SOURCE);

  PcmBlock pcm;
  const auto* src = reinterpret_cast<const uint8_t*>(source->pWaveData);
  const WAVEFORMATEX pcmFormat = ReadFormat(dest->pFormat, kFormatBytes);
  if (!DecodeInParallel(src, srcBytes, pcmFormat, &pcm) &&
      !DecodeAll(has, src, srcBytes, estimateBytes, &pcm)) {
    return Failed;
  }
  // Frames that yield no audio at all are a failure, not an empty success.
  if (pcm.used == 0 && srcBytes > 0) {
    return Failed;
  }
  temp.Release();  // <-- the former content is not needed any more

  const auto waveBytes = static_cast<int32_t>(pcm.used);
  dest->pFileData = NewUnfilledBlock<uint8_t>(pcm.used + kPcmHeaderBytes);
  if (dest->pFileData == nullptr) {
    return Failed;
  }
  WritePcmHeader(dest->pFileData, pcmFormat, waveBytes);
  CopyOnThreads(dest->pFileData + kPcmHeaderBytes, pcm.bytes, pcm.used);
  dest->pWaveData = pcm.Release();
  dest->lWaveSize = waveBytes;
  dest->lWaveBytesPresent = waveBytes;
  dest->Refresh();
  dest->lFormatSize = static_cast<int32_t>(kFormatBytesWithoutSize);
  dest->lFileSize = waveBytes + kPcmHeaderBytes;
  return Success;
}

}  // namespace Sonfold
