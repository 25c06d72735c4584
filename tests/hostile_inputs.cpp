// One input of every class of hostile input the library meets, each loaded with conversion
// in a child process of its own: the result code, the bytes of the image it leaves, the CPU
// time of the load and the growth of resident memory during it (peak minus start, from
// /proc/self/status after resetting the peak). Prints a Markdown table for
// docs/reliability.md (fuzz/report.sh) and exits 1 when a result differs from the one the
// library defines for the class.
//
//   sonfold_hostile_inputs [RUNS]   RUNS children per input (default 3); medians are shown
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "hostile_input.h"
#include "test_support.h"
#include "wave/file_read.h"
#include "wave/wave_data.h"

namespace {

using Sonfold::CWaveData;
using SonfoldTest::Bytes;
using SonfoldTest::Concat;
using SonfoldTest::RandomBytes;
using SonfoldTest::WaveBuilder;

constexpr size_t kMiB = 1024 * 1024;

// What one load gave, measured inside the child.
struct Measured {
  int32_t result;
  int64_t inputBytes;
  int64_t imageBytes;
  double cpuMs;
  double growthMiB;
};

// Returns the number on one line of the status file in KiB, or -1 when the file does not open or
// has no such line. The extra 1 steps over the colon, and strtol stops before the unit, so "VmRSS:
// 5120 kB" gives 5120.
long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) {
    return -1;
  }
  char line[256];
  long kib = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, field, n) == 0) {
      kib = std::strtol(line + n + 1, nullptr, 10);
    }
  }
  std::fclose(f);
  return kib;
}

// Writing 5 lowers the kernel's peak mark to the present resident size. Without this, temporary
// blocks used while a case built its input would count as growth of the load.
void ResetPeakMemory() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs load on a fresh record and measures it; inputBytes is what the caller built.
Measured Measure(int64_t inputBytes, const std::function<int32_t(CWaveData&)>& load) {
  CWaveData wd;
  ResetPeakMemory();
  // The peak is reset before this baseline is read, and the clock runs only around the load, so
  // reading the status file adds nothing to the CPU time.
  const long rssBefore = StatusKiB("VmRSS");
  const double start = CpuMs();
  const int32_t result = load(wd);
  const double cpu = CpuMs() - start;
  const long peak = StatusKiB("VmHWM");
  // The clamp keeps a peak that could not be read (-1) from giving negative growth. With 5000 KiB
  // before and a peak of 25480 KiB the growth is 20480 / 1024 = 20 MiB.
  return {result, inputBytes, wd.GetFileSize(), cpu,
          static_cast<double>(std::max(0L, peak - rssBefore)) / 1024.0};
}

Measured FromMemory(const Bytes& wave) {
  return Measure(static_cast<int64_t>(wave.size()), [&](CWaveData& wd) {
    return wd.LoadFrom(wave.data(), static_cast<int32_t>(wave.size()), nullptr, true);
  });
}

// Takes the size with stat rather than by opening the path, as opening a FIFO without a writer
// would block.
Measured FromFile(const std::string& path) {
  struct stat st;
  const int64_t bytes = stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  return Measure(bytes,
                 [&](CWaveData& wd) { return wd.LoadFromFile(path.c_str(), nullptr, true); });
}

// --- The inputs ---------------------------------------------------------------------------

Bytes Mp3Wave() {
  return SonfoldTest::Fixture("mpeg1_stereo_cbr_fact.wav");
}
Bytes Mp3() {
  return SonfoldTest::DataPayload(Mp3Wave());
}
Bytes Mp3Fmt(uint16_t channels = 2, uint32_t rate = 44100) {
  return SonfoldTest::Mp3Format(channels, rate, 16000, 1, 0, 417);
}
Bytes Mp3WaveOf(const Bytes& payload, uint16_t channels = 2, uint32_t rate = 44100) {
  return WaveBuilder().Chunk("fmt ", Mp3Fmt(channels, rate)).Chunk("data", payload).Build();
}

std::string g_dir;        // scratch folder of the file cases
std::string g_shrinking;  // the file ShrinkThenRead cuts

