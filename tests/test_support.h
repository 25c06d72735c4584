// Helpers shared by the tests: fixture files, and a builder for hand-made WAVE images that
// writes exactly the bytes a case needs.
#ifndef SONFOLD_TESTS_TEST_SUPPORT_H
#define SONFOLD_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace SonfoldTest {

using Bytes = std::vector<uint8_t>;

inline std::string FixturePath(const std::string& name) {
  return std::string(SONFOLD_FIXTURE_DIR) + "/" + name;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes Fixture(const std::string& name) {
  return ReadFile(FixturePath(name));
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void PutLE16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutLE32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A format block: the 18 bytes of a WAVEFORMATEX, cut or extended to `bytes`.
inline Bytes FormatBlock(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytes,
                         uint16_t blockAlign, uint16_t bits, uint16_t cbSize, size_t bytes = 18) {
  Bytes b;
  PutLE16(b, tag);
  PutLE16(b, channels);
  PutLE32(b, rate);
  PutLE32(b, avgBytes);
  PutLE16(b, blockAlign);
  PutLE16(b, bits);
  PutLE16(b, cbSize);
  b.resize(bytes, 0);
  return b;
}

inline Bytes PcmFormat16(uint16_t channels, uint32_t rate) {
  return FormatBlock(1, channels, rate, rate * channels * 2u, static_cast<uint16_t>(channels * 2),
                     16, 0, 16);
}

// Builds "RIFF" <size> "WAVE" and chunks; the RIFF size is right unless set otherwise.
class WaveBuilder {
 public:
  WaveBuilder& Chunk(const char* tag, const Bytes& payload, bool pad = true) {
    return RawChunk(tag, static_cast<uint32_t>(payload.size()), payload, pad);
  }
  // A chunk whose header declares `declared` bytes whatever the payload holds.
  WaveBuilder& RawChunk(const char* tag, uint32_t declared, const Bytes& payload,
                        bool pad = false) {
    body_.insert(body_.end(), tag, tag + 4);
    PutLE32(body_, declared);
    body_.insert(body_.end(), payload.begin(), payload.end());
    if (pad && (payload.size() & 1) != 0) {
      body_.push_back(0);
    }
    return *this;
  }
  WaveBuilder& Raw(const Bytes& bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  WaveBuilder& RiffSize(uint32_t size) {
    riffSize_ = size;
    fixedSize_ = true;
    return *this;
  }
  WaveBuilder& Form(const char* form) {
    std::memcpy(form_, form, 4);
    return *this;
  }
  Bytes Build() const {
    Bytes out = {'R', 'I', 'F', 'F'};
    PutLE32(out, fixedSize_ ? riffSize_ : static_cast<uint32_t>(body_.size() + 4));
    out.insert(out.end(), form_, form_ + 4);
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }

 private:
  Bytes body_;
  char form_[4] = {'W', 'A', 'V', 'E'};
  uint32_t riffSize_ = 0;
  bool fixedSize_ = false;
};

inline Bytes Fact(uint32_t samples) {
  Bytes b;
  PutLE32(b, samples);
  return b;
}

// Reproducible noise: count bytes from a seeded generator.
inline Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(random() >> 24);
  }
  return bytes;
}

// A file holding the given bytes, removed again when the object goes.
class ScratchFile {
 public:
  explicit ScratchFile(const Bytes& bytes) {
    char name[] = "/tmp/sonfold-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      close(fd);
    }
    path_ = name;
    WriteFile(path_, bytes);
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Payload bytes of a WAVE's first "data" chunk (for extracting an MP3 stream from a fixture).
inline Bytes DataPayload(const Bytes& wave) {
  size_t pos = 12;
  while (pos + 8 <= wave.size()) {
    const uint32_t length = GetLE32(&wave[pos + 4]);
    if (std::memcmp(&wave[pos], "data", 4) == 0) {
      const size_t end = pos + 8 + length < wave.size() ? pos + 8 + length : wave.size();
      return Bytes(wave.begin() + static_cast<long>(pos + 8),
                   wave.begin() + static_cast<long>(end));
    }
    pos += 8 + length + (length & 1);
  }
  return {};
}

}  // namespace SonfoldTest

#endif  // SONFOLD_TESTS_TEST_SUPPORT_H
