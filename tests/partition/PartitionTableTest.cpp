// The partition-table parser on small disks built by hand in memory: cut and
// dropped entries, extended chains (looping, deep, unreadable), dynamic and
// protective MBRs, GPT entry arrays with hostile sector numbers, and the
// boot-sector probe's order and lengths.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Text.h"
#include "partition/PartitionRecords.h"
#include "partition/PartitionTable.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

using test::MemoryDev;

// A disk of any length that stores only the sectors written to it (the rest
// read as zeros), for disks far larger than memory.
class SparseDev : public IStorageDev {
 public:
  explicit SparseDev(std::uint64_t sectors) : sectors_(sectors) {}
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    if (first > sectors_ || count > sectors_ - first) return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (failing_.count(first + i)) return false;
      const auto it = data_.find(first + i);
      if (it == data_.end())
        std::memset(out + i * kSectorSize, 0, kSectorSize);
      else
        std::memcpy(out + i * kSectorSize, it->second.data(), kSectorSize);
    }
    return true;
  }
  std::uint64_t GetSectorCount() override { return sectors_; }
  int GetDeviceKind() const override { return kDevKindDisk; }
  std::uint8_t* Sector(std::uint64_t s) { return data_[s].data(); }
  void FailSector(std::uint64_t s) { failing_.insert(s); }

 private:
  std::uint64_t sectors_;
  std::map<std::uint64_t, std::array<std::uint8_t, kSectorSize>> data_;
  std::set<std::uint64_t> failing_;
};

