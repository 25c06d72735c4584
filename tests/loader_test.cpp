// The two loaders: the chunk grammar, the rejects, and that the file and memory loaders agree.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "wave/wave_data.h"

using Sonfold::CWaveData;
using Sonfold::WAVEFORMATEX;
using namespace SonfoldTest;

namespace {

enum class Loader { Memory, File };

// The scratch file's object lives until the load has returned. Conversion is off by default, so a
// test sees the record as parsed.
int32_t Load(CWaveData& wd, Loader loader, const Bytes& bytes, WAVEFORMATEX* pwfe = nullptr,
             bool toPcm = false) {
  if (loader == Loader::Memory) {
    return wd.LoadFrom(bytes.data(), static_cast<int32_t>(bytes.size()), pwfe, toPcm);
  }
  const ScratchFile file(bytes);
  return wd.LoadFromFile(file.path(), pwfe, toPcm);
}

class BothLoaders : public ::testing::TestWithParam<Loader> {};

TEST_P(BothLoaders, CanonicalPcmLoadsWithTheDataFollowedByOneZero) {
  const Bytes file = Fixture("pcm_44100_stereo.wav");
  CWaveData wd;
  ASSERT_EQ(0, Load(wd, GetParam(), file));
  EXPECT_EQ(16, wd.GetFormatSize());
  // The headers of this file take 12 + 8 + 16 + 8 = 44 bytes and all the rest is samples; there is
  // no "fact" chunk, hence the sample count of 0 below.
  EXPECT_EQ(static_cast<int32_t>(file.size()) - 44, wd.GetWaveSize());
  EXPECT_EQ(static_cast<int32_t>(file.size()), wd.GetFileSize());
  EXPECT_EQ(0u, wd.GetAllSamples());
  EXPECT_STREQ("PCM", wd.GetFormatTagName());
  EXPECT_EQ(0, std::memcmp(file.data() + 44, wd.GetWaveData(), file.size() - 44));
  // Reads one byte past the payload on purpose: the record keeps a zero there, which lets a
  // payload be used as a C string.
  EXPECT_EQ(0, wd.GetWaveData()[wd.GetWaveSize()]);
  EXPECT_EQ(0, std::memcmp(file.data(), wd.GetFileData(), file.size()));
}

TEST_P(BothLoaders, Mp3WaveKeepsItsFactCountAndTag) {
  CWaveData wd;
  ASSERT_EQ(0, Load(wd, GetParam(), Fixture("mpeg1_stereo_cbr_fact.wav")));
  EXPECT_EQ(0x55, wd.GetFormatData()->wFormatTag);
  EXPECT_EQ(30, wd.GetFormatSize());
  EXPECT_GT(wd.GetAllSamples(), 0u);
  EXPECT_STREQ("MPEG Layer-3", wd.GetFormatTagName());
}

// The record keeps how much of a "data" chunk the input held beside the length it declares;
// Copy carries the count and a reset clears it.
TEST_P(BothLoaders, CutShortDataCountsTheBytesPresent) {
  const Bytes whole = Fixture("mpeg1_stereo_cbr_fact.wav");
  // The "data" chunk is the last one in this fixture, so cutting 1000 bytes from the end shortens
  // the payload alone and leaves its declared length in place.
  const Bytes cut(whole.begin(), whole.end() - 1000);
  CWaveData wd;
  ASSERT_EQ(0, Load(wd, GetParam(), whole));
  EXPECT_EQ(wd.GetWaveSize(), wd.GetWaveBytesPresent());
  ASSERT_EQ(0, Load(wd, GetParam(), cut));
  const int32_t declared = wd.GetWaveSize();
  EXPECT_EQ(declared - 1000, wd.GetWaveBytesPresent());
  CWaveData copy;
  ASSERT_EQ(0, wd.Copy(&copy));
  EXPECT_EQ(declared, copy.GetWaveSize());
  EXPECT_EQ(declared - 1000, copy.GetWaveBytesPresent());
  copy.InitParam();
  EXPECT_EQ(0, copy.GetWaveBytesPresent());
  // A rejected input must clear the count as well, not leave that of the load before.
  EXPECT_EQ(2, Load(wd, GetParam(), {'R', 'I', 'F', 'X'}));
  EXPECT_EQ(0, wd.GetWaveBytesPresent());
}

// One input and what the record must hold after it. The name becomes part of a test name, so it
// may hold only letters, digits and underscores, and must be unique.
struct GrammarCase {
  const char* name;
  Bytes wave;
  // Also tells two formats apart: in the case with two "fmt " chunks the first has 16 bytes and
  // the second 18, so 18 proves that the second was kept.
  int32_t formatBytes;
  Bytes data;  // the "data" payload the record must hold
  // From the "fact" chunk, 0 without one. A chunk with only {0x34, 0x12} fills the low two bytes
  // of the little-endian count and gives 0x1234.
  uint32_t allSamples;
};

Bytes Fmt() {
  return PcmFormat16(1, 8000);
}

// Several cases turn on the declared length. A "data" that declares 6 bytes and holds {1, 2} keeps
// its length, filled up with zeros. A declared 0x7FFFFFF0 from offset 44 would end at 2147483676,
// beyond the 2147483647 of an int32, so the payload becomes the 3 bytes that are there, as it does
// for the negative length 0xFFFFFFFF. The same length on a "junk" chunk ends the walk, and the
// "data" behind it is not found.
std::vector<GrammarCase> GrammarCases() {
  // Three bytes call for a pad byte; the walk must find the next header both 4 bytes on, with the
  // pad, and 3 bytes on, without it.
  const Bytes odd = {'a', 'b', 'c'};
  return {
      {"ListBetweenFmtAndDataIsSkipped",
       WaveBuilder()
           .Chunk("fmt ", Fmt())
           .Chunk("LIST", {'I', 'N', 'F', 'O'})
           .Chunk("data", {1, 2})
           .Build(),
       16,
       {1, 2},
       0},
      {"PadByteAfterOddChunkIsSkipped",
       WaveBuilder().Chunk("fmt ", Fmt()).Chunk("LIST", odd, true).Chunk("data", {5, 6}).Build(),
       16,
       {5, 6},
       0},
      {"OddChunkWithoutPadStillFindsTheNextHeader",
       WaveBuilder().Chunk("fmt ", Fmt()).Chunk("LIST", odd, false).Chunk("data", {5, 6}).Build(),
       16,
       {5, 6},
       0},
      {"SecondDataChunkReplacesTheFirst",
       WaveBuilder().Chunk("fmt ", Fmt()).Chunk("data", {1}).Chunk("data", {2, 3, 4}).Build(),
       16,
       {2, 3, 4},
       0},
      {"SecondFmtReplacesTheFirst",
       WaveBuilder()
           .Chunk("fmt ", FormatBlock(2, 1, 8000, 1, 1, 8, 0))
           .Chunk("data", {1})
           .Chunk("fmt ", FormatBlock(1, 1, 8000, 1, 1, 8, 0, 18))
           .Build(),
       18,
       {1},
       0},
      {"ChunksInAnyOrder",
       WaveBuilder().Chunk("data", {8}).Chunk("fact", Fact(77)).Chunk("fmt ", Fmt()).Build(),
       16,
       {8},
       77},
      {"WrongRiffSizeIsIgnored",
       WaveBuilder().Chunk("fmt ", Fmt()).Chunk("data", {1, 2}).RiffSize(5).Build(),
       16,
       {1, 2},
       0},
      {"TagsAreCaseSensitive",
       WaveBuilder().Chunk("fmt ", Fmt()).Chunk("DATA", {1, 2}).Chunk("data", {3}).Build(),
       16,
       {3},
       0},
      {"ShortFactFillsOnlyTheBytesItHas",
       WaveBuilder().Chunk("fmt ", Fmt()).Chunk("fact", {0x34, 0x12}).Build(),
       16,
       {},
       0x1234},
      {"TruncatedDataKeepsItsDeclaredLengthWithZeros",
       WaveBuilder().Chunk("fmt ", Fmt()).RawChunk("data", 6, {1, 2}).Build(),
       16,
       {1, 2, 0, 0, 0, 0},
       0},
      {"TruncatedFmtKeepsItsDeclaredLength",
       WaveBuilder().Chunk("data", {4}).RawChunk("fmt ", 16, {1, 0, 1, 0}).Build(),
       16,
       {4},
       0},
      {"NegativeLengthRunsToTheEndAndStopsTheWalk",
       WaveBuilder().Chunk("fmt ", Fmt()).RawChunk("data", 0xFFFFFFFFu, {1, 2, 3}).Build(),
       16,
       {1, 2, 3},
       0},
      {"LengthPastTwoGigabytesRunsToTheEnd",
       WaveBuilder().Chunk("fmt ", Fmt()).RawChunk("data", 0x7FFFFFF0u, {1, 2, 3}).Build(),
       16,
       {1, 2, 3},
       0},
      {"HugeSkippedChunkEndsTheWalk",
       WaveBuilder()
           .Chunk("fmt ", Fmt())
           .RawChunk("junk", 0x7FFFFFF0u, {})
           .Chunk("data", {1})
           .Build(),
       16,
       {},
       0},
      {"FewerThanEightBytesLeftEndTheWalk",
       WaveBuilder()
           .Chunk("fmt ", Fmt())
           .Chunk("data", {1})
           .Raw({'f', 'a', 'c', 't', 1, 0, 0})
           .Build(),
       16,
       {1},
       0},
  };
}

class ChunkGrammar : public ::testing::TestWithParam<std::tuple<GrammarCase, Loader>> {};

TEST_P(ChunkGrammar, LoadsWhatTheWalkKeeps) {
  const GrammarCase& c = std::get<0>(GetParam());
  CWaveData wd;
  ASSERT_EQ(0, Load(wd, std::get<1>(GetParam()), c.wave));
  EXPECT_EQ(c.formatBytes, wd.GetFormatSize());
  ASSERT_EQ(static_cast<int32_t>(c.data.size()), wd.GetWaveSize());
  // Empty payloads are left out because the pointers may then be null, which memcmp does not allow
  // even for a length of 0.
  if (!c.data.empty()) {
    EXPECT_EQ(0, std::memcmp(c.data.data(), wd.GetWaveData(), c.data.size()));
  }
  EXPECT_EQ(c.allSamples, wd.GetAllSamples());
  // The image keeps the whole input, including chunks the walk skipped or did not reach.
  EXPECT_EQ(static_cast<int32_t>(c.wave.size()), wd.GetFileSize());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkGrammar,
                         ::testing::Combine(::testing::ValuesIn(GrammarCases()),
                                            ::testing::Values(Loader::Memory, Loader::File)),
                         [](const auto& param_info) {
                           return std::string(std::get<0>(param_info.param).name) +
                                  (std::get<1>(param_info.param) == Loader::Memory ? "_Memory"
                                                                                   : "_File");
                         });

struct RejectCase {
  const char* name;
  Bytes input;
  int32_t result;
};

class Rejects : public ::testing::TestWithParam<std::tuple<RejectCase, Loader>> {};

TEST_P(Rejects, KeepOnlyTheInputImage) {
  const RejectCase& c = std::get<0>(GetParam());
  CWaveData wd;
  // A good wave is loaded first, so anything the rejected load fails to clear would show in the
  // checks below.
  ASSERT_EQ(
      0, wd.LoadFrom(Fixture("pcm_44100_stereo.wav").data(),
                     static_cast<int32_t>(Fixture("pcm_44100_stereo.wav").size()), nullptr, false));
  WAVEFORMATEX f;
  std::memset(&f, 0xAB, sizeof(f));
  EXPECT_EQ(c.result, Load(wd, std::get<1>(GetParam()), c.input, &f, true));
  EXPECT_EQ(0xABAB, f.wFormatTag);  // not written
  // A rejected input stays as the file image, unlike a path that cannot be opened, which leaves
  // none.
  EXPECT_EQ(static_cast<int32_t>(c.input.size()), wd.GetFileSize());
  EXPECT_EQ(nullptr, wd.GetWaveData());
  EXPECT_EQ(nullptr, wd.GetFormatData());
  EXPECT_EQ(0, wd.GetFormatSize());
  EXPECT_STREQ("", wd.GetFormatTagName());
  if (!c.input.empty()) {
    EXPECT_EQ(0, std::memcmp(c.input.data(), wd.GetFileData(), c.input.size()));
  }
}

// The two codes follow from how far the header matches. Input that does not begin with "RIFF",
// down to an empty one, gives 2. After a good "RIFF", a form other than the exact "WAVE" gives 3,
// also when the input ends before the form, as with the 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rejects,
    ::testing::Combine(
        ::testing::Values(RejectCase{"Empty", {}, 2}, RejectCase{"ThreeBytes", {'R', 'I', 'F'}, 2},
                          RejectCase{
                              "NotRiff", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, 2},
                          RejectCase{"EightBytesOfRiff", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, 3},
                          RejectCase{"AviForm", WaveBuilder().Form("AVI ").Build(), 3},
                          RejectCase{"LowerCaseWave", WaveBuilder().Form("wave").Build(), 3}),
        ::testing::Values(Loader::Memory, Loader::File)),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param).name) +
             (std::get<1>(param_info.param) == Loader::Memory ? "_Memory" : "_File");
    });

