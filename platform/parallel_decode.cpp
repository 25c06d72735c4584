// The parallel decode: plan the segments, decode each on its own thread, check the seams.
#include "platform/parallel_decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>

#include "platform/frame_index.h"
#include "platform/mpg123_stream.h"
#include "platform/worker_pool.h"

namespace Sonfold {
namespace {

// Source bytes fed at a time, as the serial decoder feeds them.
constexpr size_t kFeedBytes = 16 * 1024;
// Frames a segment decoder goes on past its segment, to be compared with the next segment.
constexpr size_t kSeamFrames = 4;
// libmpg123 decodes (and drops) up to this many frames before the first one it delivers; more
// than that and it skips frames undecoded, which puts its filter state out of step.
constexpr long long kDecoderPreFrames = 4;

// Feeds one decoder a range of bytes in pieces (after a first range, when given) and pours
// its output into blocks.
class Pourer {
 public:
  Pourer(mpg123::Mpg123Stream* stream, const uint8_t* from, const uint8_t* to)
      : stream_(stream), next_(from), end_(to) {}
  Pourer(mpg123::Mpg123Stream* stream, const uint8_t* firstFrom, const uint8_t* firstTo,
         const uint8_t* from, const uint8_t* to)
      : stream_(stream), next_(firstFrom), end_(firstTo), laterNext_(from), laterEnd_(to) {
    NextRange();
  }

  // Fills dst[0, bytes) with the decoder's next output. Returns the bytes written: fewer
  // when the stream ends or fails first (failed() tells which).
  size_t Pour(uint8_t* dst, size_t bytes) {
    size_t filled = 0;
    while (filled < bytes && !failed_) {
      size_t piece = 0;
      if (feed_ && next_ < end_) {
        piece = std::min(kFeedBytes, static_cast<size_t>(end_ - next_));
      }
      const mpg123::DecodeStep step = stream_->Decode(piece > 0 ? next_ : nullptr, piece,
                                                      dst + filled, bytes - filled, confirm_);
      next_ += step.consumed;
      NextRange();
      filled += step.produced;
      feed_ = false;
      if (step.status.error != mpg123::DecoderError::kNone) {
        failed_ = true;
        break;
      }
      if (step.status.message == mpg123::DecoderMessage::kDone || filled == bytes) {
        break;
      }
      if (next_ < end_) {
        feed_ = true;
      } else if (confirm_ || step.produced > 0) {
        confirm_ = false;  // all is fed: let out a frame that waits for a next header
      } else {
        break;  // nothing more comes out
      }
    }
    return filled;
  }

  bool failed() const { return failed_; }

 private:
  // Moves on to the later range once the first is fed.
  void NextRange() {
    if (next_ == end_ && laterNext_ != nullptr) {
      next_ = laterNext_;
      end_ = laterEnd_;
      laterNext_ = laterEnd_ = nullptr;
    }
  }