void Put16(std::uint8_t* p, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Sign(std::uint8_t* sector) {
  sector[510] = 0x55;
  sector[511] = 0xAA;
}
// Entry i of an MBR or extended boot record, and the signature.
void PutEntry(std::uint8_t* sector, int i, std::uint8_t type, std::uint32_t first, std::uint32_t count,
              std::uint8_t boot = 0) {
  std::uint8_t* e = sector + kMbrEntryTable + static_cast<std::size_t>(i) * kMbrEntrySize;
  e[0] = boot;
  e[4] = type;
  Put32(e + 8, first);
  Put32(e + 12, count);
  Sign(sector);
}

// A FAT16 boot sector declaring totalSectors; oem at offset 3.
void PutFat16(std::uint8_t* sector, std::uint32_t totalSectors, const char* oem = "MSDOS5.0") {
  std::memset(sector, 0, kSectorSize);
  sector[0] = 0xEB;
  sector[1] = 0x3C;
  sector[2] = 0x90;
  std::memcpy(sector + 3, oem, 8);
  Put16(sector + 11, 512);
  sector[13] = 4;
  Put16(sector + 14, 1);
  sector[16] = 2;
  Put16(sector + 17, 512);
  if (totalSectors < 0x10000)
    Put16(sector + 19, static_cast<std::uint16_t>(totalSectors));
  else
    Put32(sector + 32, totalSectors);
  sector[21] = 0xF8;
  Put16(sector + 22, 8);
  std::memcpy(sector + 54, "FAT16   ", 8);
  Sign(sector);
}

// An NTFS boot sector declaring totalSectors (its MFT is not there).
void PutNtfs(std::uint8_t* sector, std::uint64_t totalSectors) {
  std::memset(sector, 0, kSectorSize);
  sector[0] = 0xEB;
  sector[1] = 0x52;
  sector[2] = 0x90;
  std::memcpy(sector + 3, "NTFS    ", 8);
  Put16(sector + 11, 512);
  sector[13] = 8;
  sector[21] = 0xF8;
  Put64(sector + 40, totalSectors);
  Put64(sector + 48, 4);
  Put64(sector + 56, 8);
  sector[64] = 0xF6;
  sector[68] = 0x01;
  Sign(sector);
}

// Eight OEM characters and the NUL byte after them.
void PutOem(std::uint8_t* sector, const char (&oem)[9]) { std::memcpy(sector + 3, oem, 9); }

struct Expect {
  std::uint64_t first;
  std::uint64_t count;
  std::string fs;
  bool operator==(const Expect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Expect& e) {
  return out << "{" << e.first << ", " << e.count << ", " << e.fs << "}";
}

std::vector<Expect> Analyze(IStorageDev& disk, PartitionEntryList& list) {
  const std::size_t n = CPartitionTableAnalyze::AnalyzePartitionTable(disk, list);
  EXPECT_EQ(n, list.size());
  std::vector<Expect> got;
  for (const auto& e : list) {
    got.push_back({e->firstSector, e->sectorCount, CPartitionTableAnalyze::GetFileSystemName(e->type)});
    // Every listed entry reads through its own window of the disk.
    EXPECT_NE(e->device, nullptr);
    if (e->device) {
      EXPECT_EQ(e->device->GetFirstSector(), e->firstSector);
      EXPECT_EQ(e->device->GetSectorCount(), e->sectorCount);
      EXPECT_EQ(e->device->GetParent(), &disk);
    }
  }
  return got;
}
std::vector<Expect> Analyze(IStorageDev& disk) {
  PartitionEntryList list;
  return Analyze(disk, list);
}

// ---------------------------------------------------------------------------
// MBR disks of 100 sectors (a few larger), one case per row.

struct MbrCase {
  const char* name;
  std::uint64_t sectors;
  std::function<void(MemoryDev&)> build;
  std::vector<Expect> expected;
};

std::vector<MbrCase> MbrCases() {
  return {
      {"EntryPastTheEndIsCut", 100, [](MemoryDev& d) { PutEntry(d.Sector(0), 0, 0x83, 10, 1000); },
       {{10, 90, "UNKNOWN"}}},
      {"CountZeroRunsToTheEnd", 100, [](MemoryDev& d) { PutEntry(d.Sector(0), 0, 0x83, 10, 0); },
       {{10, 90, "UNKNOWN"}}},
      {"EntriesStartingAtOrPastTheEndAreDropped", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x83, 100, 5);
         PutEntry(d.Sector(0), 1, 0x83, 0xFFFFFFFF, 0xFFFFFFFF);
         PutEntry(d.Sector(0), 2, 0x83, 20, 5);
       },
       {{20, 5, "UNKNOWN"}}},
      {"AllZeroEntriesAreSkipped", 100, [](MemoryDev& d) { PutEntry(d.Sector(0), 3, 0x83, 40, 10); },
       {{40, 10, "UNKNOWN"}}},
      {"BadBootIndicatorMeansNoTable", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x83, 10, 10, 0x80);
         PutEntry(d.Sector(0), 1, 0x83, 30, 10, 0x01);
       },
       {}},
      {"NoSignatureMeansNoTable", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x83, 10, 10);
         d.Sector(0)[511] = 0;
       },
       {}},
      {"NoSignatureLeavesOnlyTheWholeDeviceProbe", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0xEE, 1, 99);
         PutEntry(d.Sector(0), 1, 0x83, 10, 10);
         PutOem(d.Sector(0), "-FVE-FS-");
         d.Sector(0)[510] = 0;
       },
       {{0, 100, "BITLOCKER"}}},
      {"ProtectiveTypeNotFirstIsAnOrdinaryEntry", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x07, 10, 20);
         PutEntry(d.Sector(0), 1, 0xEE, 40, 20);
       },
       {{10, 20, "UNKNOWN"}, {40, 20, "UNKNOWN"}}},
      {"MsWinOemWithoutFatIsBitLockerWithTheTableLength", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x0C, 10, 50);
         PutOem(d.Sector(10), "MSWIN4.1");
       },
       {{10, 50, "BITLOCKER"}}},
      {"FileSystemLengthIsAdopted", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x06, 10, 80);
         PutFat16(d.Sector(10), 60);
       },
       {{10, 60, "FAT16"}}},
      {"NtfsOneSectorShorterThanItsPartition", 1100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x07, 50, 1000);
         PutNtfs(d.Sector(50), 999);
       },
       {{50, 999, "NTFS"}}},
      {"FileSystemPastTheDiskKeepsTheTableLength", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x06, 10, 50);
         PutFat16(d.Sector(10), 5000);
       },
       {{10, 50, "FAT16"}}},
      {"FileSystemReachingTheLastSectorKeepsTheTableLength", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x06, 10, 50);
         PutFat16(d.Sector(10), 90);
       },
       {{10, 50, "FAT16"}}},
      {"WholeDeviceFileSystemLongerThanTheDiskIsCut", 100, [](MemoryDev& d) { PutFat16(d.Sector(0), 4000); },
       {{0, 100, "FAT16"}}},
      {"WholeDeviceEntryComesFirstAndTheTableStillCounts", 100,
       [](MemoryDev& d) {
         PutFat16(d.Sector(0), 100);
         PutEntry(d.Sector(0), 0, 0x83, 10, 20);
       },
       {{0, 100, "FAT16"}, {10, 20, "UNKNOWN"}}},
      {"ExtendedChainInTableOrder", 200,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x06, 10, 20);
         PutEntry(d.Sector(0), 1, 0x0F, 100, 80);
         PutEntry(d.Sector(0), 2, 0x83, 190, 10);
         // Records at 100 and 140; logical partitions at 102 and 145.
         PutEntry(d.Sector(100), 0, 0x83, 2, 30);
         PutEntry(d.Sector(100), 1, 0x05, 40, 40);
         PutEntry(d.Sector(140), 0, 0x42, 1, 2);  // skipped
         PutEntry(d.Sector(140), 1, 0x06, 5, 30);
         PutFat16(d.Sector(145), 25);
       },
       {{10, 20, "UNKNOWN"}, {102, 30, "UNKNOWN"}, {145, 25, "FAT16"}, {190, 10, "UNKNOWN"}}},
      {"LinkIsFollowedBeforeTheRecordsLaterEntries", 200,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x05, 100, 80);
         PutEntry(d.Sector(100), 0, 0x05, 40, 40);
         PutEntry(d.Sector(100), 1, 0x83, 2, 30);
         PutEntry(d.Sector(140), 0, 0x83, 5, 30);
       },
       {{145, 30, "UNKNOWN"}, {102, 30, "UNKNOWN"}}},
      {"ChainLoopingBackListsEachPartitionOnce", 200,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x05, 100, 80);
         PutEntry(d.Sector(100), 0, 0x83, 2, 30);
         PutEntry(d.Sector(100), 1, 0x05, 40, 40);
         PutEntry(d.Sector(140), 0, 0x83, 5, 30);
         PutEntry(d.Sector(140), 1, 0x05, 0, 80);  // back to the first record
       },
       {{102, 30, "UNKNOWN"}, {145, 30, "UNKNOWN"}}},
      {"RecordLinkingToItselfWithNoPartitionEnds", 200,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x05, 100, 80);
         PutEntry(d.Sector(100), 0, 0x05, 0, 80);
         PutEntry(d.Sector(100), 1, 0x83, 2, 30);
       },
       {{102, 30, "UNKNOWN"}}},
      {"ExtendedAtSectorZeroRereadsTheMbrOnce", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x83, 10, 20);
         PutEntry(d.Sector(0), 1, 0x0F, 0, 100);
       },
       {{10, 20, "UNKNOWN"}}},
      // Up to 0.5 a 0x85 entry was a row of its own and nothing more; it
      // keeps that row, and its chain's partitions follow every other row.
      {"Type85KeepsItsRowAndItsChainComesLast", 200,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x85, 100, 80);
         PutEntry(d.Sector(0), 1, 0x83, 190, 10);
         PutEntry(d.Sector(100), 0, 0x83, 2, 30);
       },
       {{100, 80, "UNKNOWN"}, {190, 10, "UNKNOWN"}, {102, 30, "UNKNOWN"}}},
      {"UnreadableRecordEndsOnlyItsChain", 200,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x05, 100, 80);
         PutEntry(d.Sector(0), 1, 0x83, 190, 10);
         PutEntry(d.Sector(100), 0, 0x83, 2, 30);
         PutEntry(d.Sector(100), 1, 0x05, 40, 40);
         PutEntry(d.Sector(140), 0, 0x83, 5, 30);
         d.FailSector(140);
       },
       {{102, 30, "UNKNOWN"}, {190, 10, "UNKNOWN"}}},
      {"UnreadableSectorZeroGivesNothing", 100,
       [](MemoryDev& d) {
         PutEntry(d.Sector(0), 0, 0x83, 10, 20);
         d.FailSector(0);
       },
       {}},
  };
}

