// One handle of the C interface shared by eight threads: loads, queries, conversions and a
// dispose race each other. Every call must give a result the library defines, and nothing may
// touch freed memory (scripts/test --sanitize and --tsan run this under ASan and TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sonfold.h"
#include "test_support.h"

using namespace SonfoldTest;

namespace {

constexpr int kThreads = 8;

int32_t Size(const Bytes& b) {
  return static_cast<int32_t>(b.size());
}

// The inputs, and the image sizes a handle can hold after one of the calls below.
struct Inputs {
  std::string mp3Path = FixturePath("mpeg2_mono_vbr.wav");
  Bytes mp3 = Fixture("mpeg2_mono_vbr.wav");
  Bytes pcm = Fixture("pcm_8000_mono_list.wav");
  int32_t convertedBytes = ConvertedBytes(mp3);

  bool IsImageSize(int32_t bytes) const {
    return bytes == Size(mp3) || bytes == Size(pcm) || bytes == convertedBytes;
  }

  static int32_t ConvertedBytes(const Bytes& wave) {
    sonfold_mp3topcm* h = sonfold_create();
    sonfold_load_memory_ex(h, wave.data(), Size(wave), true);
    const int32_t bytes = sonfold_get_file_size(h);
    sonfold_dispose(h);
    return bytes;
  }
};

// What a call gave: what a live handle gives, what a disposed one gives, or neither.
enum class Answer { Live, Disposed, Wrong };

Answer Judge(bool live, bool disposed) {
  return live ? Answer::Live : disposed ? Answer::Disposed : Answer::Wrong;
}

// One call of the mix, chosen by step. Pointers are compared with null only: their bytes
// belong to whichever call comes next.
Answer OneCall(sonfold_mp3topcm* h, const Inputs& in, int step) {
  switch (step % 6) {
    case 0: {
      const int32_t rc = sonfold_load_memory_ex(h, in.mp3.data(), Size(in.mp3), true);
      return Judge(rc == 0, rc == 4);
    }
    case 1: {
      const int32_t rc = sonfold_load_file_ex(h, in.mp3Path.c_str(), true);
      return Judge(rc == 0, rc == 4);
    }
    case 2: {
      // Another thread's load may come between these two; each still succeeds.
      const int32_t loaded = sonfold_load_memory(h, in.mp3.data(), Size(in.mp3));
      const int32_t converted = sonfold_to_pcm(h);
      return Judge(loaded == 0 && converted == 0, converted == 4);
    }
    case 3: {
      const int32_t rc = sonfold_load_memory_ex(h, in.pcm.data(), Size(in.pcm), false);
      return Judge(rc == 0, rc == 4);
    }
    case 4: {
      const int32_t bytes = sonfold_get_file_size(h);
      return Judge(in.IsImageSize(bytes), bytes == 0);
    }
    default: {
      const bool named = sonfold_get_format_tag_name(h) != nullptr;
      const uint16_t tag = sonfold_get_format_tag(h);
      return Judge(named && (tag == 0 || tag == 1 || tag == 0x55), !named && tag == 0);
    }
  }
}

// Runs calls on h from kThreads threads; the thread numbered disposer (if any) disposes h
// before its disposeAt-th call. Returns the count of calls with a result they may not give.
int Hammer(sonfold_mp3topcm* h, const Inputs& in, int callsPerThread, int disposer, int disposeAt) {
  std::atomic<int> wrong{0};
  std::atomic<bool> disposed{false};
  StartLine start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.Wait();
      for (int i = 0; i < callsPerThread; ++i) {
        if (t == disposer && i == disposeAt) {
          sonfold_dispose(h);
          disposed.store(true);
        }
        // A call that began before the dispose returned may still see the live handle.
        const bool after = disposed.load();
        const Answer answer = OneCall(h, in, t + i);
        if (answer == Answer::Wrong || (after && answer == Answer::Live)) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return wrong.load();
}

TEST(CSharedHandle, EightThreadsOnOneHandleGetDefinedResults) {
  const Inputs in;
  ASSERT_FALSE(in.mp3.empty());
  sonfold_mp3topcm* h = sonfold_create();
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0, Hammer(h, in, 100, -1, 0));

  // Whatever call came last, the handle holds what one whole load or conversion left.
  EXPECT_TRUE(in.IsImageSize(sonfold_get_file_size(h)));
  EXPECT_NE(0, sonfold_get_format_tag(h));
  sonfold_dispose(h);
}

TEST(CSharedHandle, DisposeRacesCallsInFlight) {
  const Inputs in;
  for (int round = 0; round < 24; ++round) {
    sonfold_mp3topcm* h = sonfold_create();
    ASSERT_NE(nullptr, h);
    // The disposer and the moment move from round to round.
    EXPECT_EQ(0, Hammer(h, in, 16, round % kThreads, round % 7)) << "round " << round;

    // Disposed: every call is harmless and answers as on an unknown handle.
    EXPECT_EQ(4, sonfold_load_memory_ex(h, in.mp3.data(), Size(in.mp3), true));
    EXPECT_EQ(4, sonfold_to_pcm(h));
    EXPECT_EQ(0, sonfold_get_file_size(h));
    EXPECT_EQ(nullptr, sonfold_get_wave_data(h));
    sonfold_dispose(h);
  }
}

}  // namespace
