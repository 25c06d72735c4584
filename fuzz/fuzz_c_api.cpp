// The C interface and its handle table: a fuzzed script of sonfold_* calls (create, the five
// loads, conversion, every query, dispose, calls on disposed, stray and null handles) runs on
// three handle slots, and the same script runs on three instances of the C++ class. Every
// result and every query must match the class's, each block handed out is read whole, and a
// disposed or unknown handle must answer 0, NULL, false or Failed.
//
// Input: byte 0 gives the script's length (1 to 32 calls), the next bytes are the calls, and
// the rest is the WAVE image that the loads read (from memory, and from a scratch file).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "facade/mp3topcm.h"
#include "facade/sonfold.h"
#include "fuzz_support.h"

namespace {

using Sonfold::MP3ToPCM;
using SonfoldFuzz::Bytes;
using SonfoldFuzz::CopyBlock;

constexpr int kSlots = 3;

// What a caller can read through the queries, blocks copied whole.
struct Seen {
  int32_t fileSize, formatSize, extSize, waveSize, present;
  uint32_t allSamples, milliTime, avgBytes, rate;
  uint16_t bits, align, tag, channels;
  bool pcm, mp3, hasName, hasExt;
  std::string name;
  Bytes format, wave, file;

  bool operator==(const Seen& o) const {
    return fileSize == o.fileSize && formatSize == o.formatSize && extSize == o.extSize &&
           waveSize == o.waveSize && present == o.present && allSamples == o.allSamples &&
           milliTime == o.milliTime && avgBytes == o.avgBytes && rate == o.rate && bits == o.bits &&
           align == o.align && tag == o.tag && channels == o.channels && pcm == o.pcm &&
           mp3 == o.mp3 && hasName == o.hasName && hasExt == o.hasExt && name == o.name &&
           format == o.format && wave == o.wave && file == o.file;
  }
};

// Format blocks are allocated with at least 18 bytes.
int64_t FormatBlockBytes(int32_t formatSize) {
  return formatSize > 18 ? formatSize : 18;
}

Seen SeeC(const sonfold_mp3topcm* h) {
  Seen s;
  s.fileSize = sonfold_get_file_size(h);
  s.formatSize = sonfold_get_format_size(h);
  s.extSize = sonfold_get_ext_size(h);
  s.waveSize = sonfold_get_wave_size(h);
  s.present = sonfold_get_wave_bytes_present(h);
  s.allSamples = sonfold_get_all_samples(h);
  s.milliTime = sonfold_get_milli_time(h);
  s.avgBytes = sonfold_get_avg_bytes_per_sec(h);
  s.rate = sonfold_get_samples_per_sec(h);
  s.bits = sonfold_get_bits_per_sample(h);
  s.align = sonfold_get_block_align(h);
  s.tag = sonfold_get_format_tag(h);
  s.channels = sonfold_get_channels(h);
  s.pcm = sonfold_is_format_tag_pcm(h);
  s.mp3 = sonfold_is_format_tag_mp3(h);
  const char* name = sonfold_get_format_tag_name(h);
  s.hasName = name != nullptr;
  s.name = name != nullptr ? name : "";
  s.hasExt = sonfold_get_ext_data(h) != nullptr;
  const sonfold_waveformatex* format = sonfold_get_format_data(h);
  s.format = format != nullptr ? CopyBlock(format, FormatBlockBytes(s.formatSize)) : Bytes();
  s.wave = CopyBlock(sonfold_get_wave_data(h), s.waveSize);
  s.file = CopyBlock(sonfold_get_file_data(h), s.fileSize);
  return s;
}

Seen SeeCpp(const MP3ToPCM* m) {
  if (m == nullptr) {
    return SeeC(nullptr);  // <-- a disposed twin answers as an unknown handle
  }
  Seen s;
  s.fileSize = m->GetFileSize();
  s.formatSize = m->GetFormatSize();
  s.extSize = m->GetExtSize();
  s.waveSize = m->GetWaveSize();
  s.present = m->GetWaveBytesPresent();
  s.allSamples = m->GetAllSamples();
  s.milliTime = m->GetMilliTime();
  s.avgBytes = m->GetAvgBytesPerSec();
  s.rate = m->GetSamplesPerSec();
  s.bits = m->GetBitsPerSample();
  s.align = m->GetBlockAlign();
  s.tag = m->GetFormatTag();
  s.channels = m->GetChannels();
  s.pcm = m->IsFormatTagPCM();
  s.mp3 = m->IsFormatTagMP3();
  const char* name = m->GetFormatTagName();
  s.hasName = name != nullptr;
  s.name = name != nullptr ? name : "";
  s.hasExt = m->GetExtData() != nullptr;
  const auto* format = m->GetFormatData();
  s.format = format != nullptr ? CopyBlock(format, FormatBlockBytes(s.formatSize)) : Bytes();
  s.wave = CopyBlock(m->GetWaveData(), s.waveSize);
  s.file = CopyBlock(m->GetFileData(), s.fileSize);
  return s;
}

// A handle that names nothing answers every call with the fallback, and changes nothing.
void CheckUnknown(sonfold_mp3topcm* h, const char* path) {
  const Seen s = SeeC(h);
  SONFOLD_CHECK(!s.hasName && s.file.empty() && s.wave.empty() && s.format.empty());
  SONFOLD_CHECK2(s.fileSize == 0 && s.waveSize == 0, s.fileSize, s.waveSize);
  SONFOLD_CHECK2(s.tag == 0 && !s.pcm && !s.mp3 && s.milliTime == 0, s.tag, s.milliTime);
  SONFOLD_CHECK(sonfold_to_pcm(h) == SONFOLD_FAILED);
  SONFOLD_CHECK(sonfold_load_file_ex(h, path, true) == SONFOLD_FAILED);
  SONFOLD_CHECK(sonfold_load_memory(h, nullptr, 0) == SONFOLD_FAILED);
  sonfold_dispose(h);
}

// One handle slot and its twin instance.
struct Slot {
  sonfold_mp3topcm* h = nullptr;
  std::unique_ptr<MP3ToPCM> twin;
  bool live = false;
};

struct Script {
  Slot slots[kSlots];
  const uint8_t* wave;
  int32_t waveBytes;
  const char* path;

