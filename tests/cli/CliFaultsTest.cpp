// Every mode on images with unreadable sectors, made so by a rescue map in
// front of them: the boot sector, the tables and folders, every sixteenth
// sector of the data, and the second half of the image. Each run ends, says what it
// could not do, and never writes outside the destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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
using test::WriteFile;

struct Image {
  const char* name;
  const char* fixture;
};

const Image kImages[] = {
    {"FAT12", "fat/fat12.img.xz"},
    {"FAT32", "fat/fat32.img.xz"},
    {"exFAT", "exfat/deleted.img.xz"},
    {"NTFS", "ntfs/deleted.img.xz"},
};

// Sectors that are bad, as a list of (first, count); everything else rescued.
struct Faults {
  const char* name;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> (*bad)(std::uint64_t sectors);
};

const Faults kFaults[] = {
    {"boot sector",
     [](std::uint64_t) {
       return std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}};
     }},
    {"tables and first folders",
     [](std::uint64_t) {
       return std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 3}, {32, 96}};
     }},
    // From sector 256 on, past the small volumes' tables and root folders.
    {"every sixteenth sector",
     [](std::uint64_t sectors) {
       std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;
       for (std::uint64_t s = 271; s < sectors; s += 16) bad.emplace_back(s, 1);
       return bad;
     }},
    {"second half",
     [](std::uint64_t sectors) {
       return std::vector<std::pair<std::uint64_t, std::uint64_t>>{{sectors / 2, sectors - sectors / 2}};
     }},
};

std::string MapText(std::uint64_t sectors, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& bad) {
  std::string text = "# current_pos  current_status  current_pass\n0x0 +\n";
  std::uint64_t at = 0;
  auto area = [&](std::uint64_t first, std::uint64_t count, char status) {
    if (count == 0) return;
    text += std::to_string(first * 512) + " " + std::to_string(count * 512) + " " + status + "\n";
  };
  for (const auto& [first, count] : bad) {
    area(at, first - at, '+');
    area(first, count, '-');
    at = first + count;
  }
  area(at, sectors - at, '+');
  return text;
}

bool Inside(const fs::path& path, const fs::path& root) {
  const std::string p = fs::weakly_canonical(path).string();
  const std::string r = fs::weakly_canonical(root).string() + "/";
  return p.compare(0, r.size(), r) == 0;
}

class CliFaultsTest : public testing::TestWithParam<Image> {};

TEST_P(CliFaultsTest, EveryModeEndsAndSaysWhatItCouldNotRead) {
  const Image& image = GetParam();
  TempDir dir;
  const fs::path img = dir / "volume.img";
  const fs::path fixture = fs::path(TARNWICK_FIXTURES_DIR) / image.fixture;
  ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + fixture.string() + "' > '" + img.string() + "'"}).exitCode, 0);
  const std::uint64_t sectors = fs::file_size(img) / 512;

  for (const Faults& faults : kFaults) {
    SCOPED_TRACE(faults.name);
    const fs::path map = dir / "volume.map";
    WriteFile(map, MapText(sectors, faults.bad(sectors)));
    for (const char* mode : {"media", "deleted"}) {
      SCOPED_TRACE(mode);
      const CommandResult scan = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "scan",
                                             "--mode", mode, "--rescue-map", map.string(), img.string()});
      // 0: listed; 2: nothing readable to list (a deleted scan whose boot
      // sector is gone), with the reason on stderr.
      ASSERT_TRUE(scan.exitCode == 0 || scan.exitCode == 2) << scan.exitCode << "\n" << scan.err;
      if (scan.exitCode == 2) {
        EXPECT_FALSE(scan.err.empty());
        continue;
      }

      const fs::path dest = dir / (std::string("out-") + mode);
      fs::remove_all(dest);
      const CommandResult r = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover",
                                          "--mode", mode, "--rescue-map", map.string(), img.string(), dest.string()});
      ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << "\n" << r.err;
      EXPECT_NE(r.out.find("Recovered "), std::string::npos) << r.out;
      // Every file named on stderr lies in the destination.
      // tarnwick-cli: damaged: PATH: N sectors unreadable
      // tarnwick-cli: failed: PATH: REASON
      int damaged = 0;
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) {
        for (const std::string kind : {"damaged", "failed"}) {
          const std::string prefix = "tarnwick-cli: " + kind + ": ";
          if (line.rfind(prefix, 0) != 0 || line.size() <= prefix.size() || line[prefix.size()] != '/') continue;
          const std::string rest = line.substr(prefix.size());
          const std::string path =
              kind == "damaged" ? rest.substr(0, rest.rfind(": ")) : rest.substr(0, rest.find(": "));
          EXPECT_TRUE(Inside(path, dest)) << path;
          if (kind == "damaged") {
            ++damaged;
            EXPECT_TRUE(fs::exists(path)) << path;
          }
        }
      }
      // Files of the deleted scan cover many sectors: with every sixteenth
      // one bad, some come back with zeros, and say so.
      if (std::string(mode) == "deleted" && std::string(faults.name) == "every sixteenth sector") {
        EXPECT_GT(damaged, 0) << r.err;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, CliFaultsTest, testing::ValuesIn(kImages),
                         [](const testing::TestParamInfo<Image>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick
