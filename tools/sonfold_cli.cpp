// sonfold: prints what the library reads from a WAVE file, or converts one to PCM.
//
//   sonfold info [--json] FILE   loads FILE without conversion and prints every query
//   sonfold convert IN OUT       converts IN and writes the PCM WAVE image to OUT
//
// The exit status is the library's result code (0-7), or 64 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "sonfold.h"

namespace {

constexpr int kUsageError = 64;
constexpr int kFailed = 4;

int Usage() {
  std::fputs(
      "usage: sonfold info [--json] FILE\n"
      "       sonfold convert IN OUT\n"
      "\n"
      "info     loads FILE without conversion and prints every query of the library\n"
      "convert  converts IN (MPEG Layer-3 or PCM WAVE) and writes the PCM WAVE to OUT\n"
      "Exit status: the result code (0 Success ... 7 NotConvertible), 64 for usage errors.\n",
      stderr);
  return kUsageError;
}

void ReportResult(const char* file, int32_t code) {
  std::fprintf(stderr, "sonfold: %s: %s (%d): %s\n", file, sonfold_result_name(code), code,
               sonfold_result_meaning(code));
}

// Writes s as a JSON string literal.
void PrintJsonString(const char* s) {
  std::putchar('"');
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      std::printf("\\%c", *p);
    } else if (*p < 0x20) {
      std::printf("\\u%04x", *p);
    } else {
      std::putchar(*p);
    }
  }
  std::putchar('"');
}

struct Field {
  const char* key;
  long long value;
};

void PrintInfo(const sonfold_mp3topcm* h, const char* file, int32_t result, bool json) {
  const sonfold_waveformatex* f = sonfold_get_format_data(h);
  // The record's own format block; a load without "fmt " has none, and then all read 0.
  const Field fields[] = {
      {"result", result},
      {"fileSize", sonfold_get_file_size(h)},
      {"formatSize", sonfold_get_format_size(h)},
      {"waveSize", sonfold_get_wave_size(h)},
      {"allSamples", sonfold_get_all_samples(h)},
      {"milliTime", sonfold_get_milli_time(h)},
      {"formatTag", f ? f->wFormatTag : 0},
      {"channels", f ? f->nChannels : 0},
      {"samplesPerSec", f ? f->nSamplesPerSec : 0},
      {"avgBytesPerSec", f ? f->nAvgBytesPerSec : 0},
      {"blockAlign", f ? f->nBlockAlign : 0},
      {"bitsPerSample", f ? f->wBitsPerSample : 0},
  };
  const char* name = sonfold_get_format_tag_name(h);
  if (json) {
    std::printf("{\"result\": %lld, \"resultName\": ", fields[0].value);
    PrintJsonString(sonfold_result_name(result));
    for (size_t i = 1; i < sizeof(fields) / sizeof(fields[0]); ++i) {
      std::printf(", \"%s\": %lld", fields[i].key, fields[i].value);
      if (std::strcmp(fields[i].key, "formatTag") == 0) {
        std::printf(", \"formatTagName\": ");
        PrintJsonString(name);
      }
    }
    std::printf("}\n");
    return;
  }
  std::printf("file            %s\n", file);
  std::printf("result          %d %s\n", result, sonfold_result_name(result));
  for (size_t i = 1; i < sizeof(fields) / sizeof(fields[0]); ++i) {
    std::printf("%-15s %lld\n", fields[i].key, fields[i].value);
    if (std::strcmp(fields[i].key, "formatTag") == 0) {
      std::printf("%-15s %s\n", "formatTagName", name ? name : "");
    }
  }
}

int Info(const char* file, bool json) {
  sonfold_mp3topcm* h = sonfold_create();
  if (h == nullptr) {
    ReportResult(file, kFailed);
    return kFailed;
  }
  const int32_t result = sonfold_load_file(h, file);
  PrintInfo(h, file, result, json);
  if (result != 0) {
    ReportResult(file, result);
  }
  sonfold_dispose(h);
  return result;
}

// Writes size bytes to path through a temporary file beside it, renamed into place, so a
// failure never leaves a partial output.
bool WriteWhole(const char* path, const uint8_t* data, size_t size) {
  std::string temp = std::string(path) + ".partXXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    return false;
  }
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n > 0;
    done += ok ? static_cast<size_t>(n) : 0;
  }
  fchmod(fd, 0644);
  ok = (close(fd) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path) == 0) {
    return true;
  }
  std::remove(temp.c_str());
  return false;
}

int Convert(const char* in, const char* out) {
  sonfold_mp3topcm* h = sonfold_create();
  if (h == nullptr) {
    ReportResult(in, kFailed);
    return kFailed;
  }
  int32_t result = sonfold_load_file_ex(h, in, true);
  if (result == 0) {
    const int32_t size = sonfold_get_file_size(h);
    if (!WriteWhole(out, sonfold_get_file_data(h), size > 0 ? static_cast<size_t>(size) : 0)) {
      std::fprintf(stderr, "sonfold: %s: cannot write: %s\n", out, std::strerror(errno));
      result = kFailed;
    }
  } else {
    ReportResult(in, result);
  }
  sonfold_dispose(h);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "info") == 0 && std::strcmp(argv[2], "--json") != 0) {
    return Info(argv[2], false);
  }
  if (argc == 4 && std::strcmp(argv[1], "info") == 0 && std::strcmp(argv[2], "--json") == 0) {
    return Info(argv[3], true);
  }
  if (argc == 4 && std::strcmp(argv[1], "convert") == 0) {
    return Convert(argv[2], argv[3]);
  }
  return Usage();
}