  void Compare(const Slot& s) const {
    SONFOLD_CHECK(SeeC(s.h) == SeeCpp(s.live ? s.twin.get() : nullptr));
  }

  // Runs the same load or conversion on the handle and on its twin; the results must match.
  template <typename C, typename Cpp>
  void Both(Slot& s, C onHandle, Cpp onTwin) {
    const int32_t rc = onHandle(s.h);
    SonfoldFuzz::CheckResult(rc);
    const int32_t want = s.live ? static_cast<int32_t>(onTwin(*s.twin)) : SONFOLD_FAILED;
    SONFOLD_CHECK2(rc == want, rc, want);
  }

  void Create(Slot& s) {
    if (s.live) {
      sonfold_dispose(s.h);
    }
    s.h = sonfold_create();
    s.twin.reset(new MP3ToPCM());
    s.live = s.h != nullptr;
    SONFOLD_CHECK(s.h != nullptr && s.twin->IsAlive());
  }

  void Dispose(Slot& s) {
    sonfold_dispose(s.h);  // <-- the number stays in the slot: later calls use a stale handle
    s.live = false;
    s.twin.reset();
  }

  void Step(uint8_t op) {
    Slot& s = slots[(op >> 4) % kSlots];
    const bool flag = (op & 0x80) != 0;
    const uint8_t* w = wave;
    const int32_t n = waveBytes;
    const char* p = path;
    switch (op & 0x0F) {
      case 0:
        Create(s);
        break;
      case 1:
        Dispose(s);
        break;
      case 2:
        Both(
            s, [&](sonfold_mp3topcm* h) { return sonfold_load_memory_ex(h, w, n, flag); },
            [&](MP3ToPCM& m) { return m.Load(w, n, flag); });
        break;
      case 3:
        Both(
            s, [&](sonfold_mp3topcm* h) { return sonfold_load_memory(h, w, n); },
            [&](MP3ToPCM& m) { return m.Load(w, n); });
        break;
      case 4:
        Both(
            s, [&](sonfold_mp3topcm* h) { return sonfold_load_file_ex(h, p, flag); },
            [&](MP3ToPCM& m) { return m.Load(p, flag); });
        break;
      case 5:
        Both(
            s, [&](sonfold_mp3topcm* h) { return sonfold_load_file(h, p); },
            [&](MP3ToPCM& m) { return m.Load(p); });
        break;
      case 6:
        Both(
            s, [](sonfold_mp3topcm* h) { return sonfold_to_pcm(h); },
            [](MP3ToPCM& m) { return m.ToPCM(); });
        break;
      case 7:
        // The instance's own image as the buffer of its next load: copied before the reset.
        Both(
            s,
            [&](sonfold_mp3topcm* h) {
              return sonfold_load_memory_ex(h, sonfold_get_file_data(h), sonfold_get_file_size(h),
                                            flag);
            },
            [&](MP3ToPCM& m) { return m.Load(m.GetFileData(), m.GetFileSize(), flag); });
        break;
      case 8:
        Both(
            s, [](sonfold_mp3topcm* h) { return sonfold_load_memory_ex(h, nullptr, 12, true); },
            [](MP3ToPCM& m) { return m.Load(nullptr, 12, true); });
        Both(
            s, [&](sonfold_mp3topcm* h) { return sonfold_load_memory(h, w, -1); },
            [&](MP3ToPCM& m) { return m.Load(w, -1); });
        break;
      case 9:
        Both(
            s, [&](sonfold_mp3topcm* h) { return sonfold_load_file_ex(h, nullptr, flag); },
            [&](MP3ToPCM& m) { return m.Load(static_cast<const char*>(nullptr), flag); });
        break;
      case 10:
        // Null, and a real handle with a slot index far past the table's: neither names one.
        CheckUnknown(nullptr, p);
        CheckUnknown(reinterpret_cast<sonfold_mp3topcm*>(reinterpret_cast<uintptr_t>(s.h) ^
                                                         (uintptr_t{1} << (20 + op % 12))),
                     p);
        break;
      default:
        Compare(s);
        break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SonfoldFuzz::MakeScratchInput("fuzz_c_api");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x7FFFFFFF) {
    return -1;
  }
  const size_t calls = 1 + data[0] % 32;
  if (size < 1 + calls) {
    return -1;
  }
  const uint8_t* wave = data + 1 + calls;
  const size_t waveBytes = size - 1 - calls;
  if (SonfoldFuzz::DeclaresHugeKeptChunk(wave, waveBytes)) {
    return -1;
  }
  const char* path = SonfoldFuzz::WriteScratchInput(wave, waveBytes);

  Script script{{}, wave, static_cast<int32_t>(waveBytes), path};
  for (Slot& slot : script.slots) {
    script.Create(slot);
  }
  for (size_t i = 0; i < calls; ++i) {
    script.Step(data[1 + i]);
  }
  for (Slot& slot : script.slots) {
    script.Compare(slot);
    if (!slot.live) {
      CheckUnknown(slot.h, path);
    }
    script.Dispose(slot);
    CheckUnknown(slot.h, path);
  }
  return 0;
}
