// Every input the fuzz targets found a fault with (tests/fixtures/fuzz/
// TARGET/) runs again through the same target function: a crash, an
// endless loop or an unbounded allocation fails this test (the sanitizer
// build also catches the reads out of bounds).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

namespace tarnwick::fuzz {
namespace {

const std::filesystem::path kKept = TARNWICK_FIXTURES_DIR "/fuzz";

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct KeptInput {
  std::string target;
  std::filesystem::path path;
};

void PrintTo(const KeptInput& kept, std::ostream* out) { *out << kept.target << "/" << kept.path.filename().string(); }

std::vector<KeptInput> KeptInputs() {
  std::vector<KeptInput> out;
  if (!std::filesystem::is_directory(kKept)) return out;
  for (const auto& folder : std::filesystem::directory_iterator(kKept)) {
    if (!folder.is_directory()) continue;
    for (const auto& file : std::filesystem::directory_iterator(folder.path()))
      if (file.is_regular_file()) out.push_back({folder.path().filename().string(), file.path()});
  }
  std::sort(out.begin(), out.end(), [](const KeptInput& a, const KeptInput& b) { return a.path < b.path; });
  return out;
}

class KeptFuzzInput : public ::testing::TestWithParam<KeptInput> {};

TEST_P(KeptFuzzInput, RunsThroughItsTargetToTheEnd) {
  const KeptInput& kept = GetParam();
  const FuzzFunction target = FindFuzzTarget(kept.target);
  ASSERT_NE(target, nullptr) << "no fuzz target " << kept.target;
  const std::vector<std::uint8_t> bytes = ReadAll(kept.path);
  ASSERT_FALSE(bytes.empty()) << kept.path;
  target(bytes.data(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Findings, KeptFuzzInput, ::testing::ValuesIn(KeptInputs()),
                         [](const ::testing::TestParamInfo<KeptInput>& param) {
                           std::string name = param.param.target + "_" + param.param.path.filename().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KeptFuzzInput);

// The names scripts/fuzz and fuzz/CMakeLists.txt give the targets.
constexpr const char* kTargetNames[] = {
    "ntfs_boot",    "ntfs_record",  "ntfs_runs",     "ntfs_attrlist", "fat_boot_table",
    "fat_dirent",   "exfat",        "partition",     "ldm",           "raw_analysers",
    "deleted_scan", "fat_fullscan", "ntfs_evidence", "ntfs_fullscan", "lost_partition",
    "exfat_entryset", "exfat_fullscan", "jpeg_validator", "raw_preview", "heif_layout",
    "jpeg_reassembly", "jpeg_listed_reassembly"};

TEST(FuzzTargets, EveryNameFindsItsFunction) {
  for (const char* name : kTargetNames) EXPECT_NE(FindFuzzTarget(name), nullptr) << name;
  EXPECT_EQ(FindFuzzTarget("nothing"), nullptr);
}

// Empty and tiny inputs end at once in every target.
TEST(FuzzTargets, TinyInputs) {
  const std::uint8_t bytes[3] = {0, 1, 2};
  for (const char* name : kTargetNames) {
    const FuzzFunction target = FindFuzzTarget(name);
    ASSERT_NE(target, nullptr) << name;
    for (std::size_t size = 0; size <= sizeof bytes; ++size) target(bytes, size);
  }
}

}  // namespace
}  // namespace tarnwick::fuzz
