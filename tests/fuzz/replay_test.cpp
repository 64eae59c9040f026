// Replays the fuzz seed corpus and every input the fuzzer once found wrong
// through the same checks, in the ordinary build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/request_checks.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

void replay_file(const fs::path& file) {
  SCOPED_TRACE(file.filename().string());
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << file;
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& problem : fuzz::check_input(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()))
    ADD_FAILURE() << problem;
}

void replay(const fs::path& dir, bool must_exist) {
  const auto files = files_in(dir);
  if (must_exist) {
    ASSERT_FALSE(files.empty()) << "no inputs in " << dir;
  }
  for (const auto& file : files) replay_file(file);
}

TEST(FuzzReplay, SeedCorpus) { replay(FUZZ_DIR "/corpus", true); }

// One test per kept input, so that one that crashes does not hide the others.
class FuzzRegression : public testing::TestWithParam<fs::path> {};

TEST_P(FuzzRegression, PassesTheChecks) { replay_file(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, testing::ValuesIn(files_in(FUZZ_DIR "/regressions")),
                         [](const testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

}  // namespace
