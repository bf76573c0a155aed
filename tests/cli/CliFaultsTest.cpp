// Every mode on images with unreadable sectors, made so by a rescue map in
// front of them: the boot sector, the tables and folders, every sixteenth
// sector of the data, and the second half of the image. Each run ends, says what it
// could not do, and never writes outside the destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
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

// Little-endian field of a boot sector.
std::uint64_t Le(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint64_t v = 0;
  for (std::size_t i = size; i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
  return v;
}

// A volume whose metadata is partly unreadable: which 512-byte sectors fail,
// found from the volume's own boot sector.
struct MetadataFault {
  const char* name;
  const char* fixture;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> (*bad)(const std::string& boot);
};

const MetadataFault kMetadataFaults[] = {
    // FAT12: the root folder, which follows the reserved sectors and the
    // tables (bytes per sector at 11, reserved sectors at 14, tables at 16,
    // root entries at 17, sectors per table at 22).
    {"FAT12RootFolder", "fat/fat12.img.xz",
     [](const std::string& boot) {
       const std::uint64_t scale = Le(boot, 11, 2) / 512;
       const std::uint64_t root = (Le(boot, 14, 2) + Le(boot, 16, 1) * Le(boot, 22, 2)) * scale;
       const std::uint64_t sectors = (Le(boot, 17, 2) * 32 + 511) / 512;
       return std::vector<std::pair<std::uint64_t, std::uint64_t>>{{root, sectors}};
     }},
    // NTFS: 32 sectors of the MFT past its system files (records 24 on,
    // at 1024 bytes a record): the MFT starts at the cluster at 48
    // (sectors per cluster at 13, bytes per sector at 11).
    {"NtfsMftRun", "ntfs/deleted.img.xz",
     [](const std::string& boot) {
       const std::uint64_t mft = Le(boot, 48, 8) * Le(boot, 13, 1) * (Le(boot, 11, 2) / 512);
       return std::vector<std::pair<std::uint64_t, std::uint64_t>>{{mft + 48, 32}};
     }},
    // exFAT: the second sector of the allocation table (its offset at 80,
    // in sectors of 2^(byte 108) bytes), which holds the entries of
    // clusters 128 to 255 (without the first, the volume is not recognised).
    {"ExfatFatSector", "exfat/deleted.img.xz",
     [](const std::string& boot) {
       const std::uint64_t scale = (std::uint64_t{1} << Le(boot, 108, 1)) / 512;
       return std::vector<std::pair<std::uint64_t, std::uint64_t>>{{(Le(boot, 80, 4) + 1) * scale, scale}};
     }},
};

constexpr const char* kUnreadablePrefix = "tarnwick-cli: unreadable: ";
constexpr const char* kUnreadableSuffix =
    " sectors of file-system metadata could not be read; the listing may be incomplete";

// N of the "unreadable" line on stderr; -1 when there is none.
std::int64_t UnreadableLine(const std::string& err) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kUnreadablePrefix, 0) != 0) continue;
    const std::string rest = line.substr(std::string(kUnreadablePrefix).size());
    const std::size_t space = rest.find(' ');
    EXPECT_EQ(rest.substr(space), kUnreadableSuffix) << line;
    return std::stoll(rest.substr(0, space));
  }
  return -1;
}

class CliMetadataFaultTest : public testing::TestWithParam<MetadataFault> {};

// The deleted scan lists what it can and says how much of the file system
// it could not read, on stderr and in the JSON output; a whole volume says
// nothing of the kind.
TEST_P(CliMetadataFaultTest, DeletedScanCountsUnreadableMetadata) {
  const MetadataFault& fault = GetParam();
  TempDir dir;
  const fs::path img = dir / "volume.img";
  const fs::path fixture = fs::path(TARNWICK_FIXTURES_DIR) / fault.fixture;
  ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + fixture.string() + "' > '" + img.string() + "'"}).exitCode, 0);
  const std::uint64_t sectors = fs::file_size(img) / 512;
  const std::string boot = test::ReadFile(img).substr(0, 512);
  const auto bad = fault.bad(boot);
  std::uint64_t badSectors = 0;
  for (const auto& [first, count] : bad) {
    ASSERT_LE(first + count, sectors);
    badSectors += count;
  }
  const fs::path map = dir / "volume.map";
  WriteFile(map, MapText(sectors, bad));
  const fs::path whole = dir / "whole.map";
  WriteFile(whole, MapText(sectors, {}));
  const std::string log = (dir / "log").string();

  const CommandResult intact = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", log, "scan", "--mode", "deleted",
                                           "--json", "--rescue-map", whole.string(), img.string()});
  ASSERT_EQ(intact.exitCode, 0) << intact.err;
  EXPECT_EQ(UnreadableLine(intact.err), -1) << intact.err;
  EXPECT_FALSE(nlohmann::json::parse(intact.out).contains("unreadable_metadata_sectors"));

  const CommandResult text = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", log, "scan", "--mode", "deleted",
                                         "--rescue-map", map.string(), img.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::int64_t n = UnreadableLine(text.err);
  // Every bad sector lies in what the scan must read; a failed read of
  // several sectors may count its good neighbours too, never more than that.
  EXPECT_GE(n, static_cast<std::int64_t>(badSectors)) << text.err;
  EXPECT_LE(n, static_cast<std::int64_t>(badSectors) + 256) << text.err;
  // The listing is still there: the file-system node at least.
  EXPECT_NE(text.out.find("\t-\t1 "), std::string::npos) << text.out;

  const CommandResult json = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", log, "scan", "--mode", "deleted",
                                         "--json", "--rescue-map", map.string(), img.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(UnreadableLine(json.err), n);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  ASSERT_TRUE(doc.contains("unreadable_metadata_sectors")) << json.out.substr(0, 200);
  EXPECT_EQ(doc["unreadable_metadata_sectors"].get<std::int64_t>(), n);
  EXPECT_TRUE(doc.contains("root"));

  const fs::path dest = dir / "out";
  const CommandResult recover = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", log, "recover", "--mode", "deleted",
                                            "--rescue-map", map.string(), img.string(), dest.string()});
  ASSERT_TRUE(recover.exitCode == 0 || recover.exitCode == 1) << recover.err;
  EXPECT_EQ(UnreadableLine(recover.err), n) << recover.err;
  EXPECT_NE(recover.out.find("Recovered "), std::string::npos) << recover.out;
}

INSTANTIATE_TEST_SUITE_P(Volumes, CliMetadataFaultTest, testing::ValuesIn(kMetadataFaults),
                         [](const testing::TestParamInfo<MetadataFault>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick
