// MP3-to-PCM conversion: the PCM image, the samples against an independent decode, the
// record's state after every outcome, and exact lengths whatever the format claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "test_support.h"
#include "wave/wave_data.h"

using Sonfold::CWaveData;
using Sonfold::WAVEFORMATEX;
using namespace SonfoldTest;

namespace {

// ffmpeg's fixed-point decoder and libmpg123 round differently: one step at most.
constexpr int kMaxSampleDelta = 1;

// ASSERT_EQ returns from this helper and not from the calling test, so after a mismatch the test
// goes on with whatever the record holds. Cases that are meant to fail pass their result code as
// expected.
void LoadBytes(CWaveData& wd, const Bytes& bytes, bool toPcm, int32_t expected = 0) {
  ASSERT_EQ(expected,
            wd.LoadFrom(bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, toPcm));
}

// Everything a caller can see of a record, for "left as it was" checks.
struct Snapshot {
  // The blocks are copied, so a snapshot can still be compared after the record has replaced or
  // freed them.
  Bytes format, wave, file;
  int32_t formatSize, waveSize, fileSize;
  uint32_t allSamples;
  std::string name;
  // Compared as an address and not read through: two snapshots differ if the format block was
  // reallocated, even with the same content.
  const void* formatBlock;

  // The format copy takes a fixed 18 bytes and not GetFormatSize(), because a record can report
  // format size 0 while it still owns a block, as it does after a failed conversion. The tag name
  // goes into a std::string, so the record must return a non-null one here.
  explicit Snapshot(const CWaveData& wd)
      : format(Copy(wd.GetFormatData(), wd.GetFormatData() ? 18 : 0)),
        wave(Copy(wd.GetWaveData(), wd.GetWaveSize())),
        file(Copy(wd.GetFileData(), wd.GetFileSize())),
        formatSize(wd.GetFormatSize()),
        waveSize(wd.GetWaveSize()),
        fileSize(wd.GetFileSize()),
        allSamples(wd.GetAllSamples()),
        name(wd.GetFormatTagName()),
        formatBlock(wd.GetFormatData()) {}