long long FailRead(int, void*, uint32_t) {
  errno = EIO;
  return -1;
}

// Cuts the file before each read, so the loader gets at most the first 1000 bytes; repeating the
// cut changes nothing. A failed cut is passed on as a read error.
long long ShrinkThenRead(int fh, void* pv, uint32_t count) {
  if (truncate(g_shrinking.c_str(), 1000) != 0) {
    return -1;
  }
  return read(fh, pv, count);
}

std::string ScratchFile(const std::string& name, const Bytes& bytes) {
  const std::string path = g_dir + "/" + name;
  SonfoldTest::WriteFile(path, bytes);
  return path;
}

// A file of 2 GiB that holds no data blocks.
std::string SparseTwoGiB() {
  const std::string path = g_dir + "/two-gib.wav";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    // Extends the empty file to 2^31 = 2147483648 bytes without writing blocks, one more than an
    // int32 can hold. If this fails, the file stays empty and the row shows another result than
    // Failed.
    if (ftruncate(fd, off_t{1} << 31) != 0) {
      std::perror(path.c_str());
    }
    close(fd);
  }
  return path;
}

struct Case {
  const char* klass;
  const char* input;
  int32_t expected;
  std::function<Measured()> run;
};

// The order here is the order of the table's rows. Each run function builds its input as well as
// loading it, so both happen in the child and the parent does not hold the large inputs.
std::vector<Case> Cases() {
  return {
      {"not RIFF", "1 MiB of noise", 2, [] { return FromMemory(RandomBytes(kMiB, 1)); }},
      {"RIFF of another form", "an AVI header and 1 MiB of noise", 3,
       [] {
         return FromMemory(WaveBuilder().Form("AVI ").Chunk("LIST", RandomBytes(kMiB, 2)).Build());
       }},
      {"chunk walk", "128 Ki empty chunks (1 MiB of headers)", 0,
       [] {
         WaveBuilder b;
         b.Chunk("fmt ", SonfoldTest::PcmFormat16(1, 8000));
         for (int i = 0; i < 128 * 1024; ++i) {
           b.Chunk("JUNK", {});
         }
         return FromMemory(b.Build());
       }},
      {"chunk walk", "64 Ki one-byte \"data\" chunks, each replacing the last", 0,
       [] {
         WaveBuilder b;
         b.Chunk("fmt ", SonfoldTest::PcmFormat16(1, 8000));
         for (int i = 0; i < 64 * 1024; ++i) {
           b.Chunk("data", {1});
         }
         return FromMemory(b.Build());
       }},
      {"declared length", "an 86-byte file whose \"data\" declares 2 GiB - 101 bytes", 4,
       [] {
         // The "data" body starts at 12 + 38 + 8 = 58, and 58 + 2147483547 = 2147483605 still fits
         // an int32, so the declared length stands although only 28 bytes are present.
         return FromMemory(WaveBuilder()
                               .Chunk("fmt ", Mp3Fmt())
                               .RawChunk("data", 0x7FFFFF9Bu, Bytes(28, 0))
                               .Build());
       }},
      {"declared length", "the stream, then a \"fmt \" declaring all the rest of 2 GiB", 0,
       [] {
         // Built only for its size, which includes any pad byte behind the stream. The format body
         // starts at head.size() + 8, so the declared length ends exactly at 2147483647, the last
         // position an int32 holds.
         const Bytes head = WaveBuilder().Chunk("data", Mp3()).Build();
         const auto declared = static_cast<uint32_t>(0x7FFFFFFF - (head.size() + 8));
         return FromMemory(
             WaveBuilder().Chunk("data", Mp3()).RawChunk("fmt ", declared, Mp3Fmt()).Build());
       }},
      {"declared length", "a negative \"data\" length before the stream", 0,
       [] {
         return FromMemory(
             WaveBuilder().Chunk("fmt ", Mp3Fmt()).RawChunk("data", 0xFFFFFFFFu, Mp3()).Build());
       }},
      {"odd chunk", "an odd \"LIST\" padded with 0xFF before the format and stream", 0,
       [] {
         // The pad byte is not zero here, so a walk that skips only zero pads would look for "fmt
         // " one byte too early.
         return FromMemory(WaveBuilder()
                               .RawChunk("LIST", 3, {'a', 'b', 'c'})
                               .Raw({0xFF})
                               .Chunk("fmt ", Mp3Fmt())
                               .Chunk("data", Mp3())
                               .Build());
       }},
      {"unfinished recording", "a \"data\" declaring 0 bytes, the stream behind it", 0,
       [] {
         // Taken literally, a length of 0 would make the walk read the stream's first bytes as a
         // chunk header.
         return FromMemory(
             WaveBuilder().Chunk("fmt ", Mp3Fmt()).RawChunk("data", 0, Mp3()).Build());
       }},
      {"format", "an 18-byte MPEG format whose cbSize is 0xFFFF", 0,
       [] {
         Bytes fmt = Mp3Fmt();
         fmt.resize(18);
         fmt[16] = 0xFF;
         fmt[17] = 0xFF;
         return FromMemory(WaveBuilder().Chunk("fmt ", fmt).Chunk("data", Mp3()).Build());
       }},
      {"format", "an MPEG format of 0 channels", 6,
       [] { return FromMemory(Mp3WaveOf(Mp3(), 0, 44100)); }},
      {"MPEG payload", "1 MiB of noise", 4,
       [] { return FromMemory(Mp3WaveOf(RandomBytes(kMiB, 3))); }},
      {"MPEG payload", "1 MiB of 0xFF (a sync word at every byte)", 4,
       [] { return FromMemory(Mp3WaveOf(Bytes(kMiB, 0xFF))); }},
      {"MPEG payload", "10 MiB of noise, then the 0.5 s stream", 0,
       [] { return FromMemory(Mp3WaveOf(Concat(RandomBytes(10 * kMiB, 4), Mp3()))); }},
      {"MPEG payload", "the 0.5 s stream, then 10 MiB of noise", 0,
       [] { return FromMemory(Mp3WaveOf(Concat(Mp3(), RandomBytes(10 * kMiB, 5)))); }},
      {"MPEG payload", "one frame and an ID3v1 tag", 0,
       [] {
         return FromMemory(
             Mp3WaveOf(Concat(SonfoldTest::Frames(Mp3(), 5, 1), SonfoldTest::Id3v1Tag())));
       }},
      {"MPEG payload",
       "an Info frame count of 2^32 - 1 across a 16 KiB piece, resampled to 8000 Hz", 0,
       [] {
         // The 16364 zeros leave 20 bytes of the first 16384 for the stream, so its first frame
         // crosses the piece boundary. A buffer sized by the false frame count would be far larger
         // than the stream needs.
         return FromMemory(
             Mp3WaveOf(Concat(Bytes(16364, 0), SonfoldTest::WithInfoFrameCount(Mp3(), 0xFFFFFFFFu)),
                       1, 8000));
       }},
      {"file", "a sparse file of 2 GiB", 4, [] { return FromFile(SparseTwoGiB()); }},
      {"file", "a FIFO without a writer", 1,
       [] {
         // An ordinary blocking open for reading would wait here for a writer, and the parent
         // would wait for the child; the loader has to give FileOpenError at once.
         const std::string path = g_dir + "/fifo";
         mkfifo(path.c_str(), 0600);
         return FromFile(path);
       }},
      {"file", "/proc/self/status (its size reads as 0)", 2,
       [] { return FromFile("/proc/self/status"); }},
      {"file", "a read that fails", 4,
       [] {
         const std::string path = ScratchFile("read-error.wav", Mp3Wave());
         Sonfold::ReplaceReadPiece(FailRead);
         return FromFile(path);
       }},
      {"file", "a file cut to 1000 bytes between the open and the read", 0,
       [] {
         g_shrinking = ScratchFile("shrinking.wav", Mp3Wave());
         Sonfold::ReplaceReadPiece(ShrinkThenRead);
         return FromFile(g_shrinking);
       }},
      {"file", "a path held in the record's own sample block", 0,
       [] {
         // The path becomes the payload of a first load, and the zero kept behind the payload ends
         // it as a C string. The second load then gets a pointer into memory that it replaces, so
         // it must finish with the path before the old block goes.
         const std::string target = ScratchFile("target.wav", Mp3Wave());
         const Bytes name(target.begin(), target.end());
         const Bytes holder = WaveBuilder()
                                  .Chunk("fmt ", SonfoldTest::PcmFormat16(1, 8000))
                                  .Chunk("data", name)
                                  .Build();
         struct stat st;
         stat(target.c_str(), &st);
         return Measure(st.st_size, [&](CWaveData& wd) {
           wd.LoadFrom(holder.data(), static_cast<int32_t>(holder.size()), nullptr, false);
           return wd.LoadFromFile(wd.GetWaveData(), nullptr, true);
         });
       }},
  };
}

