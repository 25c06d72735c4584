// The one call through which the file loader reads an open file. Tests put a call of their
// own in its place, to make a read fail or a file come out shorter than it was at open.
#ifndef SONFOLD_WAVE_FILE_READ_H
#define SONFOLD_WAVE_FILE_READ_H

#include <cstdint>

namespace Sonfold {

// Reads up to count bytes of fh into pv: the count read, 0 at the end of the file, or -1
// with errno set after an error.
using ReadPieceFn = long long (*)(int fh, void* pv, uint32_t count);

// Puts fn in place of the file read (null restores the system's) and returns the call that
// was in place. Not for concurrent use: set it before loads start.
ReadPieceFn ReplaceReadPiece(ReadPieceFn fn);

}  // namespace Sonfold

#endif  // SONFOLD_WAVE_FILE_READ_H
