// The three dynamic disks of tests/fixtures/ldm (made by make-ldm-fixtures.py)
// and what their database holds.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "storage/LdmDatabase.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick::test {

inline constexpr const char* kLdmGroupName = "TarnwickDg0";
inline constexpr const char* kLdmGroupGuid = "5f1c3a2e-7d44-4c1b-9a8e-2b6c0d7e9f10";
inline constexpr std::uint64_t kLdmDiskSectors = 16384;
inline constexpr std::uint64_t kLdmDataStart = 63;
inline constexpr std::uint64_t kLdmConfigStart = 16384 - 2048;
inline constexpr std::array<const char*, 3> kLdmDiskNames = {"Disk1", "Disk2", "Disk3"};
inline constexpr std::array<const char*, 3> kLdmDiskGuids = {"11111111-2222-4333-8444-555555555501",
                                                             "11111111-2222-4333-8444-555555555502",
                                                             "11111111-2222-4333-8444-555555555503"};

struct ExpectedLdmMember {
  const char* partition;      // the partition record's name
  int disk;                   // index into kLdmDiskNames
  std::uint64_t start;        // inside the data area
  std::uint64_t count;
  std::uint64_t volumeOffset;
  std::uint32_t column;
  std::size_t plex;
};

struct ExpectedLdmVolume {
  const char* name;
  LdmVolumeKind kind;
  const char* kindName;       // GetVolumeKindName of the device
  const char* ldmtoolType;    // "type" as ldmtool prints it
  std::uint32_t id;
  std::uint64_t size;
  std::uint64_t stripe;
  const char* guid;
  const char* hint;
  std::vector<ExpectedLdmMember> members;
};

// Object ids are given in the order the fixture writer makes the records:
// disk group 2, disks 3-5, then each volume, its components and partitions.
inline const std::vector<ExpectedLdmVolume>& ExpectedLdmVolumes() {
  static const std::vector<ExpectedLdmVolume> volumes = {
      {"Simple", LdmVolumeKind::kSimple, "SIMPLE", "simple", 6, 1000, 0, "a0000000-0000-4000-8000-000000000001", "E:",
       {{"Disk1-01", 0, 0, 1000, 0, 0, 0}}},
      {"Spanned", LdmVolumeKind::kSpanned, "SPANNED", "spanned", 9, 1300, 0, "a0000000-0000-4000-8000-000000000002",
       "F:", {{"Disk1-02", 0, 1000, 600, 0, 0, 0}, {"Disk2-01", 1, 0, 700, 600, 0, 0}}},
      {"Striped", LdmVolumeKind::kStriped, "STRIPPED", "striped", 13, 1200, 16, "a0000000-0000-4000-8000-000000000003",
       "",
       {{"Disk1-03", 0, 1600, 400, 0, 0, 0}, {"Disk2-02", 1, 700, 400, 0, 1, 0}, {"Disk3-01", 2, 0, 400, 0, 2, 0}}},
      {"Mirror", LdmVolumeKind::kMirror, "MIRROR", "mirrored", 18, 800, 0, "a0000000-0000-4000-8000-000000000004", "G:",
       {{"Disk2-03", 1, 1100, 800, 0, 0, 0}, {"Disk3-02", 2, 400, 800, 0, 0, 1}}},
      {"Raid5", LdmVolumeKind::kRaid5, "RAID5", "RAID5", 23, 960, 16, "a0000000-0000-4000-8000-000000000005", "",
       {{"Disk1-04", 0, 2000, 480, 0, 0, 0},
        {"Disk2-04", 1, 1900, 480, 0, 1, 0},
        // this record is spread over two VBLK fragments
        {"Disk3-03-a-partition-name-long-enough-to-need-a-second-VBLK-fragment", 2, 1200, 480, 0, 2, 0}}},
  };
  return volumes;
}

inline std::string LdmFixturePath(int disk) {
  return std::string(TARNWICK_FIXTURES_DIR) + "/ldm/ldm-disk" + std::to_string(disk + 1) + ".img.xz";
}

// Bytes of fixture disk 0, 1 or 2 (decompressed once).
inline const std::vector<std::uint8_t>& LdmFixtureBytes(int disk) {
  static std::array<std::vector<std::uint8_t>, 3> images;
  std::vector<std::uint8_t>& image = images.at(disk);
  if (image.empty()) {
    const CommandResult xz = RunCommand({"xz", "-dc", LdmFixturePath(disk)});
    EXPECT_EQ(xz.exitCode, 0) << xz.err;
    image.assign(xz.out.begin(), xz.out.end());
  }
  return image;
}

inline std::unique_ptr<MemoryDev> LdmFixtureDisk(int disk) {
  return std::make_unique<MemoryDev>(LdmFixtureBytes(disk));
}

// Logical sector n of a fixture volume: "<name> <n, 8 digits>\n" repeated.
inline std::string LdmSectorText(const std::string& volume, std::uint64_t n) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %08llu\n", volume.c_str(), static_cast<unsigned long long>(n));
  std::string text;
  while (text.size() < 512) text += line;
  text.resize(512);
  return text;
}

}  // namespace tarnwick::test
