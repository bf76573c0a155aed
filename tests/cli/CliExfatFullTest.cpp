// Full recovery of exFAT cards made at test time by mkfs.exfat and
// exfat-fuse (tests/fixtures/exfatfull/make-exfat-card.sh: photos in
// DCIM/100CANON and DCIM/101CANON, clips, a non-ASCII folder, deleted
// photos, files in FAT chains), then damaged three ways: quick-formatted by
// mkfs.exfat, the boot regions zeroed (sectors 0-23), the FAT zeroed. Files
// are found by their path below the top-level folder (a quick format
// rewrites the root, so the top-level names go) and compared byte for byte;
// carving alone (media mode) must never give back more of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

struct CardFile {
  std::string state;  // live or deleted
  std::string sha256;
  bool fragmented = false;
  std::string path;
};

std::string Sha256(const fs::path& f) {
  const CommandResult r = RunCommand({"sha256sum", f.string()});
  return r.out.substr(0, 64);
}

// path below the result folder -> sha256, for every recovered file.
std::map<std::string, std::string> HashTree(const fs::path& root) {
  std::map<std::string, std::string> hashes;
  if (!fs::is_directory(root)) return hashes;
  for (const auto& f : fs::recursive_directory_iterator(root))
    if (f.is_regular_file()) hashes["/" + fs::relative(f.path(), root).string()] = Sha256(f.path());
  return hashes;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class CliExfatFullTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::IsRoot()) return;
    dir_ = new TempDir();
    const CommandResult made = RunCommand(
        {std::string(TARNWICK_FIXTURES_DIR) + "/exfatfull/make-exfat-card.sh", dir_->path().string(), "96M"});
    if (made.exitCode != 0) {
      error_ = made.err;
      return;
    }
    std::istringstream in(test::ReadFile(dir_->path() / "card.manifest"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      if (f.size() == 5) files_.push_back({f[0], f[2], f[3] == "fragmented", f[4]});
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!test::IsRoot()) GTEST_SKIP() << "needs root for the loop device and the FUSE mount";
    if (files_.empty()) GTEST_SKIP() << "the card could not be made: " << error_;
  }

  // A copy of the card, damaged by damage.
  fs::path Damaged(const std::string& damage) {
    const fs::path image = work_ / (damage + ".img");
    fs::copy_file(dir_->path() / "card.img", image);
    if (damage == "formatted") {
      EXPECT_EQ(RunCommand({"mkfs.exfat", "-c", "32K", image.string()}).exitCode, 0);
    } else if (damage == "boot-zeroed") {
      EXPECT_EQ(RunCommand(
                    {"dd", "if=/dev/zero", "of=" + image.string(), "bs=512", "count=24", "conv=notrunc", "status=none"})
                    .exitCode,
                0);
    } else if (damage == "fat-zeroed") {
      // The FAT offset and length of the boot sector, in 512-byte sectors.
      const std::string boot = test::ReadFile(image).substr(0, 512);
      auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(boot[at + static_cast<std::size_t>(i)]);
        return v;
      };
      EXPECT_EQ(RunCommand({"dd", "if=/dev/zero", "of=" + image.string(), "bs=512", "seek=" + std::to_string(le32(80)),
                            "count=" + std::to_string(le32(84)), "conv=notrunc", "status=none"})
                    .exitCode,
                0);
    }
    return image;
  }

  CommandResult Cli(std::vector<std::string> args) {
    std::vector<std::string> argv = {TARNWICK_CLI_PATH, "--quiet", "--log", (work_.path() / "log").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  }

  static TempDir* dir_;
  static std::vector<CardFile> files_;
  static std::string error_;
  TempDir work_;
};

TempDir* CliExfatFullTest::dir_ = nullptr;
std::vector<CardFile> CliExfatFullTest::files_;
std::string CliExfatFullTest::error_;

