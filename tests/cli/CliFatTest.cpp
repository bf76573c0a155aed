// Deleted recovery end to end on FAT12, FAT16, FAT32 (mkfs.fat + mtools) and
// exFAT (mkfs.exfat + exfat-fuse) volume images: every deleted file whose
// clusters still hold it comes back byte-identical, under its long name, or
// under its 8.3 name with '#' for the lost first character.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/Text.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

struct Volume {
  const char* image;     // under tests/fixtures
  const char* manifest;  // state TAB size TAB sha256 ... TAB path (path last)
  const char* node;      // name of the file-system node
  // A deleted file whose clusters a file written later took: it comes back
  // with that file's bytes. Empty when none.
  const char* reusedBy = "";
};

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// sha256 of every recovered file, by path below the file-system folder.
std::map<std::string, std::string> HashTree(const fs::path& root) {
  std::map<std::string, std::string> hashes;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    const CommandResult r = RunCommand({"sha256sum", f.path().string()});
    hashes[fs::relative(f.path(), root).string()] = r.out.substr(0, 64);
  }
  return hashes;
}

class CliFatTest : public testing::TestWithParam<Volume> {};

TEST_P(CliFatTest, DeletedFilesComeBackByteIdentical) {
  const Volume& v = GetParam();
  TempDir dir;
  const fs::path image = dir / "volume.img";
  const fs::path fixture = fs::path(TARNWICK_FIXTURES_DIR) / v.image;
  ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + fixture.string() + "' > '" + image.string() + "'"}).exitCode, 0);
  const fs::path dest = dir / "out";
  const CommandResult r = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover",
                                      "--mode", "deleted", image.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(", 0 failed"), std::string::npos) << r.out;
  const auto recovered = HashTree(dest / v.node);

  std::ifstream manifest(fs::path(TARNWICK_FIXTURES_DIR) / v.manifest);
  std::string line;
  int checked = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    ASSERT_GE(fields.size(), 4u) << line;
    const std::string& state = fields[0];
    const std::string& sha = fields[2];
    const fs::path path = fields.back();
    if (fields[1] == "0") continue;  // empty files are left out of the result
    if (state == "live") {
      EXPECT_FALSE(recovered.count(path.string())) << "intact file recovered: " << path;
      continue;
    }
    if (state != "deleted") continue;  // overwritten or fragmented: not expected whole
    if (path == v.reusedBy) continue;
    // Its folder may have been deleted too, and lost its first letter.
    std::string name = path.filename().string();
    bool found = false;
    for (const auto& [rel, hash] : recovered) {
      const std::string got = fs::path(rel).filename().string();
      const bool sameName = got == name || (!got.empty() && got[0] == '#' &&
                                            Upper(got.substr(1)) == Upper(name.substr(1)));
      if (sameName && hash == sha) found = true;
    }
    EXPECT_TRUE(found) << path << " not recovered byte-identical";
    ++checked;
  }
  EXPECT_GE(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(Volumes, CliFatTest,
                         testing::Values(Volume{"fat/fat12.img.xz", "fat/fat12.manifest", "1 FAT12"},
                                         Volume{"fat/fat16.img.xz", "fat/fat16.manifest", "1 FAT16"},
                                         Volume{"fat/fat32.img.xz", "fat/fat32.manifest", "1 FAT32"},
                                         Volume{"exfat/deleted.img.xz", "exfat/deleted.manifest", "1 exFAT",
                                                "docs/draft.bin" /* by keep/written-after.bin */}),
                         [](const testing::TestParamInfo<Volume>& param) { return std::string(param.param.node + 2); });

}  // namespace
}  // namespace tarnwick