  // A null pointer and a size of zero or less both give an empty copy, so a missing block and an
  // empty one look the same in the byte members.
  static Bytes Copy(const void* p, int32_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return p && n > 0 ? Bytes(b, b + n) : Bytes();
  }
  bool operator==(const Snapshot& o) const {
    return format == o.format && wave == o.wave && file == o.file && formatSize == o.formatSize &&
           waveSize == o.waveSize && fileSize == o.fileSize && allSamples == o.allSamples &&
           name == o.name && formatBlock == o.formatBlock;
  }
};

// Checks the 44-byte header and that the image's samples are the sample block.
void ExpectPcmImage(const CWaveData& wd, uint16_t channels, uint32_t rate) {
  const uint8_t* img = wd.GetFileData();
  const int32_t n = wd.GetWaveSize();
  // These two checks are fatal because the reads below need a non-null image with 44 header bytes
  // and n sample bytes.
  ASSERT_NE(nullptr, img);
  ASSERT_EQ(n + 44, wd.GetFileSize());
  EXPECT_EQ(0, std::memcmp(img, "RIFF", 4));
  // The RIFF size leaves out its own 8-byte chunk header, so it is 44 - 8 = 36 more than the
  // samples: 12000 sample bytes give 12036.
  EXPECT_EQ(static_cast<uint32_t>(n + 36), GetLE32(img + 4));
  EXPECT_EQ(0, std::memcmp(img + 8, "WAVEfmt ", 8));
  // A 16-byte "fmt " payload has no cbSize field, which puts "data" at 12 + 8 + 16 = 36 and the
  // samples at 44.
  EXPECT_EQ(16u, GetLE32(img + 16));
  EXPECT_EQ(1, GetLE16(img + 20));
  EXPECT_EQ(channels, GetLE16(img + 22));
  EXPECT_EQ(rate, GetLE32(img + 24));
  // Two bytes per sample and channel: 44100 Hz stereo gives 44100 * 2 * 2 = 176400 bytes per
  // second.
  EXPECT_EQ(rate * channels * 2u, GetLE32(img + 28));
  EXPECT_EQ(channels * 2, GetLE16(img + 32));
  EXPECT_EQ(16, GetLE16(img + 34));
  EXPECT_EQ(0, std::memcmp(img + 36, "data", 4));
  EXPECT_EQ(static_cast<uint32_t>(n), GetLE32(img + 40));
  EXPECT_EQ(0, std::memcmp(img + 44, wd.GetWaveData(), static_cast<size_t>(n)));
}

// Holds for a successful conversion, even one that produced no samples. The record's getters, the
// format it copies out and the header inside the image must agree, and the source's sample count
// must be gone.
void ExpectConvertedState(const CWaveData& wd, uint16_t channels, uint32_t rate) {
  // The reported size is 16, matching the image's "fmt " chunk, although the structure read below
  // also has a cbSize field.
  EXPECT_EQ(16, wd.GetFormatSize());
  EXPECT_EQ(wd.GetWaveSize(), wd.GetWaveBytesPresent());
  EXPECT_EQ(0u, wd.GetAllSamples());
  EXPECT_EQ(nullptr, wd.GetExtData());
  EXPECT_STREQ("PCM", wd.GetFormatTagName());
  WAVEFORMATEX f;
  wd.GetFormat(&f);
  EXPECT_EQ(1, f.wFormatTag);
  EXPECT_EQ(channels, f.nChannels);
  EXPECT_EQ(rate, f.nSamplesPerSec);
  EXPECT_EQ(16, f.wBitsPerSample);
  EXPECT_EQ(channels * 2, f.nBlockAlign);
  EXPECT_EQ(rate * channels * 2u, f.nAvgBytesPerSec);
  EXPECT_EQ(0, f.cbSize);
  ExpectPcmImage(wd, channels, rate);
}

// Compares decoded samples with the reference decode and names the first that differs.
void ExpectMatchesReference(const CWaveData& wd, const std::string& refName) {
  const Bytes ref = Fixture(refName);
  // Without this check an empty reference and an empty result would agree and the loop would
  // compare nothing.
  ASSERT_FALSE(ref.empty()) << refName;
  ASSERT_EQ(static_cast<int32_t>(ref.size()), wd.GetWaveSize()) << refName;
  const auto* got = reinterpret_cast<const uint8_t*>(wd.GetWaveData());
  for (size_t i = 0; i + 1 < ref.size(); i += 2) {
    // The cast to int16_t restores the sign before subtracting: 0xFFFF and 0x0000 are -1 and 0,
    // one step apart, but would be 65535 apart as unsigned values.
    const int a = static_cast<int16_t>(GetLE16(&ref[i]));
    const int b = static_cast<int16_t>(GetLE16(got + i));
    if (std::abs(a - b) > kMaxSampleDelta) {
      // The index counts 16-bit values across interleaved channels, so in a stereo file value 7 is
      // the second channel at sample position 3.
      FAIL() << refName << ": value " << i / 2 << " is " << b << ", reference " << a;
    }
  }
}

// The channels and rate are those expected of the PCM result. The file name must end in a
// four-character extension, which is swapped for that of the reference.
struct Mp3Case {
  const char* file;
  uint16_t channels;
  uint32_t rate;
};

class Mp3Fixtures : public ::testing::TestWithParam<Mp3Case> {};

TEST_P(Mp3Fixtures, ConvertInPlaceMatchesTheReferenceDecode) {
  const Mp3Case c = GetParam();
  CWaveData wd;
  LoadBytes(wd, Fixture(c.file), true);
  ExpectConvertedState(wd, c.channels, c.rate);
  // The last four characters are replaced, so mpeg1_mono_cbr.wav is compared with
  // mpeg1_mono_cbr.ref.pcm.
  ExpectMatchesReference(
      wd, std::string(c.file).replace(std::string(c.file).size() - 4, 4, ".ref.pcm"));
}

TEST_P(Mp3Fixtures, LoadThenToPcmEqualsLoadWithConversion) {
  const Bytes file = Fixture(GetParam().file);
  CWaveData atLoad;
  CWaveData later;
  LoadBytes(atLoad, file, true);
  LoadBytes(later, file, false);
  // A null destination converts the record in place, which must give the same image, header
  // included, as converting during the load.
  ASSERT_EQ(0, later.ToPCM(nullptr));
  ASSERT_EQ(atLoad.GetFileSize(), later.GetFileSize());
  EXPECT_EQ(0, std::memcmp(atLoad.GetFileData(), later.GetFileData(),
                           static_cast<size_t>(later.GetFileSize())));
}

// The snapshot comparison includes the address of the source's format block, so the conversion may
// not even swap that block for an equal one.
TEST_P(Mp3Fixtures, ConvertIntoAnotherRecordLeavesTheSourceAlone) {
  CWaveData src;
  CWaveData dst;
  LoadBytes(src, Fixture(GetParam().file), false);
  const Snapshot before(src);
  ASSERT_EQ(0, CWaveData::ToPCM(&src, &dst));
  EXPECT_TRUE(Snapshot(src) == before);
  ExpectConvertedState(dst, GetParam().channels, GetParam().rate);
}

// Offset of the first "data" chunk's payload in a WAVE image.
size_t DataOffset(const Bytes& wave) {
  // The offset is found by searching for the payload's bytes, so it is the first place where they
  // occur. An empty payload would give 0.
  const Bytes payload = DataPayload(wave);
  return static_cast<size_t>(std::search(wave.begin(), wave.end(), payload.begin(), payload.end()) -
                             wave.begin());
}

// A file cut short inside its "data" chunk converts exactly as the same file with the missing
// bytes written as zeros (which is what the loader fills in), wherever the cut falls.
TEST_P(Mp3Fixtures, CutShortDataDecodesAsTheZeroFilledFile) {
  const Bytes file = Fixture(GetParam().file);
  // The first cut leaves no payload byte at all. The odd step makes the cuts alternate between
  // even and odd offsets, and the loop runs to the end of the file, so chunks after "data" are cut
  // as well.
  for (size_t cut = DataOffset(file); cut < file.size(); cut += 149) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    const Bytes truncated(file.begin(), file.begin() + static_cast<long>(cut));
    Bytes zeroFilled = file;
    std::fill(zeroFilled.begin() + static_cast<long>(cut), zeroFilled.end(), 0);
    CWaveData cutShort;
    // The result is not required to be 0, since an early cut may leave too little to decode. What
    // counts is that the zero-filled file gives the same result.
    const int32_t result =
        cutShort.LoadFrom(truncated.data(), static_cast<int32_t>(truncated.size()), nullptr, true);
    CWaveData filled;
    ASSERT_EQ(result, filled.LoadFrom(zeroFilled.data(), static_cast<int32_t>(zeroFilled.size()),
                                      nullptr, true));
    ASSERT_EQ(filled.GetWaveSize(), cutShort.GetWaveSize());
    // A failed conversion leaves no sample block, so the bytes are compared only after success.
    if (result == 0) {
      EXPECT_EQ(0, std::memcmp(filled.GetWaveData(), cutShort.GetWaveData(),
                               static_cast<size_t>(filled.GetWaveSize())));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Fixtures,
                         ::testing::Values(Mp3Case{"mpeg1_stereo_cbr_fact.wav", 2, 44100},
                                           Mp3Case{"mpeg1_mono_cbr.wav", 1, 48000},
                                           Mp3Case{"mpeg2_stereo_cbr_list.wav", 2, 22050},
                                           Mp3Case{"mpeg25_mono_cbr.wav", 1, 8000},
                                           Mp3Case{"mpeg1_stereo_vbr.wav", 2, 44100},
                                           Mp3Case{"mpeg2_mono_vbr.wav", 1, 24000},
                                           Mp3Case{"ffmpeg_mp3.wav", 2, 32000},
                                           Mp3Case{"odd_list_no_pad.wav", 2, 22050}),
                         [](const auto& param_info) {
                           // GoogleTest does not accept a dot in a parameter name, so the
                           // extension is dropped: mpeg25_mono_cbr.wav becomes mpeg25_mono_cbr.
                           std::string name = param_info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// Rewrites the byte rate and frame size of a fixture's "fmt " (offsets 8 and 26 of it).
Bytes WithSizeFields(Bytes wave, uint32_t avgBytesPerSec, uint16_t blockBytes) {
  // The wave is passed by value, so the edits stay in this copy. They overwrite bytes in place,
  // which keeps the chunk offsets valid, and a wave without "fmt " comes back unchanged.
  const std::vector<ChunkSpan> chunks = Chunks(wave);
  if (const ChunkSpan* fmt = FindChunk(chunks, "fmt ")) {
    SetLE32(wave, fmt->payload + 8, avgBytesPerSec);
    SetLE16(wave, fmt->payload + 26, blockBytes);
  }
  return wave;
}

// The byte rate steers any length estimated from the data size: 16000 bytes at 1 byte per second
// claim 16000 seconds, at 0xFFFFFFFF almost none, and a rate of 0 cannot be divided by.
struct SizeFieldCase {
  const char* name;
  uint32_t avgBytesPerSec;
  uint16_t blockBytes;
};

class ExactLength : public ::testing::TestWithParam<SizeFieldCase> {};

// Writers put stock values in the size fields; the samples must not depend on them.
TEST_P(ExactLength, SamplesDoNotDependOnTheSizeEstimate) {
  const Bytes file = Fixture("mpeg1_stereo_cbr_fact.wav");
  CWaveData truth;
  LoadBytes(truth, file, true);
  CWaveData wd;
  LoadBytes(wd, WithSizeFields(file, GetParam().avgBytesPerSec, GetParam().blockBytes), true);
  ASSERT_EQ(truth.GetWaveSize(), wd.GetWaveSize());
  // The whole image is compared, so the header must be independent of the source's size fields
  // too. The fatal size check before it keeps the comparison within both images.
  EXPECT_EQ(
      0, std::memcmp(truth.GetFileData(), wd.GetFileData(), static_cast<size_t>(wd.GetFileSize())));
}

INSTANTIATE_TEST_SUITE_P(Estimates, ExactLength,
                         ::testing::Values(SizeFieldCase{"ZeroRateAndFrameSize", 0, 0},
                                           SizeFieldCase{"TinyEstimate", 0xFFFFFFFFu, 0xFFFF},
                                           SizeFieldCase{"HugeEstimate", 1, 1},
                                           SizeFieldCase{"OneByteRate", 1, 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The format bytes go in as given, so callers can also pass a tag other than MP3 or a chunk that
// is too short. No "fact" chunk is written.
Bytes Mp3Wave(const Bytes& fmt, const Bytes& data) {
  return WaveBuilder().Chunk("fmt ", fmt).Chunk("data", data).Build();
}

// The defaults fit together: 18 bytes of base format plus a cbSize of 12 make 30. Passing fewer
// bytes than 18 + cbSize builds a chunk that claims more extension than it holds.
Bytes Mp3Format(uint16_t channels, uint32_t rate, size_t bytes = 30, uint16_t cbSize = 12) {
  return FormatBlock(0x55, channels, rate, 16000, 1, 0, cbSize, bytes);
}

TEST(Conversion, PcmSourceIsLeftExactlyAsItWas) {
  CWaveData wd;
  LoadBytes(wd, Fixture("pcm_44100_stereo.wav"), false);
  const Snapshot before(wd);
  EXPECT_EQ(0, wd.ToPCM(nullptr));
  EXPECT_TRUE(Snapshot(wd) == before);
  CWaveData dst;
  LoadBytes(dst, Fixture("pcm_8000_mono_list.wav"), false);
  const Snapshot dstBefore(dst);
  // Success does not mean that the destination was filled: with a PCM source it keeps its earlier
  // content, here an 8000 Hz mono file.
  EXPECT_EQ(0, CWaveData::ToPCM(&wd, &dst));
  EXPECT_TRUE(Snapshot(dst) == dstBefore);
}

TEST(Conversion, OtherTagsAreNotConvertibleAndLeftAlone) {
  CWaveData wd;
  LoadBytes(wd, Mp3Wave(FormatBlock(2, 1, 8000, 4096, 256, 4, 0), {1, 2, 3}), false);
  const Snapshot before(wd);
  // ToPCM chooses by format tag and answers 7 for a tag it cannot convert, while calling MP3ToPCM
  // directly with the same record gives 5. Neither may touch the record.
  EXPECT_EQ(7, wd.ToPCM(nullptr));
  EXPECT_TRUE(Snapshot(wd) == before);
  EXPECT_EQ(5, CWaveData::MP3ToPCM(&wd, nullptr));
  EXPECT_TRUE(Snapshot(wd) == before);
}

TEST(Conversion, DirectMp3ToPcmRefusesPcm) {
  CWaveData wd;
  LoadBytes(wd, Fixture("pcm_44100_stereo.wav"), false);
  const Snapshot before(wd);
  // ToPCM treats a PCM record as done and returns 0. The direct call insists on an MP3 source and
  // returns 5.
  EXPECT_EQ(5, CWaveData::MP3ToPCM(&wd, nullptr));
  EXPECT_TRUE(Snapshot(wd) == before);
}

TEST(Conversion, RecordWithoutFormatIsNotConvertible) {
  CWaveData empty;
  EXPECT_EQ(7, empty.ToPCM(nullptr));
  CWaveData wd;
  // The load reports 7 because there is no format to convert from, yet the record keeps the data
  // chunk and its 2 bytes.
  LoadBytes(wd, WaveBuilder().Chunk("data", {1, 2}).Build(), true, 7);
  EXPECT_EQ(2, wd.GetWaveSize());
}

// After a failure in the codec layer the record keeps only its 18-byte PCM-tagged format.
void ExpectOnlyPcmTaggedFormat(const CWaveData& wd) {
  // Fatal, because the next line reads through the pointer.
  ASSERT_NE(nullptr, wd.GetFormatData());
  EXPECT_EQ(1, wd.GetFormatData()->wFormatTag);
  // The block exists but its reported size is 0, so the size cannot be used to tell whether there
  // is a block.
  EXPECT_EQ(0, wd.GetFormatSize());
  EXPECT_EQ(0, wd.GetWaveSize());
  EXPECT_EQ(0, wd.GetFileSize());
  EXPECT_EQ(0u, wd.GetAllSamples());
  EXPECT_STREQ("", wd.GetFormatTagName());
  EXPECT_EQ(nullptr, wd.GetWaveData());
  EXPECT_EQ(nullptr, wd.GetFileData());
  EXPECT_EQ(nullptr, wd.GetExtData());
}

// In these cases result 6 goes with a format that is refused although the frames are real, and 4
// with an acceptable format whose data yields no audio.
struct FailureCase {
  const char* name;
  Bytes wave;
  int32_t result;
};

class CodecFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CodecFailures, ResetTheRecordToAPcmTaggedFormat) {
  CWaveData wd;
  LoadBytes(wd, GetParam().wave, true, GetParam().result);
  ExpectOnlyPcmTaggedFormat(wd);
  // A second conversion sees PCM and does nothing.
  const Snapshot before(wd);
  EXPECT_EQ(0, wd.ToPCM(nullptr));
  EXPECT_TRUE(Snapshot(wd) == before);
}

std::vector<FailureCase> FailureCases() {
  // Real frames are used in the format cases so that only the header can cause the failure. The
  // payload must hold at least 200 bytes for the last case.
  const Bytes mp3 = DataPayload(Fixture("mpeg1_stereo_cbr_fact.wav"));
  return {
      {"NoChannels", Mp3Wave(Mp3Format(0, 44100), mp3), 6},
      {"ThreeChannels", Mp3Wave(Mp3Format(3, 44100), mp3), 6},
      {"RateThatIsNoMpegRate", Mp3Wave(Mp3Format(2, 12345), mp3), 6},
      {"RandomBytes", Mp3Wave(Mp3Format(2, 44100), RandomBytes(4000, 1)), 4},
      {"Zeros", Mp3Wave(Mp3Format(2, 44100), Bytes(3000, 0)), 4},
      {"HalfAFrame", Mp3Wave(Mp3Format(2, 44100), Bytes(mp3.begin(), mp3.begin() + 200)), 4},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, CodecFailures, ::testing::ValuesIn(FailureCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Conversion, EmptyOrMissingDataGivesTheBareImage) {
  // One wave has a "data" chunk of length zero and the other has none. Both must convert to a
  // 44-byte image whose RIFF size is 36.
  for (const Bytes& wave : {Mp3Wave(Mp3Format(2, 44100), {}),
                            WaveBuilder().Chunk("fmt ", Mp3Format(2, 44100)).Build()}) {
    CWaveData wd;
    LoadBytes(wd, wave, true);
    EXPECT_EQ(0, wd.GetWaveSize());
    // The sample pointer must be non-null even with no samples, which also gives the memcmp in
    // ExpectPcmImage a valid argument for its zero-length comparison.
    EXPECT_NE(nullptr, wd.GetWaveData());
    ExpectConvertedState(wd, 2, 44100);
  }
}

// A damaged frame (a fuzz finding) makes libmpg123 read scratch bytes it has not written yet.
// glibc's M_PERTURB fills every new heap block with a pattern: the samples must not depend on
// it, that is on what earlier work left in the heap.
TEST(Conversion, DamagedFrameGivesTheSameSamplesWhateverTheHeapHeld) {
#if !defined(__GLIBC__) || defined(SONFOLD_SYSTEM_MPG123)
  GTEST_SKIP() << "needs glibc's M_PERTURB and the libmpg123 built with the library";
#else
  const Bytes input = ReadFile(std::string(SONFOLD_FUZZ_REGRESSIONS) +
                               "/load-damaged-frame-reads-unwritten-scratch");
  ASSERT_FALSE(input.empty());
  auto convert = [&input](int perturb) {
    // The pattern is set before the record exists, so the blocks allocated during the load are
    // covered by it.
    mallopt(M_PERTURB, perturb);
    CWaveData wd;
    const int32_t result =
        wd.LoadFrom(input.data(), static_cast<int32_t>(input.size()), nullptr, true);
    const auto* bytes = reinterpret_cast<const uint8_t*>(wd.GetWaveData());
    // The samples are copied out because the record is destroyed when the lambda returns. A null
    // block gives an empty result.
    const Bytes samples(bytes, bytes + (bytes != nullptr ? wd.GetWaveSize() : 0));
    // Filling is switched off again so that it does not carry over into the rest of the test run.
    mallopt(M_PERTURB, 0);
    EXPECT_EQ(0, result);
    return samples;
  };
  const Bytes first = convert(0x55);
  EXPECT_FALSE(first.empty());
  // 0x55 and 0xAA are bitwise complements, so each bit of a filled block differs between the two
  // runs, and a sample that depends on unwritten memory is likely to change.
  EXPECT_EQ(first, convert(0xAA));
#endif
}

TEST(Conversion, FormatWhoseExtensionIsCutShortStillConverts) {
  // cbSize claims 12 extension bytes but the chunk holds none (or only some) of them.
  const Bytes mp3 = DataPayload(Fixture("mpeg1_stereo_cbr_fact.wav"));
  CWaveData truth;
  LoadBytes(truth, Fixture("mpeg1_stereo_cbr_fact.wav"), true);
  // 16 bytes leave out cbSize, 17 hold half of it, 18 hold it with no extension, and 20 and 29
  // hold 2 and 11 of the 12 bytes claimed.
  for (size_t fmtBytes : {16u, 17u, 18u, 20u, 29u}) {
    CWaveData wd;
    LoadBytes(wd, Mp3Wave(Mp3Format(2, 44100, fmtBytes, 12), mp3), true);
    EXPECT_EQ(truth.GetWaveSize(), wd.GetWaveSize()) << fmtBytes;
  }
  CWaveData wd;
  // The largest possible claim, 65535 extension bytes in a chunk that ends right after cbSize.
  LoadBytes(wd, Mp3Wave(Mp3Format(2, 44100, 18, 0xFFFF), mp3), true);
  EXPECT_EQ(truth.GetWaveSize(), wd.GetWaveSize());
}

TEST(Conversion, FramesThatDisagreeWithTheFormatFollowTheFormat) {
  // 44100 Hz stereo frames under a "fmt " that says 22050 Hz mono.
  CWaveData wd;
  LoadBytes(wd, Fixture("mismatch_fmt.wav"), true);
  ExpectConvertedState(wd, 1, 22050);
  CWaveData real;
  // The same frames are decoded under a header that matches them, as the yardstick for the length.
  LoadBytes(real, Mp3Wave(Mp3Format(2, 44100), DataPayload(Fixture("mismatch_fmt.wav"))), true);
  // Half the rate and half the channels: a quarter of the bytes, give or take a frame.
  EXPECT_NEAR(real.GetWaveSize() / 4.0, wd.GetWaveSize(), 1152.0 * 2);
}

}  // namespace