class MbrTest : public testing::TestWithParam<MbrCase> {};

TEST_P(MbrTest, ListsTheExpectedEntries) {
  MemoryDev disk(GetParam().sectors);
  GetParam().build(disk);
  EXPECT_EQ(Analyze(disk), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Partition, MbrTest, testing::ValuesIn(MbrCases()),
                         [](const testing::TestParamInfo<MbrCase>& p) { return std::string(p.param.name); });

TEST(PartitionTableTest, DynamicDiskGivesNothingAndLeavesTheListAlone) {
  for (int slot = 0; slot < 4; ++slot) {
    MemoryDev disk(100);
    for (int i = 0; i < 4; ++i) PutEntry(disk.Sector(0), i, i == slot ? 0x42 : 0x07, 10 + 20 * i, 10);
    PartitionEntryList list;
    list.push_back(std::make_unique<PartitionEntry>());
    EXPECT_EQ(CPartitionTableAnalyze::AnalyzePartitionTable(disk, list), 0U) << "slot " << slot;
    EXPECT_EQ(list.size(), 1U);
  }
}

TEST(PartitionTableTest, EntriesAlreadyInTheListTripTheLoopGuardAndCount) {
  MemoryDev disk(200);
  PutEntry(disk.Sector(0), 0, 0x05, 100, 80);
  PutEntry(disk.Sector(100), 0, 0x83, 2, 30);
  PartitionEntryList list;
  list.push_back(std::make_unique<PartitionEntry>());
  list.back()->firstSector = 102;
  EXPECT_EQ(CPartitionTableAnalyze::AnalyzePartitionTable(disk, list), 1U);
}

// 32-bit fields added in 64 bits: a partition and a chain beyond 2^32 sectors.
TEST(PartitionTableTest, MbrFieldsAreAddedWithoutWrapping) {
  SparseDev disk(std::uint64_t{1} << 34);
  PutEntry(disk.Sector(0), 0, 0x83, 0xFFFFFFFF, 0xFFFFFFFF);
  PutEntry(disk.Sector(0), 1, 0x0F, 0xFFFFFF00, 0xFFFFFFFF);
  const std::uint64_t second = 0xFFFFFF00ULL + 0xFFFFFFF0ULL;
  PutEntry(disk.Sector(0xFFFFFF00), 0, 0x05, 0xFFFFFFF0, 0x100);
  PutEntry(disk.Sector(second), 0, 0x83, 0xFFFFFFFF, 0x10);
  EXPECT_EQ(Analyze(disk), (std::vector<Expect>{{0xFFFFFFFF, 0xFFFFFFFF, "UNKNOWN"},
                                               {second + 0xFFFFFFFF, 0x10, "UNKNOWN"}}));
}

// A chain of 50000 records, each holding a one-sector logical partition and
// the link to the next, in both entry orders.
TEST(PartitionTableTest, DeepChainsAreListedInFull) {
  constexpr std::uint32_t kRecords = 50000;
  for (const bool linkFirst : {false, true}) {
    SparseDev disk(2 * kRecords + 100);
    PutEntry(disk.Sector(0), 0, 0x05, 10, 2 * kRecords);
    for (std::uint32_t k = 0; k < kRecords; ++k) {
      std::uint8_t* record = disk.Sector(10 + 2 * k);
      PutEntry(record, linkFirst ? 1 : 0, 0x83, 1, 1);
      if (k + 1 < kRecords) PutEntry(record, linkFirst ? 0 : 1, 0x05, 2 * (k + 1), 2);
    }
    PartitionEntryList list;
    ASSERT_EQ(CPartitionTableAnalyze::AnalyzePartitionTable(disk, list), kRecords);
    // Links first: the deepest record's partition comes out first.
    EXPECT_EQ(list.front()->firstSector, linkFirst ? 11 + 2 * (kRecords - 1) : 11);
    EXPECT_EQ(list.back()->firstSector, linkFirst ? 11 : 11 + 2 * (kRecords - 1));
  }
}

// ---------------------------------------------------------------------------
// GPT

// The on-disk form of a GUID text.
std::array<std::uint8_t, 16> GuidBytes(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex += c;
  std::array<std::uint8_t, 16> raw{};
  for (std::size_t i = 0; i < 16; ++i) raw[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  std::array<std::uint8_t, 16> disk = raw;
  const int order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
  for (int i = 0; i < 8; ++i) disk[i] = raw[order[i]];
  return disk;
}

constexpr const char* kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr const char* kLinuxFileSystem = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

template <typename Dev>
void PutGptEntry(Dev& disk, std::size_t index, const std::string& type, std::uint64_t first, std::uint64_t last) {
  std::uint8_t* e = disk.Sector(kGptEntryArrayFirstSector + index / 4) + (index % 4) * kGptEntrySize;
  const auto guid = GuidBytes(type);
  std::memcpy(e, guid.data(), guid.size());
  Put64(e + 32, first);
  Put64(e + 40, last);
}
template <typename Dev>
void PutProtectiveMbr(Dev& disk) {
  PutEntry(disk.Sector(0), 0, 0xEE, 1, 0xFFFFFFFF);
}

TEST(PartitionTableTest, GptEntriesAreListedByKnownTypeFromEntryZero) {
  constexpr std::uint64_t kSectors = std::uint64_t{1} << 36;
  SparseDev disk(kSectors);
  PutProtectiveMbr(disk);
  PutGptEntry(disk, 0, kBasicData, 34, 99);
  PutGptEntry(disk, 1, kLinuxFileSystem, 100, 199);                     // unknown type
  PutGptEntry(disk, 2, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B", 300, 299);  // last before first
  PutGptEntry(disk, 3, kBasicData, 500, UINT64_MAX);                     // past the disk
  PutGptEntry(disk, 4, kBasicData, 0, UINT64_MAX);                       // all 2^64 sectors
  PutGptEntry(disk, 5, kBasicData, UINT64_MAX, UINT64_MAX);              // starts past the disk
  PutGptEntry(disk, 6, kBasicData, kSectors, kSectors + 10);             // starts at the end
  PutGptEntry(disk, 7, kBasicData, 1000, 1000);                          // one sector
  PutGptEntry(disk, 8, kBasicData, 2000, 2999);
  PutNtfs(disk.Sector(2000), 999);
  PutGptEntry(disk, 9, kBasicData, 1u << 20, (std::uint64_t{1} << 35) - 1);  // NTFS past 2^32 sectors
  PutNtfs(disk.Sector(1u << 20), (std::uint64_t{1} << 34) + 7);
  PutGptEntry(disk, 127, "6A8D2AC7-1DD2-11B2-99A6-080020736631", 5000, 5099);
  // The whole-device probe is not run on a GPT disk.
  PutOem(disk.Sector(0), "-FVE-FS-");
  EXPECT_EQ(Analyze(disk), (std::vector<Expect>{{34, 66, "UNKNOWN"},
                                               {500, kSectors - 500, "UNKNOWN"},
                                               {0, kSectors, "BITLOCKER"},
                                               {1000, 1, "UNKNOWN"},
                                               {2000, 999, "NTFS"},
                                               {1u << 20, (std::uint64_t{1} << 34) + 7, "NTFS"},
                                               {5000, 100, "UNKNOWN"},
                                               // the unknown type, after the known ones
                                               {100, 100, "UNKNOWN"}}));
}

TEST(PartitionTableTest, UnreadableGptArrayGivesNothing) {
  for (std::uint64_t bad : {2, 17, 33}) {
    MemoryDev disk(100);
    PutProtectiveMbr(disk);
    PutGptEntry(disk, 0, kBasicData, 40, 59);
    disk.FailSector(bad);
    EXPECT_EQ(Analyze(disk), std::vector<Expect>{}) << "sector " << bad;
  }
}

TEST(PartitionTableTest, GuidTextAndKnownTypes) {
  const auto efi = GuidBytes("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  EXPECT_EQ(efi[0], 0x28);  // the first field is stored little-endian
  std::array<std::uint8_t, 20> buffer{};
  std::memcpy(buffer.data() + 4, efi.data(), efi.size());
  const ByteView view(buffer.data(), buffer.size());
  EXPECT_EQ(CPartitionTableAnalyze::FormatGuid(view, 4), "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
  EXPECT_EQ(CPartitionTableAnalyze::FormatGuid(view, 5), "");  // runs past the view

  for (const char* known : {"024DEE41-33E7-11D3-9D69-0008C781F39F", kBasicData, "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
                            "6A898CC3-1DD2-11B2-99A6-080020736631", "2E0A753D-9E48-43B0-8337-B15192CB1B5E"})
    EXPECT_TRUE(CPartitionTableAnalyze::IsKnownGptType(known)) << known;
  for (const char* unknown : {kLinuxFileSystem, "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7",
                              "00000000-0000-0000-0000-000000000000", ""})
    EXPECT_FALSE(CPartitionTableAnalyze::IsKnownGptType(unknown)) << unknown;
}

// ---------------------------------------------------------------------------
// The probe and the tables of names.

TEST(PartitionTableTest, ProbeOrderAndFailedReads) {
  MemoryDev disk(64);
  // A FAT boot sector with the OEM BitLocker To Go also writes: FAT wins.
  PutFat16(disk.Sector(8), 40, "MSWIN4.1");
  FileSystemProbe probe;
  ASSERT_TRUE(CPartitionTableAnalyze::DetectFileSystem(disk, 8, probe));
  EXPECT_EQ(probe.type, kFsFat16);
  EXPECT_EQ(probe.sectorCount, 40U);
  EXPECT_EQ(probe.sectorsPerCluster, 0);

  // The FAT probe's four sectors cannot be read: only it fails, and the
  // one-sector BitLocker test still answers.
  disk.FailSector(11);
  probe = FileSystemProbe();
  ASSERT_TRUE(CPartitionTableAnalyze::DetectFileSystem(disk, 8, probe));
  EXPECT_EQ(probe.type, kFsBitLocker);
  EXPECT_EQ(probe.sectorCount, 0U);

  // Nothing found: the probe keeps what the caller put in.
  probe = FileSystemProbe();
  probe.sectorCount = 1234;
  EXPECT_FALSE(CPartitionTableAnalyze::DetectFileSystem(disk, 20, probe));
  EXPECT_EQ(probe.type, kFsUnknown);
  EXPECT_EQ(probe.sectorCount, 1234U);
  disk.FailSector(8);
  EXPECT_FALSE(CPartitionTableAnalyze::DetectFileSystem(disk, 8, probe));
  EXPECT_FALSE(CPartitionTableAnalyze::DetectFileSystem(disk, 64, probe));  // past the end

  PutNtfs(disk.Sector(30), 20);
  ASSERT_TRUE(CPartitionTableAnalyze::DetectFileSystem(disk, 30, probe));
  EXPECT_EQ(probe.type, kFsNtfs);
  EXPECT_EQ(probe.sectorCount, 20U);
  EXPECT_EQ(probe.sectorsPerCluster, 8);
  EXPECT_EQ(probe.label, u"");
}

TEST(PartitionTableTest, FileSystemNames) {
  const std::map<int, std::string> names = {{0, "FAT12"}, {1, "FAT16"}, {2, "FAT32"},   {3, "NTFS"},
                                            {6, "RAW"},   {7, "UNKNOWN"}, {8, "exFAT"}, {9, "BITLOCKER"}};
  for (int code = -2; code <= 12; ++code) {
    const auto it = names.find(code);
    EXPECT_EQ(CPartitionTableAnalyze::GetFileSystemName(code), it == names.end() ? "UNKNOWN" : it->second)
        << code;
  }
}

TEST(PartitionTableTest, MbrTypesToFileSystems) {
  const std::map<int, int> mapped = {{0x01, 0}, {0x11, 0}, {0x04, 1}, {0x06, 1}, {0x0E, 1}, {0x14, 1},
                                     {0x16, 1}, {0x1E, 1}, {0x0B, 2}, {0x0C, 2}, {0x1B, 2}, {0x07, 3},
                                     {0x17, 3}};
  for (int type = 0; type < 256; ++type) {
    const auto it = mapped.find(type);
    EXPECT_EQ(CPartitionTableAnalyze::MapMbrTypeToFileSystem(static_cast<std::uint8_t>(type)),
              it == mapped.end() ? 7 : it->second)
        << type;
  }
}

}  // namespace
}  // namespace tarnwick
