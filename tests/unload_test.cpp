// The decoding threads against the library's life: the setting of how many there are, and no
// thread of the pool left running once the library is unloaded. The library is opened with
// dlopen here, as a plug-in host or the .NET runtime opens it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <thread>

#include "test_support.h"

using namespace SonfoldTest;

// The handle table is never freed (handles may outlive static teardown), so unloading the
// library leaves it behind, where a leak check can no longer name its frames: this program
// checks threads, not leaks.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
  return 1;
}

namespace {

// The library's C interface, looked up by name.
class Library {
 public:
  Library() : handle_(dlopen(SONFOLD_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() { Close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool open() const { return handle_ != nullptr; }
  void Close() {
    if (handle_ != nullptr) {
      dlclose(handle_);
      handle_ = nullptr;
    }
  }
  template <typename F>
  F* Get(const char* name) const {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

// Loads `wave` with conversion through a fresh handle of the library; the result code.
int32_t Convert(const Library& library, const Bytes& wave) {
  using Create = void*();
  using Dispose = void(void*);
  using Load = int32_t(void*, const uint8_t*, int32_t, bool);
  void* h = library.Get<Create>("sonfold_create")();
  const int32_t result = library.Get<Load>("sonfold_load_memory_ex")(
      h, wave.data(), static_cast<int32_t>(wave.size()), true);
  library.Get<Dispose>("sonfold_dispose")(h);
  return result;
}

// Run first: the environment is read once, when the count is first needed.
TEST(DecodeThreads, ComeFromTheEnvironmentUnlessSet) {
  ASSERT_EQ(setenv("SONFOLD_THREADS", "3", 1), 0);
  Library library;
  ASSERT_TRUE(library.open()) << dlerror();
  using Get = int32_t();
  using Set = void(int32_t);
  Get* get = library.Get<Get>("sonfold_get_threads");
  Set* set = library.Get<Set>("sonfold_set_threads");
  ASSERT_NE(get, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(get(), 3);
  const struct {
    int32_t set, get;
  } cases[] = {{1, 1}, {5, 5}, {0, 3}, {-2, 3}, {1000, 256}, {256, 256}, {0, 3}};
  for (const auto& c : cases) {
    set(c.set);
    EXPECT_EQ(get(), c.get) << "after sonfold_set_threads(" << c.set << ")";
  }
  unsetenv("SONFOLD_THREADS");
}

TEST(DecodeThreads, EndWhenTheLibraryIsUnloaded) {
  const Bytes stream = ReadFile(FixturePath("streams/mpeg1_44k_clicks_128kbps.mp3"));
  const Bytes wave = Mp3Wave(RepeatedAudioFrames(stream, 12), 2, 44100);
  std::thread([] {}).join();  // a sanitizer starts its own helper thread with the first thread
  const int before = ThreadCount();
  Library library;
  ASSERT_TRUE(library.open()) << dlerror();
  library.Get<void(int32_t)>("sonfold_set_threads")(4);
  ASSERT_EQ(Convert(library, wave), 0);
  ASSERT_EQ(Convert(library, wave), 0);
  library.Close();
  void* still = dlopen(SONFOLD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (still != nullptr) {
    dlclose(still);
    GTEST_SKIP() << "the library stays loaded after dlclose";
  }
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