// A path that is no regular file gives 1, a different code from the 2 of an existing empty file.
TEST(FileLoader, PathsThatAreNotReadableFilesGiveFileOpenError) {
  const ScratchDir dir;
#if defined(_WIN32)
  const std::vector<std::string> paths = {dir / "missing.wav", dir.path(), "NUL"};
#else
  const std::string fifo = dir / "fifo";
  // Nobody writes to this FIFO, so a loader that opened it in the ordinary blocking way would hang
  // the test instead of failing it.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::vector<std::string> paths = {dir / "missing.wav", dir.path(), fifo, "/dev/null"};
#endif
  for (const std::string& path : paths) {
    CWaveData wd;
    EXPECT_EQ(1, wd.LoadFromFile(path.c_str(), nullptr, false)) << path;
    EXPECT_EQ(0, wd.GetFileSize()) << path;
    EXPECT_EQ(nullptr, wd.GetFileData()) << path;
  }
  CWaveData wd;
  EXPECT_EQ(1, wd.LoadFromFile(nullptr, nullptr, false));
}

// Paths are UTF-8 on every system (Windows opens them through their UTF-16 form).
TEST(FileLoader, OpensAPathWithCharactersBeyondAscii) {
  const ScratchDir dir;
  // The name has UTF-8 sequences of 2, 3 and 4 bytes; the last one becomes a surrogate pair in
  // UTF-16.
  const std::string path = dir / "caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x8e\xb5.wav";
  const Bytes file = Fixture("pcm_44100_stereo.wav");
  ASSERT_TRUE(WriteFile(path, file));
  CWaveData wd;
  EXPECT_EQ(0, wd.LoadFromFile(path.c_str(), nullptr, false));
  EXPECT_EQ(static_cast<int32_t>(file.size()), wd.GetFileSize());
}

