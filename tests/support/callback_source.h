// A block of bytes behind the callbacks of sonfold_io, for the reader's tests and fuzz target:
// it can hide its seek or its size, and fail or misbehave at a chosen point.
#ifndef SONFOLD_TESTS_SUPPORT_CALLBACK_SOURCE_H
#define SONFOLD_TESTS_SUPPORT_CALLBACK_SOURCE_H

#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "sonfold.h"
#include "test_support.h"

namespace SonfoldTest {

class CallbackSource {
 public:
  explicit CallbackSource(Bytes bytes) : bytes_(std::move(bytes)) {}

  // What the callbacks do besides serving the bytes.
  bool seekable = true;        // false: no seek callback
  bool sizeKnown = true;       // false: the size callback answers -1
  int64_t sizeError = 0;       // added to the length the size callback answers
  int64_t failReadsFrom = -1;  // a read that would cover this offset fails (-1: never)
  bool failSeeks = false;      // the seek callback answers -1
  int64_t overReadFrom = -1;   // a read that covers this offset reports one byte more than asked
  int64_t reads = 0;           // calls of read so far
  int64_t seeks = 0;           // calls of seek so far
  int64_t faults = 0;          // calls that failed or gave more than asked, as told above
  bool otherThread = false;    // a callback ran on a thread other than the one that made this

  sonfold_io Io() const {
    sonfold_io io;
    io.read = &CallbackSource::Read;
    io.seek = seekable ? &CallbackSource::Seek : nullptr;
    io.size = &CallbackSource::Size;
    return io;
  }
  int32_t Open(sonfold_reader** out) {
    const sonfold_io io = Io();
    return sonfold_reader_open_io(&io, this, out);
  }
  const Bytes& bytes() const { return bytes_; }
  int64_t position() const { return pos_; }

 private:
  static CallbackSource& Of(void* user) {
    auto& s = *static_cast<CallbackSource*>(user);
    s.otherThread = s.otherThread || std::this_thread::get_id() != s.owner_;
    return s;
  }

  static int64_t SONFOLD_CALL Read(void* user, void* out, int64_t bytes) {
    CallbackSource& s = Of(user);
    ++s.reads;
    const int64_t left = static_cast<int64_t>(s.bytes_.size()) - s.pos_;
    const int64_t n = bytes < left ? bytes : left;
    const int64_t end = s.pos_ + (n > 0 ? n : 1);
    if (s.failReadsFrom >= 0 && s.failReadsFrom < end) {
      ++s.faults;
      return -1;
    }
    if (n > 0) {
      std::memcpy(out, s.bytes_.data() + s.pos_, static_cast<size_t>(n));
    }
    s.pos_ += n;
    if (s.overReadFrom >= 0 && s.overReadFrom < end) {
      ++s.faults;
      return bytes + 1;
    }
    return n;
  }

  static int32_t SONFOLD_CALL Seek(void* user, int64_t offset) {
    CallbackSource& s = Of(user);
    ++s.seeks;
    if (s.failSeeks) {
      ++s.faults;
      return -1;
    }
    if (offset < 0 || offset > static_cast<int64_t>(s.bytes_.size())) {
      return -1;
    }
    s.pos_ = offset;
    return 0;
  }

  static int64_t SONFOLD_CALL Size(void* user) {
    const CallbackSource& s = Of(user);
    return s.sizeKnown ? static_cast<int64_t>(s.bytes_.size()) + s.sizeError : -1;
  }

  Bytes bytes_;
  int64_t pos_ = 0;
  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace SonfoldTest

#endif  // SONFOLD_TESTS_SUPPORT_CALLBACK_SOURCE_H
