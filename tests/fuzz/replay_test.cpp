// Replays the fuzz seed corpora and every input a fuzzer once found wrong
// through the same checks, in the ordinary build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/host_key_checks.h"
#include "fuzz/request_checks.h"

namespace {

namespace fs = std::filesystem;

// A missing directory gives an empty list instead of an exception. That matters because the
// regression suites call this while the program is still initialising, before a test could report
// the failure.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory iteration has no fixed order; sorting keeps the order of the tests the same from run
  // to run.
  std::sort(files.begin(), files.end());
  return files;
}

using Checks = std::vector<std::string> (*)(const std::uint8_t*, std::size_t);

void replay_file(const fs::path& file, Checks checks) {
  SCOPED_TRACE(file.filename().string());
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << file;
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& problem : checks(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()))
    ADD_FAILURE() << problem;
}

void replay_corpus(const fs::path& dir, Checks checks) {
  const auto files = files_in(dir);
  // An empty seed corpus fails, since a wrong path would otherwise pass without checking anything.
  // The regression directories, by contrast, may be empty.
  ASSERT_FALSE(files.empty()) << "no inputs in " << dir;
  for (const auto& file : files) replay_file(file, checks);
}

TEST(FuzzReplay, SeedCorpus) { replay_corpus(FUZZ_DIR "/corpus", fuzz::check_input); }

TEST(FuzzReplay, HostKeySeedCorpus) { replay_corpus(FUZZ_DIR "/host_key_corpus", fuzz::check_host_key_input); }

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and no name twice
// in a suite. "a-b.txt" becomes "a_b", so a file "a_b.txt" beside it would clash.
std::string test_name(const fs::path& file) {
  std::string name = file.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// One test per kept input, so that one that crashes does not hide the others.
class FuzzRegression : public testing::TestWithParam<fs::path> {};

TEST_P(FuzzRegression, PassesTheChecks) { replay_file(GetParam(), fuzz::check_input); }

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, testing::ValuesIn(files_in(FUZZ_DIR "/regressions")),
                         [](const testing::TestParamInfo<fs::path>& info) { return test_name(info.param); });
// GoogleTest fails the run for a parameterized suite without instances, which is what an empty or
// absent directory produces.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

class HostKeyFuzzRegression : public testing::TestWithParam<fs::path> {};

TEST_P(HostKeyFuzzRegression, PassesTheChecks) { replay_file(GetParam(), fuzz::check_host_key_input); }

INSTANTIATE_TEST_SUITE_P(Inputs, HostKeyFuzzRegression, testing::ValuesIn(files_in(FUZZ_DIR "/host_key_regressions")),
                         [](const testing::TestParamInfo<fs::path>& info) { return test_name(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(HostKeyFuzzRegression);

}  // namespace