// A byte string that is not UTF-8 names no file, not even the one a lenient decoder would
// turn it into (U+FFFD for the stray byte).
TEST(FileLoader, APathThatIsNotUtf8GivesFileOpenError) {
  const ScratchDir dir;
  // The file has to exist: otherwise a lenient decoder would fail to open it too, and the test
  // would pass for the wrong reason.
  ASSERT_TRUE(WriteFile(dir / "\xef\xbf\xbd.wav", Fixture("pcm_44100_stereo.wav")));
  CWaveData wd;
  EXPECT_EQ(1, wd.LoadFromFile((dir / "\xff.wav").c_str(), nullptr, false));
  EXPECT_EQ(nullptr, wd.GetFileData());
}

TEST(MemoryLoader, NegativeSizeFailsAndReadsNothing) {
  CWaveData wd;
  const Bytes file = Fixture("pcm_44100_stereo.wav");
  ASSERT_EQ(0, wd.LoadFrom(file.data(), static_cast<int32_t>(file.size()), nullptr, false));
  // The buffer is valid and only the size is wrong; the failed load still has to drop the wave
  // loaded before it.
  EXPECT_EQ(4, wd.LoadFrom(file.data(), -1, nullptr, false));
  EXPECT_EQ(0, wd.GetFileSize());
  EXPECT_EQ(nullptr, wd.GetFileData());
  EXPECT_EQ(nullptr, wd.GetWaveData());
  EXPECT_EQ(4, wd.LoadFrom(nullptr, 10, nullptr, false));
}

