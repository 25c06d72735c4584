// The command-line program on Windows: what its output path names there (device names, paths
// past 260 characters, symbolic links). The program is started with CreateProcessW, with its
// standard output and error in files, as no POSIX shell is at hand.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "sonfold.h"
#include "test_support.h"

using namespace SonfoldTest;

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) {
    return std::string();
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

// A folder's path with Windows' separators, as a user of the program types it.
std::wstring Backslashed(const std::string& path) {
  std::wstring out = Wide(path);
  for (wchar_t& c : out) {
    c = c == L'/' ? L'\\' : c;
  }
  return out;
}

// The program beside this test program.
std::wstring ProgramPath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring self(buffer.data(), n);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"sonfold.exe";
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuotedArgument(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

struct CliRun {
  int status;
  std::string err;
};

HANDLE InheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// Runs the program in folder with args; its standard error is returned, its output dropped.
CliRun RunCli(const ScratchDir& folder, const std::vector<std::wstring>& args) {
  std::wstring command = QuotedArgument(ProgramPath());
  for (const std::wstring& arg : args) {
    command += L" " + QuotedArgument(arg);
  }
  const std::wstring errPath = Backslashed(folder.path()) + L".stderr";
  const std::wstring outPath = Backslashed(folder.path()) + L".stdout";
  HANDLE err = InheritableFile(errPath);
  HANDLE out = InheritableFile(outPath);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring cwd = Backslashed(folder.path());
  CliRun run{-1, ""};
  if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  const Bytes errBytes = ReadFile(Narrow(errPath));
  run.err.assign(errBytes.begin(), errBytes.end());
  DeleteFileW(errPath.c_str());
  DeleteFileW(outPath.c_str());
  return run;
}

// The whole file at a path of any length.
Bytes ReadLong(const std::wstring& path) {
  Bytes bytes;
  HANDLE h = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return bytes;
  }
  uint8_t buffer[65536];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  CloseHandle(h);
  return bytes;
}

// Names in the folder, so a test can see that nothing else was made there.
std::vector<std::string> Listing(const std::wstring& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((L"\\\\?\\" + folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(Narrow(name));
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

Bytes LibraryImage(const std::string& path) {
  sonfold_mp3topcm* h = sonfold_create();
  Bytes image;
  if (sonfold_load_file_ex(h, path.c_str(), true) == 0) {
    const uint8_t* data = sonfold_get_file_data(h);
    image.assign(data, data + sonfold_get_file_size(h));
  }
  sonfold_dispose(h);
  return image;
}

const std::string kMpeg = FixturePath("mpeg25_mono_cbr.wav");

// A name such as NUL is the null device in every folder: it is written, and nothing named
// after it (or a temporary file) is made.
TEST(CliWindows, DeviceNamesAreWrittenDirectly) {
  ScratchDir folder;
  for (const wchar_t* name : {L"NUL", L"nul", L"NUL.wav", L"nul.txt"}) {
    SCOPED_TRACE(Narrow(name));
    const CliRun run = RunCli(folder, {L"convert", Wide(kMpeg), name});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(std::vector<std::string>{}, Listing(Backslashed(folder.path())));
  }
}

// Folders nested past MAX_PATH (260 characters), by absolute and by relative path.
TEST(CliWindows, OutputPathsPastTheOldLengthLimitWork) {
  ScratchDir folder;
  const std::wstring level(100, L'd');
  std::wstring relative;
  for (int i = 0; i < 3; ++i) {
    relative += (i ? L"\\" : L"") + level;
    ASSERT_TRUE(CreateDirectoryW(
        (L"\\\\?\\" + Backslashed(folder.path()) + L"\\" + relative).c_str(), nullptr));
  }
  const std::wstring absolute = Backslashed(folder.path()) + L"\\" + relative + L"\\abs.wav";
  ASSERT_GT(absolute.size(), 300u);
  const Bytes image = LibraryImage(kMpeg);
  const CliRun byAbsolute = RunCli(folder, {L"convert", Wide(kMpeg), absolute});
  EXPECT_EQ(0, byAbsolute.status) << byAbsolute.err;
  EXPECT_EQ(image, ReadLong(absolute));
  const CliRun byRelative = RunCli(folder, {L"convert", Wide(kMpeg), relative + L"\\rel.wav"});
  EXPECT_EQ(0, byRelative.status) << byRelative.err;
  EXPECT_EQ(image, ReadLong(Backslashed(folder.path()) + L"\\" + relative + L"\\rel.wav"));
  EXPECT_EQ((std::vector<std::string>{"abs.wav", "rel.wav"}),
            Listing(Backslashed(folder.path()) + L"\\" + relative));
}

// Each failure names its own cause, also on a long path.
TEST(CliWindows, FailuresNameTheirCause) {
  ScratchDir folder;
  const std::wstring base = Backslashed(folder.path());
  const std::wstring longMissing =
      base + L"\\" + std::wstring(150, L'm') + L"\\" + std::wstring(150, L'n') + L"\\out.wav";
  CreateDirectoryW((base + L"\\dir.wav").c_str(), nullptr);
  struct Case {
    std::wstring out;
    std::string cause;
  };
  const Case cases[] = {
      {base + L"\\no\\such\\out.wav", "No such file or directory (CannotCreate, 73)"},
      {longMissing, "No such file or directory (CannotCreate, 73)"},
      {base + L"\\dir.wav", "Is a directory (CannotCreate, 73)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.out));
    const CliRun run = RunCli(folder, {L"convert", Wide(kMpeg), c.out});
    EXPECT_EQ(73, run.status);
    EXPECT_EQ("sonfold: " + Narrow(c.out) + ": " + c.cause + "\r\n", run.err);  // <-- text mode
  }
}

// A process ended while it writes (TerminateProcess, as Ctrl+C and Task Manager end it)
// leaves no temporary file: the file is deleted with its handle until it is whole. The
// process is ended once the temporary file shows; one that finished first is run again.
TEST(CliWindows, EndedProcessLeavesNoTemporaryFile) {
  ScratchDir folder;
  const uint32_t bytes = 64 << 20;  // <-- long enough a write for the end to land in it
  Bytes wave = WaveBuilder()
                   .Chunk("fmt ", PcmFormat16(2, 44100))
                   .RawChunk("data", bytes, {})
                   .RiffSize(36 + bytes)
                   .Build();
  wave.resize(44 + bytes);
  ASSERT_TRUE(WriteFile(folder / "long.wav", wave));
  wave = Bytes();
  const std::wstring base = Backslashed(folder.path());
  int landed = 0;
  for (int attempt = 0; attempt < 20 && landed == 0; ++attempt) {
    ASSERT_TRUE(WriteFile(folder / "out.wav", {9, 9, 9}));
    std::wstring command = QuotedArgument(ProgramPath()) + L" convert long.wav out.wav";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                               base.c_str(), &startup, &process));
    bool seen = false;
    while (!seen && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      for (const std::string& name : Listing(base)) {
        seen = seen || name.compare(0, 9, ".sonfold-") == 0;
      }
    }
    if (seen && TerminateProcess(process.hProcess, 99)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      landed += code == 99 ? 1 : 0;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ((std::vector<std::string>{"long.wav", "out.wav"}), Listing(base));
    const Bytes out = ReadFile(folder / "out.wav");
    EXPECT_TRUE(out == (Bytes{9, 9, 9}) || out.size() == 44 + bytes) << out.size();
  }
  EXPECT_EQ(1, landed) << "the process was never ended while it wrote";
}

// A symbolic link stays, and its target is replaced, as on POSIX systems. Where links cannot
// be made (no privilege or developer mode, or wine, whose links are POSIX links that
// scripts/targets makes for its own check) there is nothing to test.
TEST(CliWindows, SymbolicLinkIsFollowedAndItsTargetReplaced) {
  ScratchDir folder;
  const std::wstring base = Backslashed(folder.path());
  CreateDirectoryW((base + L"\\real").c_str(), nullptr);
  ASSERT_TRUE(WriteFile(folder / "real/target.wav", {1, 2, 3}));
  const std::wstring link = base + L"\\link.wav";
  const bool made = CreateSymbolicLinkW(link.c_str(), L"real\\target.wav",
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no symbolic link can be made and seen here";
  }
  const CliRun run = RunCli(folder, {L"convert", Wide(kMpeg), link});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_TRUE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(LibraryImage(kMpeg), ReadFile(folder / "real/target.wav"));
}

}  // namespace
