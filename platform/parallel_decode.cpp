// The parallel decode: plan the segments, decode each on its own thread, check the seams.
#include "platform/parallel_decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>

#include "platform/frame_index.h"
#include "platform/mpg123_stream.h"
#include "platform/preroll.h"
#include "platform/worker_pool.h"

namespace Sonfold {
namespace {

struct Segment {
  size_t start = 0;      // the first frame decoded (audio frames; the first segment: 0)
  size_t exact = 0;      // the first frame decoded from its own side information
  size_t keep = 0;       // the first frame whose output is kept
  size_t end = 0;        // one past the last frame kept
  size_t seamEnd = 0;    // one past the last frame decoded
  size_t outOffset = 0;  // where the kept output goes
  size_t outBytes = 0;
  std::vector<uint8_t> seam;  // what the decoder gave for frames [end, seamEnd)
  bool ok = false;
};

}  // namespace

struct ParallelDecode::State {
  const uint8_t* src = nullptr;
  size_t bytes = 0;
  long rate = 0;
  int channels = 0;
  int threads = 0;
  mpg123::FrameIndex index;
  size_t frameBytes = 0;  // output bytes of one frame
  size_t beginBytes = 0;  // output bytes the serial decoder trims at the start
  size_t totalBytes = 0;
  std::vector<Segment> segments;

  // The first byte of audio frame `frame` (the first segment starts at the payload's start).
  const uint8_t* FrameStart(size_t frame) const { return src + index.offsets[frame]; }