// Runs c once in a child process and returns what it measured (result -1 if the child died).
Measured RunInChild(const Case& c) {
  Measured m = {-1, 0, 0, 0, 0};
  int fds[2];
  if (pipe(fds) != 0) {
    return m;
  }
  // The fork keeps a crash, a replaced read function and grown memory out of the later cases.
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Measured got = c.run();
    const bool sent = write(fds[1], &got, sizeof(got)) == static_cast<ssize_t>(sizeof(got));
    // _exit leaves without flushing stdio, so table rows still buffered from the parent are not
    // printed a second time.
    _exit(sent ? 0 : 1);
  }
  // The parent must close its write end, or the read below would never see the end of the pipe
  // when a child dies without writing.
  close(fds[1]);
  if (pid > 0 && read(fds[0], &m, sizeof(m)) != static_cast<ssize_t>(sizeof(m))) {
    m.result = -1;
  }
  close(fds[0]);
  int status = 0;
  if (pid > 0) {
    waitpid(pid, &status, 0);
  }
  return m;
}

// Works on a copy; an even count takes the upper of the two middle values, so {1, 2, 3, 4} gives
// 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The position in the array is the code, so the order must follow the library's codes. A code
// outside 0 to 7, such as the -1 of a lost child, prints as "died".
const char* ResultName(int32_t code) {
  static const char* const names[] = {"Success",           "FileOpenError", "NotRiff",
                                      "NotWave",           "Failed",        "NotMP3",
                                      "NoSuggestedFormat", "NotConvertible"};
  return code >= 0 && code < 8 ? names[code] : "died";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char dir[] = "/tmp/sonfold-hostile-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  g_dir = dir;
  int wrong = 0;
  std::printf(
      "| class | input | input bytes | result | image bytes | CPU ms | memory growth MiB |\n");
  std::printf("|---|---|---:|---|---:|---:|---:|\n");
  for (const Case& c : Cases()) {
    std::vector<double> cpu, growth;
    Measured last = {-1, 0, 0, 0, 0};
    bool same = true;
    for (int i = 0; i < runs; ++i) {
      const Measured m = RunInChild(c);
      // Each run is compared with the one before it, so one change of result or image size between
      // runs marks the row as wrong, even when the last run matches.
      same = same && (i == 0 || (m.result == last.result && m.imageBytes == last.imageBytes));
      last = m;
      cpu.push_back(m.cpuMs);
      growth.push_back(m.growthMiB);
    }
    const bool right = same && last.result == c.expected;
    wrong += right ? 0 : 1;
    std::printf("| %s | %s | %lld | %s%s | %lld | %.1f | %.1f |\n", c.klass, c.input,
                static_cast<long long>(last.inputBytes), ResultName(last.result),
                right ? "" : " (UNEXPECTED)", static_cast<long long>(last.imageBytes), Median(cpu),
                Median(growth));
  }
  const std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (std::system(cleanup.c_str()) != 0) {
    std::fprintf(stderr, "could not remove %s\n", dir);
  }
  std::printf("\nhostile inputs: %d passed, %d failed\n", static_cast<int>(Cases().size()) - wrong,
              wrong);
  return wrong == 0 ? 0 : 1;
}
