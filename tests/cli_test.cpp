// The command-line program: its JSON report, its exit statuses and its all-or-nothing output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support.h"

using namespace SonfoldTest;

namespace {

struct CliRun {
  int status;
  std::string out;
};

CliRun RunCli(const std::string& args) {
  const std::string command = std::string(SONFOLD_CLI) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
    out.append(buffer, n);
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Cli, InfoJsonReportsEveryQuery) {
  const CliRun run = RunCli("info --json " + FixturePath("mpeg1_stereo_cbr_fact.wav"));
  EXPECT_EQ(0, run.status);
  const size_t fileBytes = Fixture("mpeg1_stereo_cbr_fact.wav").size();
  for (const std::string& field :
       {std::string("\"result\": 0"), std::string("\"resultName\": \"Success\""),
        "\"fileSize\": " + std::to_string(fileBytes), std::string("\"formatSize\": 30"),
        std::string("\"formatTag\": 85"), std::string("\"formatTagName\": \"MPEG Layer-3\""),
        std::string("\"channels\": 2"), std::string("\"samplesPerSec\": 44100"),
        std::string("\"waveSize\": "), std::string("\"allSamples\": "),
        std::string("\"milliTime\": "), std::string("\"avgBytesPerSec\": "),
        std::string("\"blockAlign\": "), std::string("\"bitsPerSample\": 0")}) {
    EXPECT_NE(std::string::npos, run.out.find(field)) << field << " in " << run.out;
  }
}

TEST(Cli, InfoOnARejectedFileStillReportsTheRecord) {
  const ScratchDir dir;
  WriteFile(dir / "avi.wav", WaveBuilder().Form("AVI ").Build());
  const CliRun run = RunCli("info --json " + dir / "avi.wav");
  EXPECT_EQ(3, run.status);
  EXPECT_NE(std::string::npos, run.out.find("\"resultName\": \"NotWave\""));
  EXPECT_NE(std::string::npos, run.out.find("\"fileSize\": 12"));
  EXPECT_NE(std::string::npos, run.out.find("\"formatTag\": 0"));
}

TEST(Cli, ConvertWritesThePcmImage) {
  const ScratchDir dir;
  const std::string out = dir / "out.wav";
  EXPECT_EQ(0, RunCli("convert " + FixturePath("mpeg25_mono_cbr.wav") + " " + out).status);
  const Bytes image = ReadFile(out);
  ASSERT_GT(image.size(), 44u);
  EXPECT_EQ(image.size() - 44, GetLE32(&image[40]));
  EXPECT_EQ(1, GetLE16(&image[20]));
  const CliRun info = RunCli("info --json " + out);
  EXPECT_NE(std::string::npos, info.out.find("\"formatTagName\": \"PCM\""));
}

TEST(Cli, FailedConvertLeavesNoOutput) {
  const ScratchDir dir;
  const std::string out = dir / "out.wav";
  EXPECT_EQ(1, RunCli("convert " + dir / "missing.wav " + out).status);
  EXPECT_NE(0, access(out.c_str(), F_OK));
  WriteFile(dir / "tag2.wav", WaveBuilder()
                                  .Chunk("fmt ", FormatBlock(2, 1, 8000, 1, 1, 4, 0))
                                  .Chunk("data", {1, 2})
                                  .Build());
  EXPECT_EQ(7, RunCli("convert " + dir / "tag2.wav " + out).status);
  EXPECT_NE(0, access(out.c_str(), F_OK));
  EXPECT_EQ(4, RunCli("convert " + FixturePath("pcm_44100_stereo.wav") + " " +
                      dir / "no/such/dir/out.wav")
                   .status);
}

TEST(Cli, UsageErrorsExitWith64) {
  for (const char* args : {"", "info", "convert onlyone", "frobnicate x y", "info --json"}) {
    EXPECT_EQ(64, RunCli(args).status) << args;
  }
}

}  // namespace