  void DecodeSegment(size_t i, uint8_t* out, uint8_t* copy);
  bool LostAGranule(size_t i, const uint8_t* out) const;
  bool TrimmedFramesLostAGranule() const;
};

namespace {}  // namespace

void ParallelDecode::State::DecodeSegment(size_t i, uint8_t* out, uint8_t* copy) {
  Segment& segment = segments[i];
  mpg123::FrameRange range;
  range.src = src;
  range.index = &index;
  range.rate = rate;
  range.channels = channels;
  range.first = i == 0;  // a decoder like the serial one, from the payload's first byte
  range.start = segment.start;
  range.exact = segment.exact;
  range.keep = segment.keep;
  range.seamEnd = segment.seamEnd;
  if (!mpg123::DecodeFrameRange(range, out + segment.outOffset, segment.outBytes, &segment.seam,
                                (segment.seamEnd - segment.end) * frameBytes)) {
    return;
  }
  if (i + 1 < segments.size() && LostAGranule(i, out)) {
    return;
  }
  if (copy != nullptr) {
    std::memcpy(copy + segment.outOffset, out + segment.outOffset, segment.outBytes);
  }
  segment.ok = true;
}

// A granule that libmpg123 (1.31.2) cannot decode (its data runs out, a table is broken) is skipped
// whole: its samples come out as zeros, and the synthesis filter's ring moves on a granule
// less, so every later frame of the serial decode is summed in another order than a decoder
// that starts after it sums them. Such a frame ends in a granule of zero samples whose side
// information is not empty; none may come before the last segment.
bool ParallelDecode::State::LostAGranule(size_t i, const uint8_t* out) const {
  const Segment& segment = segments[i];
  const size_t trimmed = i == 0 ? beginBytes : 0;
  for (size_t frame = segment.keep; frame < segment.end; ++frame) {
    const size_t frameEnd = segment.outOffset + (frame + 1 - segment.keep) * frameBytes;
    if (frameEnd < trimmed + frameBytes) {
      continue;  // partly trimmed away: TrimmedFramesLostAGranule looked at it
    }
    if (mpg123::GranuleLost(out + frameEnd - trimmed - frameBytes, frameBytes, FrameStart(frame),
                            index)) {
      return true;
    }
  }
  return false;
}

// The same for the frames whose output the serial decoder trims at the start, decoded again
// untrimmed (they are few: the encoder delay is at most 4 frames, or Plan refuses).
bool ParallelDecode::State::TrimmedFramesLostAGranule() const {
  return mpg123::TrimmedFramesLoseAGranule(src, index, rate, channels, beginBytes, frameBytes);
}

ParallelDecode::ParallelDecode() = default;
ParallelDecode::~ParallelDecode() = default;

size_t ParallelDecode::OutputBytes() const {
  return state_ != nullptr ? state_->totalBytes : 0;
}

size_t ParallelDecode::Segments() const {
  return state_ != nullptr ? state_->segments.size() : 0;
}

ParallelVerdict ParallelDecode::Plan(const uint8_t* src, size_t bytes, long rate, int channels,
                                     const ParallelOptions& options) {
  state_.reset();
  const int threads = options.threads > 0 ? options.threads : DecodeThreads();
  if (threads <= 1) {
    return ParallelVerdict::kOneThread;
  }
  const size_t minBytes = options.minBytes > 0 ? options.minBytes : 2 * kMinSegmentBytes;
  if (src == nullptr || bytes < minBytes) {
    return ParallelVerdict::kSmall;
  }
  std::unique_ptr<State> state(new (std::nothrow) State);
  if (state == nullptr) {
    return ParallelVerdict::kNoDecoder;
  }
  try {
    // Every audio frame gives at least 576 samples of 2 bytes.
    const size_t maxFrames = options.maxOutputBytes / (576 * 2 * static_cast<size_t>(channels)) + 1;
    const mpg123::IndexVerdict indexed =
        mpg123::BuildFrameIndex(src, bytes, &state->index, maxFrames);
    if (indexed == mpg123::IndexVerdict::kTooLong) {
      return ParallelVerdict::kTooLong;
    }
    if (indexed != mpg123::IndexVerdict::kIndexed) {
      return ParallelVerdict::kNotIndexed;
    }
  } catch (const std::bad_alloc&) {
    return ParallelVerdict::kNoDecoder;
  }
  const mpg123::FrameIndex& index = state->index;
  if (index.rate != rate || index.channels != channels) {
    return ParallelVerdict::kFormatChanges;
  }
  mpg123::Trim trim;
  switch (mpg123::ReadTrim(src, bytes, rate, channels, index, index.frames(), &trim)) {
    case mpg123::TrimVerdict::kKnown:
      break;
    case mpg123::TrimVerdict::kInDoubt:
      return ParallelVerdict::kTrimInDoubt;
    case mpg123::TrimVerdict::kNoDecoder:
      return ParallelVerdict::kNoDecoder;
  }

  // Where the segments start.
  const size_t audioFrames = index.frames();
  std::vector<size_t> keeps{0};
  if (options.splitFrames.empty()) {
    size_t count = static_cast<size_t>(threads);
    if (options.minBytes == 0) {
      count = std::min(count, bytes / kMinSegmentBytes);
    }
    count = std::min(count, audioFrames);
    for (size_t i = 1; i < count; ++i) {
      keeps.push_back(i * audioFrames / count);
    }
  } else {
    keeps.insert(keeps.end(), options.splitFrames.begin(), options.splitFrames.end());
  }
  for (size_t i = 1; i < keeps.size(); ++i) {
    if (keeps[i] <= keeps[i - 1] || keeps[i] >= audioFrames) {
      return ParallelVerdict::kSmall;
    }
  }
  if (keeps.size() < 2) {
    return ParallelVerdict::kSmall;
  }

  state->src = src;
  state->bytes = bytes;
  state->rate = rate;
  state->channels = channels;
  state->threads = threads;
  state->frameBytes =
      static_cast<size_t>(index.samplesPerFrame) * 2 * static_cast<size_t>(channels);
  const size_t sampleBytes = 2 * static_cast<size_t>(channels);
  state->totalBytes = static_cast<size_t>(trim.total) * sampleBytes;
  const size_t spf = static_cast<size_t>(index.samplesPerFrame);
  const size_t begin = static_cast<size_t>(trim.begin);
  if (keeps[1] * spf <= begin) {
    return ParallelVerdict::kTrimInDoubt;
  }
  const size_t firstBytes = (keeps[1] * spf - begin) * sampleBytes;
  state->beginBytes = begin * sampleBytes;
  try {
    state->segments.resize(keeps.size());
  } catch (const std::bad_alloc&) {
    return ParallelVerdict::kNoDecoder;
  }
  for (size_t i = 0; i < keeps.size(); ++i) {
    Segment& segment = state->segments[i];
    const bool last = i + 1 == keeps.size();
    segment.keep = keeps[i];
    segment.exact = i == 0 ? 0 : mpg123::ExactFrom(index, keeps[i]);
    segment.start = i == 0 ? 0 : mpg123::PreRollStart(index, segment.exact);
    segment.end = last ? audioFrames : keeps[i + 1];
    segment.seamEnd = std::min(segment.end + mpg123::kSeamFrames, audioFrames);
    segment.outOffset = i == 0 ? 0 : firstBytes + (keeps[i] - keeps[1]) * state->frameBytes;
    if (i == 0) {
      segment.outBytes = firstBytes;
    } else if (!last) {
      segment.outBytes = (segment.end - segment.keep) * state->frameBytes;
    } else {
      // The end trim falls in the last segment, or the plan is in doubt.
      if (state->totalBytes <= segment.outOffset ||
          state->totalBytes - segment.outOffset >
              (segment.end - segment.keep) * state->frameBytes) {
        return ParallelVerdict::kTrimInDoubt;
      }
      segment.outBytes = state->totalBytes - segment.outOffset;
    }
    // A decoder reads its first frame as an Info frame if it looks like one.
    if (i > 0) {
      const uint8_t* frame = state->FrameStart(segment.start);
      std::vector<uint8_t> fed(frame, state->FrameStart(segment.start + 1));
      if (segment.start < segment.exact) {
        mpg123::ClearSideInfo(fed.data(), index);  // as DecodeSegment feeds it
      }
      if (mpg123::LooksLikeInfoFrame(fed.data(), fed.size(), index.lowSamplingFrequency,
                                     index.channels)) {
        return ParallelVerdict::kTrimInDoubt;
      }
    }
  }
  try {
    if (state->TrimmedFramesLostAGranule()) {
      return ParallelVerdict::kDiffers;
    }
  } catch (const std::bad_alloc&) {
    return ParallelVerdict::kNoDecoder;
  }
  state_ = std::move(state);
  return ParallelVerdict::kParallel;
}

ParallelVerdict ParallelDecode::Run(uint8_t* out, uint8_t* copy) {
  if (state_ == nullptr || out == nullptr) {
    return ParallelVerdict::kNoDecoder;
  }
  State& state = *state_;
  const std::function<void(size_t)> task = [&state, out, copy](size_t i) {
    state.DecodeSegment(i, out, copy);
  };
  if (!RunTasks(state.segments.size(), state.threads, task)) {
    return ParallelVerdict::kNoDecoder;
  }
  for (size_t i = 0; i < state.segments.size(); ++i) {
    const Segment& segment = state.segments[i];
    if (!segment.ok) {
      return ParallelVerdict::kDiffers;
    }
    if (i + 1 < state.segments.size()) {
      // The frames past the seam, as this segment's decoder saw them, are the next segment's.
      const Segment& next = state.segments[i + 1];
      const size_t compared = std::min(segment.seam.size(), next.outBytes);
      if (std::memcmp(segment.seam.data(), out + next.outOffset, compared) != 0) {
        return ParallelVerdict::kDiffers;
      }
    }
  }
  return ParallelVerdict::kParallel;
}

}  // namespace Sonfold