  mpg123::Mpg123Stream* stream_;
  const uint8_t* next_;
  const uint8_t* end_;
  const uint8_t* laterNext_ = nullptr;
  const uint8_t* laterEnd_ = nullptr;
  bool feed_ = false;
  bool confirm_ = true;
  bool failed_ = false;
};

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

namespace {

// Clears the side information of the frame at `frame` but its main_data_begin: the frame then
// decodes to silence, and still hands on the reservoir bytes it points back to.
void ClearSideInfo(uint8_t* frame, const mpg123::FrameIndex& index) {
  uint8_t* side = frame + 4;
  if (index.lowSamplingFrequency) {
    std::memset(side + 1, 0, index.sideInfoBytes - 1);  // main_data_begin: 8 bits
  } else {
    side[1] &= 0x80;  // main_data_begin: 9 bits
    std::memset(side + 2, 0, index.sideInfoBytes - 2);
  }
}

// The first frame decoded from its own side information, for a segment kept from `keep`.
size_t ExactFrom(const mpg123::FrameIndex& index, size_t keep) {
  const size_t exactFrames = index.lowSamplingFrequency ? 2 : 1;
  return keep > exactFrames ? keep - exactFrames : 0;
}

// How far before frame `exact` a decoder must start (see the header).
size_t PreRollStart(const mpg123::FrameIndex& index, size_t exact) {
  const size_t ringFrames = index.lowSamplingFrequency ? 8 : 4;
  size_t start = exact;
  unsigned held = 0;
  while (held < index.reservoirBack[exact] && start > 0) {
    --start;
    held += index.mainDataBytes[start];
  }
  return start - start % ringFrames;
}

// True when a frame's output ends in a granule of zero samples although its side information
// does not make the whole frame silent: libmpg123 may have skipped a granule (see LostAGranule).
// A failed first granule of an MPEG-1 frame skips the second one too, whatever that one holds.
bool GranuleLost(const uint8_t* frameOutput, size_t frameBytes, const uint8_t* frame,
                 const mpg123::FrameIndex& index) {
  const size_t granuleBytes = index.lowSamplingFrequency ? frameBytes : frameBytes / 2;
  const uint8_t* granule = frameOutput + frameBytes - granuleBytes;
  return granule[0] == 0 && std::memcmp(granule, granule + 1, granuleBytes - 1) == 0 &&
         !mpg123::FrameIsEmpty(frame, index.lowSamplingFrequency, index.channels);
}

// The samples the serial decoder trims: `begin` at the start, and the total it delivers.
struct Trim {
  long long begin = 0;
  long long total = 0;
};

// Reads the trim from a decoder set up like the serial one, fed the serial decoder's first
// piece, and checks it against the index. False when in doubt.
bool ReadTrim(const uint8_t* src, size_t bytes, long rate, int channels,
              const mpg123::FrameIndex& index, Trim* trim, ParallelVerdict* why) {
  mpg123::DecoderError error = mpg123::DecoderError::kNone;
  const std::unique_ptr<mpg123::Mpg123Stream> probe =
      mpg123::Mpg123Stream::Open(rate, channels, &error, true);
  if (probe == nullptr) {
    *why = ParallelVerdict::kNoDecoder;
    return false;
  }
  const size_t frameBytes =
      static_cast<size_t>(index.samplesPerFrame) * 2 * static_cast<size_t>(channels);
  std::vector<uint8_t> first(frameBytes);
  Pourer pourer(probe.get(), src, src + std::min(bytes, kFeedBytes));
  if (pourer.Pour(first.data(), first.size()) != first.size()) {
    *why = ParallelVerdict::kTrimInDoubt;
    return false;
  }
  const mpg123::Mpg123Stream::Trim told = probe->GaplessTrim();
  const auto spf = static_cast<long long>(index.samplesPerFrame);
  const auto audioFrames = static_cast<long long>(index.frames());
  *why = ParallelVerdict::kTrimInDoubt;
  if (index.infoFrame && index.tagFrames > 0) {
    // The tag's count must be honoured and be the stream's own: libmpg123 then delivers
    // [begin, end) of the untrimmed samples.
    if (told.frames != index.tagFrames || told.frames != audioFrames || told.decoderDelay < 0) {
      return false;
    }
    trim->begin = std::max(told.delay, 0LL) + told.decoderDelay;
    const long long end = std::min(
        audioFrames * spf - std::max(told.padding, 0LL) + told.decoderDelay, audioFrames * spf);
    trim->total = end - trim->begin;
    return trim->begin / spf <= kDecoderPreFrames && trim->total > 0;
  }
  // No count: nothing is trimmed, and libmpg123 counts only the frames it has read (two).
  if (told.frames > 2) {
    return false;
  }
  trim->begin = 0;
  trim->total = audioFrames * spf;
  return true;
}

}  // namespace

void ParallelDecode::State::DecodeSegment(size_t i, uint8_t* out, uint8_t* copy) {
  Segment& segment = segments[i];
  mpg123::DecoderError error = mpg123::DecoderError::kNone;
  // The first segment: a decoder like the serial one, from the payload's first byte.
  const bool first = i == 0;
  const std::unique_ptr<mpg123::Mpg123Stream> stream =
      mpg123::Mpg123Stream::Open(rate, channels, &error, first);
  if (stream == nullptr) {
    return;
  }
  try {
    // The frames before `exact` only hold main data for the frames after them. They are fed
    // with their side information cleared, so that they decode to silence in full, never
    // from a reservoir they lack: a frame that libmpg123 cannot decode whole leaves its
    // synthesis filter a granule behind the serial decoder's.
    std::vector<uint8_t> silenced(FrameStart(segment.exact), FrameStart(segment.exact));
    if (!first) {
      silenced.assign(FrameStart(segment.start), FrameStart(segment.exact));
      for (size_t frame = segment.start; frame < segment.exact; ++frame) {
        ClearSideInfo(silenced.data() + (index.offsets[frame] - index.offsets[segment.start]),
                      index);
      }
    }
    Pourer pourer(stream.get(), silenced.data(), silenced.data() + silenced.size(),
                  first ? src : FrameStart(segment.exact), FrameStart(segment.seamEnd));
    std::vector<uint8_t> preRoll((segment.keep - segment.start) * frameBytes);
    if (pourer.Pour(preRoll.data(), preRoll.size()) != preRoll.size()) {
      return;
    }
    if (pourer.Pour(out + segment.outOffset, segment.outBytes) != segment.outBytes) {
      return;
    }
    if (i + 1 < segments.size() && LostAGranule(i, out)) {
      return;
    }
    if (copy != nullptr) {
      std::memcpy(copy + segment.outOffset, out + segment.outOffset, segment.outBytes);
    }
    segment.seam.resize((segment.seamEnd - segment.end) * frameBytes);
    segment.seam.resize(pourer.Pour(segment.seam.data(), segment.seam.size()));
    segment.ok = !pourer.failed();
  } catch (const std::bad_alloc&) {
    return;
  }
}

// A granule that libmpg123 cannot decode (its data runs out, a table is broken) is skipped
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
    if (GranuleLost(out + frameEnd - trimmed - frameBytes, frameBytes, FrameStart(frame), index)) {
      return true;
    }
  }
  return false;
}

