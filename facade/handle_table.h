// Handles of the C interface: numbers that name a live instance, never raw pointers, so a
// disposed handle (or a stray number) finds nothing instead of freed memory.
#ifndef SONFOLD_FACADE_HANDLE_TABLE_H
#define SONFOLD_FACADE_HANDLE_TABLE_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "facade/mp3topcm.h"

namespace Sonfold {

// One instance and the lock that serialises the calls made on it through its handle.
struct HandleEntry {
  std::mutex lock;
  MP3ToPCM instance;
};

// A counted reference to a live instance, holding its lock for as long as it lives: one call.
// The instance outlives the lease even when its handle is disposed meanwhile.
class InstanceLease {
 public:
  InstanceLease() = default;
  explicit InstanceLease(std::shared_ptr<HandleEntry> entry);
  explicit operator bool() const { return entry_ != nullptr; }
  MP3ToPCM* operator->() const { return &entry_->instance; }
  MP3ToPCM& operator*() const { return entry_->instance; }

 private:
  std::shared_ptr<HandleEntry> entry_;  // <-- declared first: the lock is released before it
  std::unique_lock<std::mutex> hold_;
};

// A new instance and its handle (never 0), or 0 when memory or the handles run out.
uintptr_t CreateInstance();
// The live instance a handle names, locked; empty for 0, a disposed handle or any other
// number. Waits while another call on the same handle runs.
InstanceLease FindInstance(uintptr_t handle);
// Removes the handle from the table at once, then waits for a call in flight on it to end
// and frees the instance's sound. A handle that names none is ignored.
void DisposeInstance(uintptr_t handle);

// For tests: gives every free slot this generation, as if it had been reused that many times.
void AgeFreeSlots(uintptr_t generation);

}  // namespace Sonfold

#endif  // SONFOLD_FACADE_HANDLE_TABLE_H
