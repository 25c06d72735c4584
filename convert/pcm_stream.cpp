// The streaming conversion's sources, and a first stream that reads the whole input and
// serves the in-memory image.
#include "convert/pcm_stream.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "convert/pcm_image.h"
#include "platform/mp3topcm_error.h"
#include "wave/file_read.h"
#include "wave/wave_data.h"

namespace Sonfold {
namespace {

class FileByteSource final : public ByteSource {
 public:
  FileByteSource(int fh, int64_t bytes) : fh_(fh), bytes_(bytes) {}
  ~FileByteSource() override { CloseInputFile(fh_); }
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  int64_t Size() override { return bytes_; }
  bool CanSeek() const override { return true; }
  bool Seek(int64_t offset) override { return SeekInputFile(fh_, offset); }
  int64_t Read(void* out, size_t bytes) override {
    constexpr size_t kMostAtOnce = size_t{1} << 30;  // <-- below every system's per-call limit
    return ReadInputFile(fh_, out,
                         static_cast<uint32_t>(bytes < kMostAtOnce ? bytes : kMostAtOnce));
  }

 private:
  int fh_;
  int64_t bytes_;
};

class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource(const void* data, size_t bytes)
      : data_(static_cast<const uint8_t*>(data)), bytes_(bytes) {}

  int64_t Size() override { return static_cast<int64_t>(bytes_); }
  bool CanSeek() const override { return true; }
  bool Seek(int64_t offset) override {
    if (offset < 0 || static_cast<uint64_t>(offset) > bytes_) {
      return false;
    }
    at_ = static_cast<size_t>(offset);
    return true;
  }
  int64_t Read(void* out, size_t bytes) override {
    const size_t count = bytes < bytes_ - at_ ? bytes : bytes_ - at_;
    if (count > 0) {
      std::memcpy(out, data_ + at_, count);
      at_ += count;
    }
    return static_cast<int64_t>(count);
  }

 private:
  const uint8_t* data_;
  size_t bytes_;
  size_t at_ = 0;
};

// The longest input the in-memory loaders take.
constexpr int64_t kMaxImageInputBytes = 0x7FFFFFFF;

// Reads all of a source from its start into *bytes. ReadError when a read fails or returns
// more than it was asked for, Failed when the input passes the in-memory limit.
int32_t ReadAll(ByteSource* source, std::vector<uint8_t>* bytes) {
  try {
    const int64_t size = source->Size();
    if (size > kMaxImageInputBytes) {
      return Failed;
    }
    bytes->resize(size > 0 ? static_cast<size_t>(size) : 64 * 1024);
    size_t done = 0;
    for (;;) {
      if (done == bytes->size()) {
        if (bytes->size() > static_cast<size_t>(kMaxImageInputBytes)) {
          return Failed;
        }
        bytes->resize(bytes->size() * 2);
      }
      const size_t room = bytes->size() - done;
      const int64_t got = source->Read(bytes->data() + done, room);
      if (got < 0 || static_cast<uint64_t>(got) > room) {
        return ReadError;
      }
      if (got == 0) {
        break;
      }
      done += static_cast<size_t>(got);
    }
    if (done > static_cast<size_t>(kMaxImageInputBytes)) {
      return Failed;
    }
    bytes->resize(done);
    return Success;
  } catch (const std::bad_alloc&) {
    return Failed;
  }
}

// Serves the frames of a record converted in memory.
class ImagePcmStream final : public PcmStream {
 public:
  int32_t Load(ByteSource* source) {
    std::vector<uint8_t> input;
    const int32_t read = ReadAll(source, &input);
    if (read != Success) {
      return read;
    }
    const int32_t loaded =
        record_.LoadFrom(input.data(), static_cast<int32_t>(input.size()), nullptr, true);
    if (loaded != Success) {
      return loaded;
    }
    record_.GetFormat(&format_);
    format_.cbSize = 0;
    const int64_t waveBytes = record_.GetWaveSize() > 0 ? record_.GetWaveSize() : 0;
    frameBytes_ = format_.nBlockAlign != 0 ? format_.nBlockAlign : 1;
    frames_ = waveBytes / frameBytes_;
    return Success;
  }

  WAVEFORMATEX Format() const override { return format_; }
  int64_t Frames() const override { return frames_; }
  size_t HeaderBytes() const override {
    return PcmHeaderBytes(static_cast<uint64_t>(frames_ * frameBytes_));
  }
  void WriteHeader(uint8_t* out) const override {
    WritePcmHeader64(out, format_, static_cast<uint64_t>(frames_ * frameBytes_));
  }

  int32_t Read(void* out, int64_t frames, int64_t* got) override {
    if (got != nullptr) {
      *got = 0;
    }
    if (frames < 0 || (out == nullptr && frames > 0)) {
      return InvalidArgument;
    }
    const int64_t count = frames < frames_ - at_ ? frames : frames_ - at_;
    if (count > 0) {
      std::memcpy(out, record_.GetWaveData() + at_ * frameBytes_,
                  static_cast<size_t>(count * frameBytes_));
      at_ += count;
    }
    if (got != nullptr) {
      *got = count;
    }
    return Success;
  }
  int32_t Seek(int64_t frame) override {
    if (frame < 0 || frame > frames_) {
      return InvalidArgument;
    }
    at_ = frame;
    return Success;
  }
  int64_t Tell() const override { return at_; }

 private:
  CWaveData record_;
  WAVEFORMATEX format_{};
  int64_t frameBytes_ = 1;
  int64_t frames_ = 0;
  int64_t at_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> FileSource(const char* utf8Path, int32_t* result) {
  int32_t ignored = Success;
  int32_t& outcome = result != nullptr ? *result : ignored;
  int fh = -1;
  int64_t bytes = 0;
  outcome = OpenInputFile(utf8Path, &fh, &bytes);
  if (outcome != Success) {
    return nullptr;
  }
  std::unique_ptr<ByteSource> source(new (std::nothrow) FileByteSource(fh, bytes));
  if (source == nullptr) {
    CloseInputFile(fh);
    outcome = Failed;
  }
  return source;
}

std::unique_ptr<ByteSource> MemorySource(const void* data, size_t bytes) {
  if (data == nullptr && bytes > 0) {
    return nullptr;
  }
  return std::unique_ptr<ByteSource>(new (std::nothrow) MemoryByteSource(data, bytes));
}

int32_t PcmStream::Open(std::unique_ptr<ByteSource> source, std::unique_ptr<PcmStream>* out) {
  if (out == nullptr || source == nullptr) {
    return InvalidArgument;
  }
  out->reset();
  std::unique_ptr<ImagePcmStream> stream(new (std::nothrow) ImagePcmStream());
  if (stream == nullptr) {
    return Failed;
  }
  const int32_t loaded = stream->Load(source.get());
  if (loaded != Success) {
    return loaded;
  }
  *out = std::move(stream);
  return Success;
}

}  // namespace Sonfold
