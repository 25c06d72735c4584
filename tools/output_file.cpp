// Writing the program's output without replacing what the output path names: see
// output_file.h. The system calls differ between POSIX and Windows; the choices do not.
#include "tools/output_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace SonfoldCli {
namespace {

constexpr size_t kMaxWriteBytes = size_t{1} << 30;  // <-- below every system's per-call limit
constexpr int kMaxLinkHops = 40;                    // <-- as the kernel's own limit (ELOOP)
constexpr int kTempNameTries = 100;

#if defined(_WIN32)
using FileStat = struct _stat64;
int StatPath(const std::string& path, FileStat* st) {
  return _stat64(path.c_str(), st);
}
bool IsRegular(const FileStat& st) {
  return (st.st_mode & _S_IFMT) == _S_IFREG;
}
bool IsDirectory(const FileStat& st) {
  return (st.st_mode & _S_IFMT) == _S_IFDIR;
}
int OpenNew(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
}
int OpenExisting(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}
long long WriteSome(int fd, const uint8_t* data, size_t count) {
  return _write(fd, data, static_cast<unsigned>(count));
}
int CloseFile(int fd) {
  return _close(fd);
}
void RemoveFile(const std::string& path) {
  _unlink(path.c_str());
}
bool MayWrite(const std::string& path) {
  return _access(path.c_str(), 2) == 0;
}
int ProcessId() {
  return _getpid();
}
// Windows has no modes to keep beyond the read-only flag, which a rename does not carry.
void KeepOwnerAndMode(int, const FileStat*) {}
bool MoveIntoPlace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  errno = EACCES;
  return false;
}
// Windows symbolic links are followed by the calls themselves.
std::string FollowLinks(const std::string& path, int*) {
  return path;
}
int StandardOutput() {
  _setmode(1, _O_BINARY);
  return 1;
}
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
#else
using FileStat = struct stat;
int StatPath(const std::string& path, FileStat* st) {
  return stat(path.c_str(), st);
}
bool IsRegular(const FileStat& st) {
  return S_ISREG(st.st_mode);
}
bool IsDirectory(const FileStat& st) {
  return S_ISDIR(st.st_mode);
}
// Created as 0666, so the kernel applies the umask (and a folder's default ACL).
int OpenNew(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
// No O_TRUNC: a device or FIFO has nothing to truncate.
int OpenExisting(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CLOEXEC);
}
long long WriteSome(int fd, const uint8_t* data, size_t count) {
  return write(fd, data, count);
}
int CloseFile(int fd) {
  return close(fd);
}
void RemoveFile(const std::string& path) {
  unlink(path.c_str());
}
bool MayWrite(const std::string& path) {
  return access(path.c_str(), W_OK) == 0;
}
int ProcessId() {
  return static_cast<int>(getpid());
}
// The owner first: a change of owner clears the set-user-ID bits that the mode then restores.
void KeepOwnerAndMode(int fd, const FileStat* old) {
  if (old->st_uid != geteuid() || old->st_gid != getegid()) {
    if (fchown(fd, old->st_uid, old->st_gid) != 0) {
      // Only a privileged user may give a file away; the new file stays the caller's.
    }
  }
  fchmod(fd, old->st_mode & 07777);
}
bool MoveIntoPlace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
// The target of the symlink at path, or "" with errno set.
std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      return std::string();
    }
    if (static_cast<size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<size_t>(n));
    }
    buffer.resize(buffer.size() * 2);  // <-- the target may have been cut: read it again
  }
}
// The path that is finally written when every symlink on the way is followed; it need not
// exist (a dangling link names the file to create). Sets *error on a loop or a read failure.
std::string FollowLinks(const std::string& path, int* error) {
  std::string current = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    const std::string target = ReadLink(current);
    if (target.empty()) {
      *error = errno != 0 ? errno : ENOENT;
      return current;
    }
    current = target[0] == '/' ? target : FolderOf(current) + target;
  }
  *error = ELOOP;
  return current;
}
int StandardOutput() {
  return 1;
}
#endif

// Writes all bytes, looping over short writes; 0 or the errno value of the failing write.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const size_t want = size - done < kMaxWriteBytes ? size - done : kMaxWriteBytes;
    const long long n = WriteSome(fd, data + done, want);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Creates a file beside path under a name no other file has; -1 with errno on failure.
int CreateTemporary(const std::string& path, std::string* tempPath) {
  const auto clock = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    *tempPath = FolderOf(path) + ".sonfold-" + std::to_string(ProcessId()) + "-" +
                std::to_string((clock + attempt) % 1000000007) + ".tmp";
    const int fd = OpenNew(*tempPath);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

OutputResult ReplaceFile(const std::string& path, const FileStat* old, const uint8_t* data,
                         size_t size) {
  if (old != nullptr && !MayWrite(path)) {
    return {kCannotCreate, errno};  // <-- a file the caller may not write is not replaced
  }
  std::string temp;
  const int fd = CreateTemporary(path, &temp);
  if (fd < 0) {
    return {kCannotCreate, errno};
  }
  if (old != nullptr) {
    KeepOwnerAndMode(fd, old);
  }
  int error = WriteAll(fd, data, size);
  if (CloseFile(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error != 0) {
    RemoveFile(temp);
    return {kWriteError, error};
  }
  if (!MoveIntoPlace(temp, path)) {
    error = errno;
    RemoveFile(temp);
    return {kCannotCreate, error};
  }
  return {0, 0};
}

OutputResult WriteInPlace(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = OpenExisting(path);
  if (fd < 0) {
    return {kCannotCreate, errno};
  }
  int error = WriteAll(fd, data, size);
  if (CloseFile(fd) != 0 && error == 0) {
    error = errno;
  }
  return {error == 0 ? 0 : kWriteError, error};
}

OutputResult WriteStandardOutput(const uint8_t* data, size_t size) {
  std::fflush(stdout);  // <-- nothing buffered may follow the image
  const int error = WriteAll(StandardOutput(), data, size);
  return {error == 0 ? 0 : kWriteError, error};
}

}  // namespace

OutputResult WriteOutput(const std::string& path, const uint8_t* data, size_t size) {
  if (path == "-") {
    return WriteStandardOutput(data, size);
  }
  int error = 0;
  const std::string target = FollowLinks(path, &error);
  if (error != 0) {
    return {kCannotCreate, error};
  }
  FileStat st;
  if (StatPath(target, &st) != 0) {
    return errno == ENOENT ? ReplaceFile(target, nullptr, data, size)
                           : OutputResult{kCannotCreate, errno};
  }
  if (IsRegular(st)) {
    return ReplaceFile(target, &st, data, size);
  }
  if (IsDirectory(st)) {
    return {kCannotCreate, EISDIR};
  }
  return WriteInPlace(target, data, size);
}

}  // namespace SonfoldCli
