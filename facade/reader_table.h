// Handles of the C interface's readers: numbers that name a live reader, never raw pointers.
// A number is given out once: a closed handle never names a reader again, and a stray
// number finds nothing.
#ifndef SONFOLD_FACADE_READER_TABLE_H
#define SONFOLD_FACADE_READER_TABLE_H

#include <cstdint>
#include <memory>
#include <mutex>

#include "facade/reader.h"

namespace Sonfold {

// One reader and the lock that serialises the calls made on it through its handle; the
// reader is null once closed.
struct ReaderEntry {
  std::mutex lock;
  std::unique_ptr<Reader> reader;
};

// A counted reference to a live reader, holding its lock for as long as it lives: one call.
class ReaderLease {
 public:
  ReaderLease() = default;
  explicit ReaderLease(std::shared_ptr<ReaderEntry> entry);
  explicit operator bool() const { return entry_ != nullptr; }
  Reader* operator->() const { return entry_->reader.get(); }

 private:
  std::shared_ptr<ReaderEntry> entry_;  // <-- declared first: the lock is released before it
  std::unique_lock<std::mutex> hold_;
};

// Gives the reader a handle (never 0); 0 when memory or the handle numbers run out (after
// 2^32 - 1 handles on a 32-bit system), and the reader is then freed.
uintptr_t AddReader(std::unique_ptr<Reader> reader);
// The live reader a handle names, locked; empty for 0, a closed handle or any other number.
// Waits while another call on the same handle runs.
ReaderLease FindReader(uintptr_t handle);
// Removes the handle at once, then waits for a call in flight on it to end and frees the
// reader. A handle that names none is ignored.
void CloseReader(uintptr_t handle);

}  // namespace Sonfold

#endif  // SONFOLD_FACADE_READER_TABLE_H
