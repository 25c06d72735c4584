// The counting allocation hook and the global operator new and delete that go through it.
// Built without sanitizers: a program's malloc may call into it before they are set up.
#include "failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace SonfoldTest {
namespace {

std::atomic<bool> armed{false};
std::atomic<long> calls{0};
std::atomic<long> failAt{0};
std::atomic<bool> injected{false};
std::atomic<BlockSource> blockSource{nullptr};  // <-- std::malloc; a constant, set before any new

}  // namespace

void ArmAllocationFailure(long fail) {
  calls.store(0);
  failAt.store(fail);
  injected.store(false);
  armed.store(true);
}

long DisarmAllocationFailure() {
  armed.store(false);
  return calls.load();
}

bool AllocationFailureInjected() {
  return injected.load();
}

bool FailThisAllocation() {
  if (!armed.load(std::memory_order_relaxed)) {
    return false;
  }
  if (calls.fetch_add(1) + 1 != failAt.load()) {
    return false;
  }
  injected.store(true);
  return true;
}

void SetNewBlockSource(BlockSource source) {
  blockSource.store(source);
}

}  // namespace SonfoldTest

namespace {

void* NewOrNull(std::size_t bytes) {
  if (SonfoldTest::FailThisAllocation()) {
    return nullptr;
  }
  const SonfoldTest::BlockSource source = SonfoldTest::blockSource.load();
  const std::size_t size = bytes == 0 ? 1 : bytes;
  return source != nullptr ? source(size) : std::malloc(size);
}

void* NewOrThrow(std::size_t bytes) {
  void* block = NewOrNull(bytes);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

void* operator new(std::size_t bytes) {
  return NewOrThrow(bytes);
}
void* operator new[](std::size_t bytes) {
  return NewOrThrow(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return NewOrNull(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return NewOrNull(bytes);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
