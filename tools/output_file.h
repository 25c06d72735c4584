// Writing the program's output: a regular file is replaced through a temporary file beside
// it, a device or FIFO is written in place, and "-" is standard output.
#ifndef SONFOLD_TOOLS_OUTPUT_FILE_H
#define SONFOLD_TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace SonfoldCli {

// What went wrong with an output; `status` is 0 on success, else kCannotCreate or
// kWriteError, and `error` the errno value of the call that failed.
struct OutputResult {
  int status;
  int error;
};

constexpr int kCannotCreate = 73;  // EX_CANTCREAT: the output cannot be created or opened
constexpr int kWriteError = 74;    // EX_IOERR: writing or closing the output failed

// Writes size bytes at data to path. A symlink is followed to its target. A regular file
// (or a new one) is written to a temporary file in the same folder and renamed into place:
// a replaced file keeps its mode (and, where permitted, its owner), a new one gets 0666 less
// the umask, and a failure leaves the old contents. Anything else that exists (a device, a
// FIFO) is opened for writing and written directly; "-" is standard output.
OutputResult WriteOutput(const std::string& path, const uint8_t* data, size_t size);

}  // namespace SonfoldCli

#endif  // SONFOLD_TOOLS_OUTPUT_FILE_H
