// Exhausted memory at every allocation of a load with conversion, through the C interface:
// this program puts its own malloc, calloc, realloc and aligned allocations in front of the
// process's (the sanitizer's or the C library's), with the failing operator new of the test
// support, counts the calls a create and load make through the support's hook, and fails call
// K once, for K = 1, 2, ... until a run makes no call K. Every run
// must give Failed or Success (with the same image as a run without failures), must not abort,
// and, in the ASan build, LeakSanitizer checks at exit that no run leaked.
//
//   sonfold_fault_injection   prints one line per input and a closing "N passed, N failed"
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "sonfold.h"
#include "test_support.h"

// glibc declares its allocation functions noexcept in C++, musl does not; the replacements
// must match the declarations.
#ifdef __GLIBC__
#define LIBC_NOEXCEPT noexcept
#else
#define LIBC_NOEXCEPT
#endif

namespace {

// --- The malloc family in front of the process's ------------------------------------------

using SonfoldTest::FailThisAllocation;

// The allocator behind this one, looked up once this program's constructors run. Calls made
// before that (the sanitizer's and the loader's start-up) are served from an arena that is
// never freed; each of its blocks starts with its size, so realloc can move it out.
alignas(std::max_align_t) char arena[1 << 16];
size_t arenaUsed = 0;
constexpr size_t kArenaHeader = alignof(std::max_align_t);

bool InArena(const void* p) {
  return p >= arena && p < arena + sizeof(arena);
}

void* FromArena(size_t bytes) {
  const size_t aligned = (bytes + kArenaHeader - 1) / kArenaHeader * kArenaHeader;
  if (bytes > sizeof(arena) || arenaUsed + kArenaHeader + aligned > sizeof(arena)) {
    return nullptr;
  }
  char* block = arena + arenaUsed;
  std::memcpy(block, &bytes, sizeof(bytes));
  arenaUsed += kArenaHeader + aligned;
  return block + kArenaHeader;
}

size_t ArenaBlockBytes(const void* p) {
  size_t bytes;
  std::memcpy(&bytes, static_cast<const char*>(p) - kArenaHeader, sizeof(bytes));
  return bytes;
}

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using MemalignFn = void* (*)(size_t, size_t);
using PosixMemalignFn = int (*)(void**, size_t, size_t);

struct RealAllocator {
  MallocFn malloc;
  CallocFn calloc;
  ReallocFn realloc;
  FreeFn free;
  MemalignFn memalign;
  MemalignFn alignedAlloc;
  PosixMemalignFn posixMemalign;
};
RealAllocator real{};
std::atomic<bool> realKnown{false};

template <typename Fn>
Fn Next(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == nullptr) {
    std::abort();
  }
  return reinterpret_cast<Fn>(fn);
}

__attribute__((constructor(101))) void FindRealAllocator() {
  RealAllocator found;
  found.malloc = Next<MallocFn>("malloc");
  found.calloc = Next<CallocFn>("calloc");
  found.realloc = Next<ReallocFn>("realloc");
  found.free = Next<FreeFn>("free");
  found.memalign = Next<MemalignFn>("memalign");
  found.alignedAlloc = Next<MemalignFn>("aligned_alloc");
  found.posixMemalign = Next<PosixMemalignFn>("posix_memalign");
  real = found;
  realKnown.store(true);
  SonfoldTest::SetNewBlockSource(real.malloc);
}

// The aligned operator new goes through posix_memalign above (the test support's failing
// new covers the others).
void* AlignedNewOrNull(size_t bytes, std::align_val_t align) {
  void* p = nullptr;
  const size_t alignment = static_cast<size_t>(align);
  return posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment,
                        bytes == 0 ? 1 : bytes) == 0
             ? p
             : nullptr;
}

void* AlignedNewOrThrow(size_t bytes, std::align_val_t align) {
  void* p = AlignedNewOrNull(bytes, align);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

}  // namespace