TEST(MemoryLoader, ReloadingItsOwnImageWorks) {
  CWaveData wd;
  const Bytes file = Fixture("mpeg1_stereo_cbr_fact.wav");
  ASSERT_EQ(0, wd.LoadFrom(file.data(), static_cast<int32_t>(file.size()), nullptr, false));
  // The source is the record's own image, so the load must copy it before it frees or overwrites
  // the old block.
  ASSERT_EQ(0, wd.LoadFrom(wd.GetFileData(), wd.GetFileSize(), nullptr, false));
  EXPECT_EQ(static_cast<int32_t>(file.size()), wd.GetFileSize());
  EXPECT_EQ(0, std::memcmp(file.data(), wd.GetFileData(), file.size()));
  EXPECT_EQ(0x55, wd.GetFormatData()->wFormatTag);
}

TEST(MemoryLoader, FormatIsCopiedOutOnlyOnSuccess) {
  CWaveData wd;
  const Bytes file = Fixture("pcm_44100_stereo.wav");
  WAVEFORMATEX f;
  std::memset(&f, 0xAB, sizeof(f));
  ASSERT_EQ(0, wd.LoadFrom(file.data(), static_cast<int32_t>(file.size()), &f, false));
  EXPECT_EQ(1, f.wFormatTag);
  EXPECT_EQ(2, f.nChannels);
  EXPECT_EQ(44100u, f.nSamplesPerSec);
  // The chunk gives 16 bytes but the structure's fields take 18; the rest is cleared, as the 0xAB
  // fill would otherwise show here as 0xABAB.
  EXPECT_EQ(0, f.cbSize);  // the 16-byte chunk does not reach it
  // The format pointer may be null, and asking for conversion of a wave that is PCM already
  // succeeds.
  ASSERT_EQ(0, wd.LoadFrom(file.data(), static_cast<int32_t>(file.size()), nullptr, true));
}

