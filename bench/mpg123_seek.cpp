// mpg123_seek - how exact and how fast libmpg123's own sample seek is on a raw MP3 stream, as a
// peer figure beside the reader's. Each seek is checked against libmpg123's own full decode of
// the same file with the same settings, so only the seek itself can make a difference.
//
// Usage: mpg123_seek FILE.mp3 [SEEKS] [--scan]
//   --scan  calls mpg123_scan after opening (a full pass over the frames, which makes the
//           frame index exact) and counts that pass in the open time.
// Prints one tab-separated line: file, mode, open ms, first seek+read ms, median and p99 ms
// of seek+read, seeks, seeks whose samples differ from the full decode.
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr long kReadFrames = 4608;  // PCM frames read after each seek

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

mpg123_handle* OpenFile(const char* path, bool scan) {
  int err = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (h == nullptr) {
    return nullptr;
  }
  mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
  mpg123_format_none(h);
  mpg123_format(h, 44100, MPG123_STEREO | MPG123_MONO, MPG123_ENC_SIGNED_16);
  mpg123_format(h, 48000, MPG123_STEREO | MPG123_MONO, MPG123_ENC_SIGNED_16);
  mpg123_format(h, 32000, MPG123_STEREO | MPG123_MONO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(h, path) != MPG123_OK || (scan && mpg123_scan(h) != MPG123_OK)) {
    mpg123_delete(h);
    return nullptr;
  }
  return h;
}

int Channels(mpg123_handle* h) {
  long rate = 0;
  int channels = 0, encoding = 0;
  mpg123_getformat(h, &rate, &channels, &encoding);
  return channels;
}

// Reads up to `frames` PCM frames into out; returns the frames read.
size_t ReadFrames(mpg123_handle* h, int channels, int16_t* out, size_t frames) {
  const size_t want = frames * static_cast<size_t>(channels) * sizeof(int16_t);
  size_t got = 0;
  while (got < want) {
    size_t done = 0;
    const int rc = mpg123_read(h, reinterpret_cast<unsigned char*>(out) + got, want - got, &done);
    got += done;
    if (rc == MPG123_NEW_FORMAT) {
      continue;
    }
    if (rc != MPG123_OK) {
      break;
    }
  }
  return got / (static_cast<size_t>(channels) * sizeof(int16_t));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mpg123_seek FILE.mp3 [SEEKS] [--scan]\n");
    return 64;
  }
  const char* path = argv[1];
  int seeks = 200;
  bool scan = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scan") == 0) {
      scan = true;
    } else {
      seeks = std::atoi(argv[i]);
    }
  }
#if MPG123_API_VERSION < 46
  mpg123_init();
#endif

  // The reference: one full decode.
  mpg123_handle* full = OpenFile(path, false);
  if (full == nullptr) {
    std::fprintf(stderr, "mpg123_seek: %s: cannot open\n", path);
    return 1;
  }
  const int channels = Channels(full);
  std::vector<int16_t> all;
  std::vector<int16_t> piece(kReadFrames * 2);
  for (;;) {
    const size_t n = ReadFrames(full, channels, piece.data(), kReadFrames);
    all.insert(all.end(), piece.begin(), piece.begin() + static_cast<long>(n) * channels);
    if (n < static_cast<size_t>(kReadFrames)) {
      break;
    }
  }
  mpg123_delete(full);
  const long total = static_cast<long>(all.size()) / channels;

  std::mt19937_64 random(1);
  std::vector<double> times;
  double openMs = 0.0;
  double firstMs = 0.0;
  int differing = 0;
  // One handle for all seeks, as a player would hold it; the first seek comes right after open.
  const Clock::time_point t0 = Clock::now();
  mpg123_handle* h = OpenFile(path, scan);
  const Clock::time_point t1 = Clock::now();
  openMs = Ms(t0, t1);
  if (h == nullptr) {
    return 1;
  }
  for (int i = 0; i < seeks; ++i) {
    const long target = static_cast<long>(random() % static_cast<unsigned long>(total));
    const Clock::time_point s0 = Clock::now();
    const off_t at = mpg123_seek(h, static_cast<off_t>(target), SEEK_SET);
    const size_t n = at < 0 ? 0 : ReadFrames(h, channels, piece.data(), kReadFrames);
    const Clock::time_point s1 = Clock::now();
    times.push_back(Ms(s0, s1));
    if (i == 0) {
      firstMs = times.back();
    }
    const size_t expected = static_cast<size_t>(std::min<long>(kReadFrames, total - target));
    if (n != expected || std::memcmp(piece.data(), all.data() + target * channels,
                                     n * static_cast<size_t>(channels) * sizeof(int16_t)) != 0) {
      ++differing;
    }
  }
  mpg123_delete(h);
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  const std::string name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  std::printf("%s\t%s\t%.2f\t%.3f\t%.3f\t%.3f\t%d\t%d\n", name.c_str(),
              scan ? "libmpg123 (mpg123_scan)" : "libmpg123 (no scan)", openMs, firstMs, median,
              p99, seeks, differing);
  return 0;
}
