// Writing the program's output: a regular file is replaced through a temporary file beside
// it, a device, FIFO or socket is written in place, and "-" is standard output. Every write
// the program makes goes through here, so these rules hold for all of them.
#ifndef SONFOLD_TOOLS_OUTPUT_FILE_H
#define SONFOLD_TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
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

// One output, written in pieces: Open, Write as often as needed, then Finish.
//
// Open looks at what the path names. A symlink is followed to its target. A regular file (or
// a new one) is written to a temporary file in the same folder, which Finish renames into
// place: a replaced file keeps its mode (and, where permitted, its owner), a new one gets 0666
// less the umask, and until Finish the old contents stay. Anything else that exists (a
// device, a FIFO, a socket, also when named through /dev/fd or /proc/self/fd) is written
// directly; "-" is standard output. On Windows the device names (NUL, CON, NUL.wav, ...) are
// devices, and paths of any length work.
//
// An output destroyed before Finish succeeds removes its temporary file. So does a SIGTERM,
// SIGINT or SIGHUP once PrepareSignals has run; on Windows the file goes with its handle,
// however the process ends.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  OutputResult Open(const std::string& path);
  // Writes all size bytes; after a failure every later call returns that failure.
  OutputResult Write(const void* data, size_t size);
  OutputResult Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes size bytes at data to path as one output.
OutputResult WriteOutput(const std::string& path, const uint8_t* data, size_t size);

// Flushes what the program printed to standard output; call it before the program ends, so
// that a full disk or a closed pipe is an error instead of a lost report.
OutputResult FlushStandardOutput();

// Removes the temporary file of an unfinished output, with async-signal-safe calls only: for a
// program that ends without unwinding (when memory runs out). On Windows the file goes with
// its handle.
void RemoveUnfinishedOutput();

// Sets how signals act while the program writes: a reader that closed its pipe (SIGPIPE) and
// the file-size limit (SIGXFSZ) make a write fail with an error that is reported, and
// SIGTERM, SIGINT and SIGHUP remove the temporary file of an unfinished output, then end the
// program as the signal does. A signal ignored when the program started stays ignored.
void PrepareSignals();

}  // namespace SonfoldCli

#endif  // SONFOLD_TOOLS_OUTPUT_FILE_H