TEST_F(CliExfatFullTest, FilesComeBackByNameWhateverWasDamaged) {
  struct Case {
    const char* damage;
    bool fatKept;       // the FAT chains survive: even fragmented files come back
    const char* start;  // start_lba of the candidate
  };
  const Case cases[] = {
      {"formatted", false, "0"},
      {"boot-zeroed", true, "2048"},  // no boot sector: the candidate begins at its FAT
      {"fat-zeroed", false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    const fs::path image = Damaged(c.damage);

    const CommandResult table = Cli({"scan", "--mode", "full", "--candidates", image.string()});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    std::istringstream rows(table.out);
    std::string header, first;
    std::getline(rows, header);
    std::getline(rows, first);
    std::vector<std::string> cells;
    std::istringstream fields(first);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 10u) << table.out;
    EXPECT_EQ(cells[1], "Partition 1 exFAT");
    EXPECT_EQ(cells[3], c.start);
    EXPECT_EQ(cells[5], "100%");
    EXPECT_EQ(cells[9], "yes");

    const fs::path dest = work_ / (std::string(c.damage) + "-out");
    const CommandResult full = Cli({"recover", "--mode", "full", image.string(), dest.string()});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    const std::map<std::string, std::string> recovered = HashTree(dest / "1 exFAT");

    int live = 0, back = 0, deletedBack = 0;
    for (const CardFile& f : files_) {
      const std::string below = f.path.substr(f.path.find('/'));  // "/100CANON/IMG_0001.JPG"
      bool found = false;
      for (const auto& [path, sha] : recovered) found = found || (EndsWith(path, below) && sha == f.sha256);
      if (f.state == "deleted") {
        deletedBack += found;
        continue;
      }
      ++live;
      back += found;
      if (c.fatKept || !f.fragmented) {
        EXPECT_TRUE(found) << f.path;
      }
    }
    EXPECT_GE(live, 70);
    EXPECT_GE(back * 100, live * 95) << back << " of " << live;
    EXPECT_GE(deletedBack, 1);

    // Carving alone gives back fewer of the card's files.
    const fs::path carved = work_ / (std::string(c.damage) + "-carved");
    ASSERT_EQ(Cli({"recover", "--mode", "media", image.string(), carved.string()}).exitCode, 0);
    std::set<std::string> fullHashes, carvedHashes;
    for (const auto& [path, sha] : recovered) fullHashes.insert(sha);
    for (const auto& [path, sha] : HashTree(carved)) carvedHashes.insert(sha);
    int byFull = 0, byCarving = 0;
    for (const CardFile& f : files_) {
      byFull += fullHashes.count(f.sha256) != 0;
      byCarving += carvedHashes.count(f.sha256) != 0;
    }
    EXPECT_GT(byCarving, 0);
    EXPECT_GE(byFull, byCarving);
  }
}

TEST_F(CliExfatFullTest, TheListingMarksDeletedFilesAndDataTakenAsConsecutiveInEveryMode) {
  const fs::path image = Damaged("formatted");
  const CommandResult r = Cli({"scan", "--mode", "full", image.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> status;  // path below the top-level folder -> status
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t a = line.find('\t');
    for (const CardFile& f : files_) {
      const std::string below = f.path.substr(f.path.find('/'));
      if (EndsWith(line, below)) status[f.path] = line.substr(0, a);
    }
  }
  for (const CardFile& f : files_) {
    SCOPED_TRACE(f.path);
    if (f.state == "deleted") {
      // Deleted, and found by name (unless its entry was written over).
      if (status.count(f.path)) {
        EXPECT_EQ(status[f.path], "01");
      }
    } else if (f.fragmented) {
      EXPECT_EQ(status[f.path], "40");  // the FAT is new: the chain is gone
    } else {
      EXPECT_EQ(status[f.path], "00");
    }
  }
  // The non-ASCII folder and file names come back as they were.
  EXPECT_NE(r.out.find("/notes ü/Grüße aus Köln.txt"), std::string::npos);

  // Media mode with the file systems: the photos under their folders.
  const CommandResult media = Cli({"scan", "--mode", "media", "--with-file-systems", image.string()});
  ASSERT_EQ(media.exitCode, 0) << media.err;
  EXPECT_NE(media.out.find("/100CANON/IMG_0001.JPG"), std::string::npos) << media.out;
  EXPECT_NE(media.out.find("/101CANON/IMG_0101.JPG"), std::string::npos);
  EXPECT_EQ(media.out.find("Grüße aus Köln.txt"), std::string::npos);  // pruned to the photo types

  // Partition mode: no boot sector to find, so the full scan stands in;
  // its first candidate has the whole tree, the root's names too.
  const fs::path noBoot = Damaged("boot-zeroed");
  const CommandResult table = Cli({"scan", "--mode", "partition", noBoot.string()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("\tPartition 1 exFAT\tCANON\t"), std::string::npos) << table.out;
  const CommandResult built = Cli({"scan", "--mode", "partition", "--candidate", "1", noBoot.string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_NE(built.out.find("\t1 exFAT/DCIM/100CANON/IMG_0001.JPG\n"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("\t1 exFAT/PRIVATE/AVCHD/STREAM/00001.MTS\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