// The same for the frames whose output the serial decoder trims at the start, decoded again
// untrimmed (they are few: the encoder delay is at most 4 frames, or Plan refuses).
bool ParallelDecode::State::TrimmedFramesLostAGranule() const {
  const size_t frames = std::min(beginBytes / frameBytes + 1, index.frames());
  mpg123::DecoderError error = mpg123::DecoderError::kNone;
  const std::unique_ptr<mpg123::Mpg123Stream> stream =
      mpg123::Mpg123Stream::Open(rate, channels, &error, false);
  if (stream == nullptr) {
    return true;
  }
  std::vector<uint8_t> output(frames * frameBytes);
  Pourer pourer(stream.get(), src, FrameStart(std::min(frames + 1, index.frames())));
  if (pourer.Pour(output.data(), output.size()) != output.size()) {
    return true;
  }
  for (size_t frame = 0; frame < frames; ++frame) {
    if (GranuleLost(output.data() + frame * frameBytes, frameBytes, FrameStart(frame), index)) {
      return true;
    }
  }
  return false;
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
  Trim trim;
  ParallelVerdict why = ParallelVerdict::kParallel;
  if (!ReadTrim(src, bytes, rate, channels, index, &trim, &why)) {
    return why;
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
    segment.exact = i == 0 ? 0 : ExactFrom(index, keeps[i]);
    segment.start = i == 0 ? 0 : PreRollStart(index, segment.exact);
    segment.end = last ? audioFrames : keeps[i + 1];
    segment.seamEnd = std::min(segment.end + kSeamFrames, audioFrames);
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
        ClearSideInfo(fed.data(), index);  // as DecodeSegment feeds it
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
