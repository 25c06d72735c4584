// Bounded cost on hostile input: for each class of input that once cost the library time out
// of proportion to its size, or turned junk into audio, the time of a load with conversion
// of inputs of growing size N.
//
//   sonfold_hostile_bench [--sizes=MIB,MIB,...] [Google Benchmark flags]
//
// Every input is built in memory from the fixture mpeg1_stereo_cbr_fact.wav (0.5 s of 44100 Hz
// stereo, 128 kbit/s, with lame's Info frame) and seeded noise; nothing else is read. After
// the runs the program prints one row per input: class, N, result code, median seconds,
// output bytes (the PCM samples), and nanoseconds per byte of input plus output: cost linear
// in both keeps that figure steady down a class.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostile_input.h"
#include "test_support.h"
#include "wave/wave_data.h"

namespace {

using Sonfold::CWaveData;
using SonfoldTest::Bytes;

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kPieceBytes = 16 * 1024;  // the codec layer feeds its decoder 16 KiB at a time

struct Hostile {
  std::string name;  // class/N
  std::string klass;
  size_t inputBytes = 0;
  Bytes image;
  int32_t result = -1;
  int32_t outputBytes = 0;
};

std::vector<std::unique_ptr<Hostile>> g_inputs;

Bytes Mp3Fmt(uint16_t channels, uint32_t rate) {
  return SonfoldTest::Mp3Format(channels, rate, 16000, 1, 0, 417);
}

Bytes Wave(const Bytes& fmt, const Bytes& data) {
  return SonfoldTest::WaveBuilder().Chunk("fmt ", fmt).Chunk("data", data).Build();
}

// The input of `klass` with about `n` bytes of hostile content.
Bytes Build(const std::string& klass, size_t n, const Bytes& mp3) {
  using SonfoldTest::Concat;
  using SonfoldTest::RandomBytes;
  if (klass == "declared_2gib_noise_present") {  // a "data" chunk declaring 2 GiB, n held
    return SonfoldTest::WaveBuilder()
        .Chunk("fmt ", Mp3Fmt(2, 44100))
        .RawChunk("data", 0x7FFFFF00u, RandomBytes(n, 1))
        .Build();
  }
  if (klass == "forged_count_across_piece") {  // zeros, then a forged Info frame across a piece
    const size_t zeros = (n / kPieceBytes) * kPieceBytes + kPieceBytes - 20;
    return Wave(Mp3Fmt(1, 8000),
                Concat(Bytes(zeros, 0), SonfoldTest::WithInfoFrameCount(mp3, 0xFFFFFFFFu)));
  }
  if (klass == "noise_after_frames") {
    return Wave(Mp3Fmt(2, 44100), Concat(mp3, RandomBytes(n, 2)));
  }
  if (klass == "noise_before_frames") {
    return Wave(Mp3Fmt(2, 44100), Concat(RandomBytes(n, 3), mp3));
  }
  if (klass == "one_frame_then_zeros") {
    return Wave(Mp3Fmt(2, 44100), Concat(SonfoldTest::Frames(mp3, 5, 1), Bytes(n, 0)));
  }
  if (klass == "unfinished_data_frames") {  // "data" declares 0 bytes; frames run to the end
    const Bytes frames = SonfoldTest::Frames(mp3, 1, 21);
    Bytes payload = mp3;
    while (payload.size() < n) {
      payload = Concat(std::move(payload), frames);
    }
    return SonfoldTest::WaveBuilder()
        .Chunk("fmt ", Mp3Fmt(2, 44100))
        .RawChunk("data", 0, payload)
        .Build();
  }
  return {};
}

void LoadConvert(benchmark::State& state, Hostile* in) {
  const auto bytes = static_cast<int32_t>(in->image.size());
  for (auto _ : state) {
    CWaveData wd;
    in->result = wd.LoadFrom(in->image.data(), bytes, nullptr, true);
    in->outputBytes = in->result == 0 ? wd.GetWaveSize() : 0;
    benchmark::DoNotOptimize(wd.GetWaveData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// Keeps the real time of every run, so that the table can show medians.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                       static_cast<double>(run.iterations));
      }
    }
  }
  double Median(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end() || it->second.empty()) {
      return 0;
    }
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

std::vector<size_t> ParseSizes(int* argc, char** argv) {
  std::vector<size_t> sizes = {1, 4, 16};
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--sizes=", 8) != 0) {
      continue;
    }
    sizes.clear();
    for (const char* p = argv[i] + 8; *p != '\0';) {
      char* end = nullptr;
      sizes.push_back(std::strtoul(p, &end, 10));
      p = *end == ',' ? end + 1 : end;
      if (end == p && *p != '\0') {
        break;
      }
    }
    std::copy(argv + i + 1, argv + *argc, argv + i);
    --*argc;
    break;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<size_t> sizes = ParseSizes(&argc, argv);
  const Bytes mp3 = SonfoldTest::DataPayload(SonfoldTest::Fixture("mpeg1_stereo_cbr_fact.wav"));
  if (mp3.empty()) {
    std::fprintf(stderr,
                 "sonfold_hostile_bench: the fixture mpeg1_stereo_cbr_fact.wav is missing\n");
    return 1;
  }
  const char* classes[] = {"declared_2gib_noise_present", "forged_count_across_piece",
                           "noise_after_frames",          "noise_before_frames",
                           "one_frame_then_zeros",        "unfinished_data_frames"};
  for (const char* klass : classes) {
    for (const size_t mib : sizes) {
      auto in = std::make_unique<Hostile>();
      in->klass = klass;
      in->image = Build(klass, mib * kMiB, mp3);
      in->inputBytes = in->image.size();
      in->name = std::string(klass) + "/" + std::to_string(mib) + "MiB";
      benchmark::RegisterBenchmark(in->name.c_str(), LoadConvert, in.get())
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      g_inputs.push_back(std::move(in));
    }
  }
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-30s %12s %6s %10s %12s %15s\n", "input class", "N bytes", "result", "seconds",
              "output bytes", "ns/byte in+out");
  for (const auto& in : g_inputs) {
    const double seconds = reporter.Median(in->name);
    if (seconds == 0) {
      continue;  // filtered out
    }
    std::printf(
        "%-30s %12zu %6d %10.4f %12d %15.2f\n", in->klass.c_str(), in->inputBytes, in->result,
        seconds, in->outputBytes,
        seconds * 1e9 / static_cast<double>(in->inputBytes + static_cast<size_t>(in->outputBytes)));
  }
  return 0;
}