// Exported from the program (it is built with hidden symbols), so that the library's calls
// resolve to these.
#pragma GCC visibility push(default)
extern "C" {

void* malloc(size_t bytes) LIBC_NOEXCEPT {
  if (!realKnown.load()) {
    return FromArena(bytes);
  }
  return FailThisAllocation() ? nullptr : real.malloc(bytes);
}
void* calloc(size_t count, size_t bytes) LIBC_NOEXCEPT {
  if (!realKnown.load()) {
    void* p = count != 0 && bytes > sizeof(arena) / count ? nullptr : FromArena(count * bytes);
    return p != nullptr ? std::memset(p, 0, count * bytes) : nullptr;
  }
  return FailThisAllocation() ? nullptr : real.calloc(count, bytes);
}
void* realloc(void* p, size_t bytes) LIBC_NOEXCEPT {
  if (!realKnown.load() || InArena(p)) {
    void* moved = malloc(bytes);
    if (moved != nullptr && p != nullptr) {
      const size_t had = InArena(p) ? ArenaBlockBytes(p) : bytes;
      std::memcpy(moved, p, had < bytes ? had : bytes);
    }
    return moved;
  }
  return FailThisAllocation() ? nullptr : real.realloc(p, bytes);
}
void free(void* p) LIBC_NOEXCEPT {
  if (p != nullptr && !InArena(p)) {
    real.free(p);
  }
}
void* memalign(size_t alignment, size_t bytes) LIBC_NOEXCEPT {
  return FailThisAllocation() ? nullptr : real.memalign(alignment, bytes);
}
void* aligned_alloc(size_t alignment, size_t bytes) LIBC_NOEXCEPT {
  return FailThisAllocation() ? nullptr : real.alignedAlloc(alignment, bytes);
}
int posix_memalign(void** p, size_t alignment, size_t bytes) LIBC_NOEXCEPT {
  return FailThisAllocation() ? ENOMEM : real.posixMemalign(p, alignment, bytes);
}

}  // extern "C"
#pragma GCC visibility pop

void* operator new(size_t bytes, std::align_val_t align) {
  return AlignedNewOrThrow(bytes, align);
}
void* operator new[](size_t bytes, std::align_val_t align) {
  return AlignedNewOrThrow(bytes, align);
}
void* operator new(size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AlignedNewOrNull(bytes, align);
}
void* operator new[](size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AlignedNewOrNull(bytes, align);
}
void operator delete(void* p, std::align_val_t) noexcept {
  free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  free(p);
}

namespace {

// --- The runs -----------------------------------------------------------------------------

using SonfoldTest::Bytes;

enum class From { File, Memory };

struct Run {
  int32_t result = -1;
  bool created = false;
  bool injected = false;
  Bytes image;
};

// Creates a handle and loads the input with conversion, failing allocation number failAt
// (0: none) among those the two calls make; then copies the image out and disposes.
Run LoadFailing(From from, const std::string& path, const Bytes& wave, long fail) {
  Run run;
  SonfoldTest::ArmAllocationFailure(fail);
  sonfold_mp3topcm* h = sonfold_create();
  if (h != nullptr) {
    run.result = from == From::File ? sonfold_load_file_ex(h, path.c_str(), true)
                                    : sonfold_load_memory_ex(
                                          h, wave.data(), static_cast<int32_t>(wave.size()), true);
  }
  SonfoldTest::DisarmAllocationFailure();
  run.created = h != nullptr;
  run.injected = SonfoldTest::AllocationFailureInjected();
  if (h != nullptr && run.result == 0 && sonfold_get_file_size(h) > 0) {
    const uint8_t* image = sonfold_get_file_data(h);
    run.image.assign(image, image + sonfold_get_file_size(h));
  }
  sonfold_dispose(h);
  return run;
}

// Fails each allocation of one input's load in turn; returns the count of wrong runs.
int FailEachAllocation(From from, const char* name) {
  const std::string path = SonfoldTest::FixturePath(name);
  const Bytes wave = SonfoldTest::Fixture(name);
  const Run reference = LoadFailing(from, path, wave, 0);
  const char* where = from == From::File ? "file" : "memory";
  if (reference.result != 0 || reference.image.empty()) {
    std::printf("%s %s: the load without failures gave %d\n", where, name, reference.result);
    return 1;
  }
  int wrong = 0;
  long runs = 0, refused = 0, succeeded = 0;
  for (long k = 1;; ++k) {
    const Run run = LoadFailing(from, path, wave, k);
    if (!run.injected) {
      break;
    }
    ++runs;
    const bool ok =
        !run.created || run.result == 4 || (run.result == 0 && run.image == reference.image);
    if (!ok) {
      ++wrong;
      std::printf("%s %s: failing allocation %ld gave %d (%zu image bytes)\n", where, name, k,
                  run.result, run.image.size());
    }
    refused += run.result == 0 ? 0 : 1;
    succeeded += run.result == 0 ? 1 : 0;
  }
  std::printf(
      "%s %s: %ld allocations, each failed once: %ld runs gave Failed or no handle, %ld "
      "Success with the same image, %d wrong\n",
      where, name, runs, refused, succeeded, wrong);
  return runs == 0 ? 1 : wrong;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // <-- the lines survive a sanitizer abort
  const char* const inputs[] = {"mpeg1_stereo_cbr_fact.wav", "mpeg2_mono_vbr.wav",
                                "pcm_8000_mono_list.wav"};
  int passed = 0, wrong = 0;
  for (From from : {From::File, From::Memory}) {
    for (const char* name : inputs) {
      const int w = FailEachAllocation(from, name);
      (w == 0 ? passed : wrong) += 1;
    }
  }
  std::printf("fault injection: %d passed, %d failed\n", passed, wrong);
  return wrong == 0 ? 0 : 1;
}
