// One wording per result code: the comments of the C header and of the codec layer's enum,
// and the summaries of the .NET enum, say what sonfold_result_meaning says, word for word.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <string>

#include "sonfold.h"
#include "test_support.h"

#if defined(SONFOLD_SOURCE_DIR)
namespace {

using SonfoldTest::Bytes;

std::string Source(const std::string& path) {
  const Bytes bytes = SonfoldTest::ReadFile(std::string(SONFOLD_SOURCE_DIR) + "/" + path);
  return std::string(bytes.begin(), bytes.end());
}

// "FILE_OPEN_ERROR" -> "FileOpenError"; "NOT_MP3" -> "NotMP3" (the C#/C++ spelling).
std::string CamelCase(const std::string& snake) {
  if (snake == "NOT_MP3") {
    return "NotMP3";
  }
  std::string camel;
  bool upper = true;
  for (const char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    camel += upper ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = false;
  }
  return camel;
}

struct Wording {
  std::string name;
  std::string meaning;
};

// Each code's name and the comment before it, as the regex's groups 1 (comment), 2 (name) and
// 3 (value) find them in `text`.
std::map<int, Wording> Comments(const std::string& text, const std::regex& entry) {
  std::map<int, Wording> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
       it != std::sregex_iterator(); ++it) {
    found[std::stoi((*it)[3])] = Wording{(*it)[2], (*it)[1]};
  }
  return found;
}

std::string AsSummary(const std::string& meaning) {
  std::string summary = meaning;
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  return summary + ".";
}

TEST(ResultWording, EveryDeclarationSaysTheTablesMeaning) {
  const std::string header = Source("facade/sonfold.h");
  const std::string codes = Source("platform/mp3topcm_error.h");
  const std::string dotnet = Source("dotnet/Sonfold/MP3ToPCMError.cs");
  ASSERT_FALSE(header.empty() || codes.empty() || dotnet.empty());
  std::map<int, Wording> c =
      Comments(header, std::regex(R"(\n +/\* ([^\n]*) \*/\n +SONFOLD_([A-Z0-9_]+) = ([0-9]+))"));
  for (auto& entry : c) {
    entry.second.name = CamelCase(entry.second.name);
  }
  const std::map<int, Wording> cpp =
      Comments(codes, std::regex(R"(\n +// ([^\n]*)\n +([A-Za-z0-9]+) = ([0-9]+),)"));
  std::map<int, Wording> net = Comments(
      dotnet,
      std::regex(
          R"(/// <summary>([^\n]*)</summary>\n(?: +///[^\n]*\n)* +([A-Za-z0-9]+) = ([0-9]+),)"));
  int codeCount = 0;
  while (std::string(sonfold_result_name(codeCount)) != "Unknown") {
    ++codeCount;
  }
  ASSERT_GE(codeCount, 8);
  const struct {
    const char* where;
    const std::map<int, Wording>* found;
    bool summary;
  } places[] = {{"facade/sonfold.h", &c, false},
                {"platform/mp3topcm_error.h", &cpp, false},
                {"dotnet/Sonfold/MP3ToPCMError.cs", &net, true}};
  for (const auto& place : places) {
    EXPECT_EQ(place.found->size(), static_cast<size_t>(codeCount)) << place.where;
    for (int code = 0; code < codeCount; ++code) {
      const auto it = place.found->find(code);
      ASSERT_NE(it, place.found->end()) << place.where << " has no code " << code;
      const std::string meaning = sonfold_result_meaning(code);
      EXPECT_EQ(it->second.name, sonfold_result_name(code)) << place.where << ", code " << code;
      EXPECT_EQ(it->second.meaning, place.summary ? AsSummary(meaning) : meaning)
          << place.where << ", code " << code;
    }
  }
}

}  // namespace
#endif
