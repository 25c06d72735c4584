// Behaviours of the public class, written once and run against every face of it: the C++
// class and the exported C interface. Each face is an adapter with the same members.
#ifndef SONFOLD_TESTS_FACADE_CASES_H
#define SONFOLD_TESTS_FACADE_CASES_H

#include <gtest/gtest.h>
#include <string>

#include "test_support.h"

namespace SonfoldTest {

// Tag 2 is neither PCM nor MP3, so the file loads but a conversion is refused with 7. The cases
// check for its three data bytes and its 18-byte format afterwards.
inline Bytes Tag2Wave() {
  return WaveBuilder()
      .Chunk("fmt ", FormatBlock(2, 1, 8000, 4096, 256, 4, 0))
      .Chunk("data", {1, 2, 3})
      .Build();
}

// The frames are real, so the failure comes from the header and gives 6, not the 4 of undecodable
// data.
inline Bytes NoSuggestionWave() {
  // MPEG Layer-3 with zero channels: no PCM format can be suggested for it.
  return WaveBuilder()
      .Chunk("fmt ", FormatBlock(0x55, 0, 44100, 16000, 1, 0, 0))
      .Chunk("data", DataPayload(Fixture("mpeg1_stereo_cbr_fact.wav")))
      .Build();
}

// One row per result a load can give: the input, and what the caller sees afterwards. Every
// row starts from an instance that loaded a 44100 Hz stereo PCM file, so rows that keep the
// format copy still show 2 channels at 44100 Hz.
struct LoadOutcome {
  // Shown by SCOPED_TRACE, so a failed check names its row.
  const char* name;
  Bytes input;         // loaded from a scratch file, unless missingPath
  bool missingPath;    // load a path that does not exist instead
  int32_t result;      // with conversion asked for
  uint16_t channels;   // GetChannels afterwards: the format copy
  uint32_t rate;       // GetSamplesPerSec afterwards
  int32_t fileSize;    // -1: the input's length
  int32_t formatSize;  // GetFormatSize (GetExtSize must agree)
  int formatTag;       // the record's own format block tag; -1: no block
  // Also true for a file that loaded but could not be converted, since its original data stays.
  bool hasWaveData;
};

// The success row's 12044 bytes are a 44-byte header and 12000 bytes of samples: 6000 mono
// samples, or 0.75 seconds at 8000 Hz.
inline std::vector<LoadOutcome> LoadOutcomes() {
  const Bytes mp3 = DataPayload(Fixture("mpeg1_stereo_cbr_fact.wav"));
  // The last columns show how far a load got. Files rejected for their header keep their bytes but
  // have no format block, failed conversions drop the bytes and leave a block tagged 1 with size
  // 0, and an unconvertible tag keeps the whole record.
  return {
      {"Success", Fixture("mpeg25_mono_cbr.wav"), false, 0, 1, 8000, 12044, 16, 1, true},
      {"FileOpenError", {}, true, 1, 2, 44100, 0, 0, -1, false},
      {"NotRiff",
       {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
       false,
       2,
       2,
       44100,
       -1,
       0,
       -1,
       false},
      {"NotWave", WaveBuilder().Form("AVI ").Build(), false, 3, 2, 44100, -1, 0, -1, false},
      {"FailedNoAudio",
       WaveBuilder()
           .Chunk("fmt ", FormatBlock(0x55, 1, 8000, 3000, 1, 0, 0))
           .Chunk("data", RandomBytes(2000, 9))
           .Build(),
       false, 4, 2, 44100, 0, 0, 1, false},
      {"NoSuggestedFormat", NoSuggestionWave(), false, 6, 2, 44100, 0, 0, 1, false},
      {"NotConvertible", Tag2Wave(), false, 7, 2, 44100, -1, 18, 2, true},
  };
}

// Api is the adapter for one face. It needs a default constructor, Load from a path and from
// memory with an optional conversion flag, and a static TagOf that reads the tag from its own kind
// of format block.
template <typename Api>
class PublicClass : public ::testing::Test {
 protected:
  // The format length two ways, checked after every step of every case.
  static void ExpectExtSizeIsFormatSize(const Api& api) {
    EXPECT_EQ(api.GetFormatSize(), api.GetExtSize());
  }
  // These queries answer from the instance's format copy and not from the record's block, so the
  // two can differ after a failed load. Zeros are expected before a first successful load and
  // after Dispose.
  static void ExpectFormatQueriesZero(const Api& api) {
    EXPECT_EQ(0, api.GetFormatTag());
    EXPECT_EQ(0, api.GetChannels());
    EXPECT_EQ(0u, api.GetSamplesPerSec());
    EXPECT_EQ(0u, api.GetAvgBytesPerSec());
    EXPECT_EQ(0, api.GetBlockAlign());
    EXPECT_EQ(0, api.GetBitsPerSample());
    EXPECT_FALSE(api.IsFormatTagPCM());
    EXPECT_FALSE(api.IsFormatTagMP3());
  }
  // File data and the tag name are left to the callers. The name in particular differs: it is an
  // empty string on a fresh instance and null on a disposed one.
  static void ExpectNoRecordContent(const Api& api) {
    EXPECT_EQ(nullptr, api.GetWaveData());
    EXPECT_EQ(nullptr, api.GetExtData());
    EXPECT_EQ(nullptr, api.GetFormatData());
    EXPECT_EQ(0, api.GetWaveSize());
    EXPECT_EQ(0, api.GetFormatSize());
    EXPECT_EQ(0u, api.GetAllSamples());
    EXPECT_EQ(0u, api.GetMilliTime());
  }
};

// The suite is type-parameterized: the cases are defined here without a type, listed in the
// registration at the end, and run once a test source instantiates them with its adapter.
TYPED_TEST_SUITE_P(PublicClass);

TYPED_TEST_P(PublicClass, FreshInstanceIsEmpty) {
  TypeParam api;
  // The fixture is a dependent base class inside these cases, so its helpers are found only
  // through this->.
  this->ExpectFormatQueriesZero(api);
  this->ExpectNoRecordContent(api);
  EXPECT_EQ(nullptr, api.GetFileData());
  EXPECT_EQ(0, api.GetFileSize());
  EXPECT_STREQ("", api.GetFormatTagName());
  this->ExpectExtSizeIsFormatSize(api);
  EXPECT_EQ(7, api.ToPCM());  // no format block: tag 0, nothing to dereference
  // The refused conversion must not have put anything into the format copy.
  this->ExpectFormatQueriesZero(api);
}

TYPED_TEST_P(PublicClass, ConvertingAtLoadGivesPcm) {
  TypeParam api;
  ASSERT_EQ(0, api.Load(FixturePath("mpeg1_stereo_cbr_fact.wav").c_str(), true));
  EXPECT_TRUE(api.IsFormatTagPCM());
  EXPECT_FALSE(api.IsFormatTagMP3());
  EXPECT_EQ(16, api.GetFormatSize());
  EXPECT_EQ(16, api.GetExtSize());
  EXPECT_EQ(api.GetWaveSize() + 44, api.GetFileSize());
  EXPECT_EQ(2, api.GetChannels());
  EXPECT_EQ(44100u, api.GetSamplesPerSec());
  EXPECT_EQ(16, api.GetBitsPerSample());
  EXPECT_EQ(4, api.GetBlockAlign());
  // 44100 samples per second times a block of 4 bytes.
  EXPECT_EQ(176400u, api.GetAvgBytesPerSec());
  EXPECT_STREQ("PCM", api.GetFormatTagName());
  EXPECT_EQ(nullptr, api.GetExtData());
  EXPECT_EQ(0u, api.GetAllSamples());
}

TYPED_TEST_P(PublicClass, ConvertingLaterDescribesPcmAfterwards) {
  TypeParam api;
  ASSERT_EQ(0, api.Load(FixturePath("mpeg1_stereo_cbr_fact.wav").c_str()));
  EXPECT_TRUE(api.IsFormatTagMP3());
  EXPECT_EQ(0x55, api.GetFormatTag());
  EXPECT_STREQ("MPEG Layer-3", api.GetFormatTagName());
  // The source's sample count is available as long as the record is MP3. After a conversion it
  // reads 0.
  EXPECT_GT(api.GetAllSamples(), 0u);
  this->ExpectExtSizeIsFormatSize(api);
  ASSERT_EQ(0, api.ToPCM());
  EXPECT_TRUE(api.IsFormatTagPCM());
  EXPECT_EQ(16, api.GetBitsPerSample());
  EXPECT_EQ(api.GetWaveSize() + 44, api.GetFileSize());
  this->ExpectExtSizeIsFormatSize(api);
}

TYPED_TEST_P(PublicClass, ShortLoadFormsDoNotConvert) {
  const Bytes file = Fixture("mpeg1_stereo_cbr_fact.wav");
  TypeParam shortPath, longPath, shortMemory, longMemory;
  ASSERT_EQ(0, shortPath.Load(FixturePath("mpeg1_stereo_cbr_fact.wav").c_str()));
  ASSERT_EQ(0, longPath.Load(FixturePath("mpeg1_stereo_cbr_fact.wav").c_str(), false));
  ASSERT_EQ(0, shortMemory.Load(file.data(), static_cast<int32_t>(file.size())));
  ASSERT_EQ(0, longMemory.Load(file.data(), static_cast<int32_t>(file.size()), false));
  // The four forms must agree: leaving out the flag means the same as passing false, and a path
  // gives the same record as memory.
  for (const TypeParam* api : {&shortPath, &longPath, &shortMemory, &longMemory}) {
    EXPECT_TRUE(api->IsFormatTagMP3());
    EXPECT_EQ(static_cast<int32_t>(file.size()), api->GetFileSize());
    EXPECT_EQ(longPath.GetWaveSize(), api->GetWaveSize());
    EXPECT_EQ(longPath.GetAllSamples(), api->GetAllSamples());
  }
}

TYPED_TEST_P(PublicClass, RejectedLoadKeepsTheEarlierFormatCopy) {
  TypeParam api;
  ASSERT_EQ(0, api.Load(FixturePath("mpeg1_stereo_cbr_fact.wav").c_str(), false));
  const Bytes notRiff = {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0};
  const ScratchFile file(notRiff);
  // The input does not start with RIFF, so the load fails with 2. The record is replaced all the
  // same: it now holds the 9 rejected bytes and no samples.
  EXPECT_EQ(2, api.Load(file.path()));
  EXPECT_EQ(nullptr, api.GetWaveData());
  EXPECT_EQ(static_cast<int32_t>(notRiff.size()), api.GetFileSize());
  EXPECT_EQ(0x55, api.GetFormatTag());
  EXPECT_EQ(2, api.GetChannels());
  // The tag name comes from the emptied record, while GetFormatTag still answers 0x55 from the
  // copy.
  EXPECT_STREQ("", api.GetFormatTagName());
  this->ExpectExtSizeIsFormatSize(api);

  // When the file cannot be opened, even the bytes of the previous load are gone, but the format
  // copy survives this too.
  EXPECT_EQ(1, api.Load("/nonexistent/sonfold.wav"));
  EXPECT_EQ(0, api.GetFileSize());
  EXPECT_EQ(0x55, api.GetFormatTag());
}

TYPED_TEST_P(PublicClass, UnconvertibleTagLoadsButKeepsTheEarlierFormatCopy) {
  const ScratchFile file(Tag2Wave());
  TypeParam fresh;
  EXPECT_EQ(7, fresh.Load(file.path(), true));
  EXPECT_NE(nullptr, fresh.GetWaveData());
  EXPECT_EQ(3, fresh.GetWaveSize());
  // The copy is refreshed only by a load that returns 0, so on a fresh instance it stays zero
  // although the record holds a format block with tag 2.
  EXPECT_EQ(0, fresh.GetFormatTag());
  ASSERT_NE(nullptr, fresh.GetFormatData());
  EXPECT_EQ(2, TypeParam::TagOf(fresh.GetFormatData()));
  this->ExpectExtSizeIsFormatSize(fresh);

  TypeParam loaded;
  ASSERT_EQ(0, loaded.Load(FixturePath("pcm_44100_stereo.wav").c_str(), true));
  EXPECT_EQ(7, loaded.Load(file.path(), true));
  // Copy and record now disagree: the copy describes the earlier PCM file, while the block and its
  // size of 18 belong to the new one.
  EXPECT_EQ(1, loaded.GetFormatTag());
  EXPECT_TRUE(loaded.IsFormatTagPCM());
  EXPECT_EQ(2, TypeParam::TagOf(loaded.GetFormatData()));
  EXPECT_EQ(18, loaded.GetFormatSize());
}

TYPED_TEST_P(PublicClass, FailedConversionLeavesOnlyThePcmTaggedFormat) {
  const Bytes wave = NoSuggestionWave();
  TypeParam api;
  // A plain load does not judge the format, so zero channels pass here and are refused only when a
  // conversion is asked for.
  ASSERT_EQ(0, api.Load(wave.data(), static_cast<int32_t>(wave.size())));
  EXPECT_TRUE(api.IsFormatTagMP3());
  EXPECT_EQ(6, api.ToPCM());
  // ToPCM refreshes the copy even after a failure: it now shows the PCM-tagged block.
  EXPECT_TRUE(api.IsFormatTagPCM());
  EXPECT_EQ(0, api.GetFormatSize());
  EXPECT_NE(nullptr, api.GetFormatData());
  EXPECT_EQ(nullptr, api.GetWaveData());
  EXPECT_EQ(0, api.GetFileSize());
  this->ExpectExtSizeIsFormatSize(api);
  // The leftover block is tagged PCM, so a second call has nothing to do and returns 0. A result
  // of 0 is therefore no proof that there are samples.
  EXPECT_EQ(0, api.ToPCM());
  EXPECT_EQ(0, api.GetFormatSize());
  EXPECT_NE(nullptr, api.GetFormatData());

  // Asked for at load time, the same failure leaves the copy as the earlier load wrote it.
  TypeParam atLoad;
  ASSERT_EQ(0, atLoad.Load(FixturePath("pcm_44100_stereo.wav").c_str()));
  EXPECT_EQ(6, atLoad.Load(wave.data(), static_cast<int32_t>(wave.size()), true));
  EXPECT_EQ(2, atLoad.GetChannels());
  EXPECT_EQ(44100u, atLoad.GetSamplesPerSec());
  EXPECT_EQ(0, atLoad.GetFormatSize());
  EXPECT_EQ(1, TypeParam::TagOf(atLoad.GetFormatData()));
}

TYPED_TEST_P(PublicClass, NegativeSizeFails) {
  TypeParam api;
  const Bytes wave = Fixture("pcm_44100_stereo.wav");
  // The buffer itself is valid, so only the negative size can cause the failure, and no bytes may
  // be kept.
  EXPECT_EQ(4, api.Load(wave.data(), -5, true));
  EXPECT_EQ(0, api.GetFileSize());
  EXPECT_EQ(nullptr, api.GetFileData());
}

TYPED_TEST_P(PublicClass, DisposedInstanceIsHarmless) {
  TypeParam api;
  ASSERT_EQ(0, api.Load(FixturePath("mpeg1_stereo_cbr_fact.wav").c_str(), true));
  api.Dispose();
  this->ExpectFormatQueriesZero(api);
  this->ExpectNoRecordContent(api);
  EXPECT_EQ(nullptr, api.GetFileData());
  EXPECT_EQ(0, api.GetFileSize());
  // Null here, unlike the empty string of a fresh instance, so callers that print the name must
  // check it after Dispose.
  EXPECT_EQ(nullptr, api.GetFormatTagName());
  // A disposed instance cannot be revived by loading: both path forms, the memory form and ToPCM
  // answer 4.
  EXPECT_EQ(4, api.Load(FixturePath("mpeg1_stereo_cbr_fact.wav").c_str(), true));
  EXPECT_EQ(4, api.Load(FixturePath("mpeg1_stereo_cbr_fact.wav").c_str()));
  const Bytes wave = Fixture("pcm_44100_stereo.wav");
  EXPECT_EQ(4, api.Load(wave.data(), static_cast<int32_t>(wave.size())));
  EXPECT_EQ(4, api.ToPCM());
  // Disposing a second time must do no harm.
  api.Dispose();
}

TYPED_TEST_P(PublicClass, EachLoadResultLeavesItsState) {
  for (const LoadOutcome& row : LoadOutcomes()) {
    SCOPED_TRACE(row.name);
    TypeParam api;
    // Gives the instance a known 2-channel 44100 Hz copy, so a row can show whether its load
    // replaced it.
    ASSERT_EQ(0, api.Load(FixturePath("pcm_44100_stereo.wav").c_str(), true));
    // Written for each row, even the one with a missing path, where its input is empty and the
    // file goes unused.
    const ScratchFile file(row.input);
    const std::string path = row.missingPath ? "/nonexistent/sonfold.wav" : file.path();
    EXPECT_EQ(row.result, api.Load(path.c_str(), true));
    EXPECT_EQ(row.channels, api.GetChannels());
    EXPECT_EQ(row.rate, api.GetSamplesPerSec());
    EXPECT_EQ(row.fileSize < 0 ? static_cast<int32_t>(row.input.size()) : row.fileSize,
              api.GetFileSize());
    EXPECT_EQ(row.formatSize, api.GetFormatSize());
    this->ExpectExtSizeIsFormatSize(api);
    // A missing block is turned into -1, which no tag can be confused with.
    EXPECT_EQ(row.formatTag, api.GetFormatData() ? TypeParam::TagOf(api.GetFormatData()) : -1);
    EXPECT_EQ(row.hasWaveData, api.GetWaveData() != nullptr);
  }
}

TYPED_TEST_P(PublicClass, CutShortDataReportsTheBytesPresent) {
  const Bytes whole = Fixture("mpeg1_stereo_cbr_fact.wav");
  // The cut must fall inside the samples, so this relies on the fixture's "data" chunk reaching
  // the end of the file and being longer than 1000 bytes.
  const Bytes cut(whole.begin(), whole.end() - 1000);
  TypeParam api;
  EXPECT_EQ(0, api.GetWaveBytesPresent());
  ASSERT_EQ(0, api.Load(cut.data(), static_cast<int32_t>(cut.size())));
  // GetWaveSize keeps the length the chunk claims, and the bytes actually read are 1000 fewer.
  EXPECT_EQ(api.GetWaveSize() - 1000, api.GetWaveBytesPresent());
  ASSERT_EQ(0, api.ToPCM());
  // The converted samples are complete, so the two lengths agree again.
  EXPECT_EQ(api.GetWaveSize(), api.GetWaveBytesPresent());
  api.Dispose();
  EXPECT_EQ(0, api.GetWaveBytesPresent());
}

// A new case must be added to this list as well. GoogleTest checks the names against the cases
// defined above and reports one that was left out.
REGISTER_TYPED_TEST_SUITE_P(PublicClass, EachLoadResultLeavesItsState, FreshInstanceIsEmpty,
                            ConvertingAtLoadGivesPcm, ConvertingLaterDescribesPcmAfterwards,
                            ShortLoadFormsDoNotConvert, RejectedLoadKeepsTheEarlierFormatCopy,
                            UnconvertibleTagLoadsButKeepsTheEarlierFormatCopy,
                            FailedConversionLeavesOnlyThePcmTaggedFormat, NegativeSizeFails,
                            DisposedInstanceIsHarmless, CutShortDataReportsTheBytesPresent);

}  // namespace SonfoldTest

#endif  // SONFOLD_TESTS_FACADE_CASES_H