// The two loaders are twins: every query agrees on every fixture.
class LoaderTwins : public ::testing::TestWithParam<const char*> {};

TEST_P(LoaderTwins, FileAndMemoryGiveTheSameRecord) {
  const Bytes file = Fixture(GetParam());
  ASSERT_FALSE(file.empty());
  for (bool toPcm : {false, true}) {
    CWaveData fromMemory;
    CWaveData fromFile;
    // Both start at zero so that bytes neither loader writes compare equal, also when a load
    // fails.
    WAVEFORMATEX a = {};
    WAVEFORMATEX b = {};
    const int32_t rm =
        fromMemory.LoadFrom(file.data(), static_cast<int32_t>(file.size()), &a, toPcm);
    const int32_t rf = fromFile.LoadFromFile(FixturePath(GetParam()).c_str(), &b, toPcm);
    ASSERT_EQ(rm, rf);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
    // The two size checks must stop the test on a mismatch: the comparisons below read both
    // buffers with the size taken from fromFile.
    ASSERT_EQ(fromMemory.GetFileSize(), fromFile.GetFileSize());
    ASSERT_EQ(fromMemory.GetWaveSize(), fromFile.GetWaveSize());
    EXPECT_EQ(fromMemory.GetFormatSize(), fromFile.GetFormatSize());
    EXPECT_EQ(fromMemory.GetAllSamples(), fromFile.GetAllSamples());
    EXPECT_EQ(fromMemory.GetMilliTime(), fromFile.GetMilliTime());
    EXPECT_STREQ(fromMemory.GetFormatTagName(), fromFile.GetFormatTagName());
    EXPECT_EQ(0, std::memcmp(fromMemory.GetFileData(), fromFile.GetFileData(),
                             static_cast<size_t>(fromFile.GetFileSize())));
    EXPECT_EQ(0, std::memcmp(fromMemory.GetWaveData(), fromFile.GetWaveData(),
                             static_cast<size_t>(fromFile.GetWaveSize())));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LoaderTwins,
                         ::testing::Values("pcm_44100_stereo.wav", "pcm_8000_mono_list.wav",
                                           "mpeg1_stereo_cbr_fact.wav", "mpeg2_stereo_cbr_list.wav",
                                           "odd_list_no_pad.wav", "mpeg2_mono_vbr.wav",
                                           "ffmpeg_mp3.wav"));

INSTANTIATE_TEST_SUITE_P(Loaders, BothLoaders, ::testing::Values(Loader::Memory, Loader::File));

}  // namespace
