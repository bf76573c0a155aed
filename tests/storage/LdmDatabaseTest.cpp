// The database reader on the fixture disks, on a GPT variant of them, and on
// damaged and hostile databases.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "LdmFixture.h"
#include "storage/LdmDatabase.h"

namespace tarnwick {
namespace {

using test::ExpectedLdmVolumes;
using test::LdmFixtureBytes;
using test::LdmFixtureDisk;
using test::MemoryDev;

void ExpectFixtureDatabase(const LdmDatabase& db) {
  EXPECT_EQ(db.diskGroupName, test::kLdmGroupName);
  EXPECT_EQ(db.diskGroupGuid, test::kLdmGroupGuid);
  ASSERT_EQ(db.disks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(db.disks[i].name, test::kLdmDiskNames[i]);
    EXPECT_EQ(db.disks[i].guid, test::kLdmDiskGuids[i]);  // Disk3's record is in two fragments
  }
  const auto& expected = ExpectedLdmVolumes();
  ASSERT_EQ(db.volumes.size(), expected.size());
  for (std::size_t v = 0; v < expected.size(); ++v) {
    const LdmVolume& vol = db.volumes[v];
    const test::ExpectedLdmVolume& want = expected[v];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(vol.name, want.name);
    EXPECT_EQ(vol.kind, want.kind);
    EXPECT_EQ(vol.id, want.id);
    EXPECT_EQ(vol.sectorCount, want.size);
    EXPECT_EQ(vol.stripeSize, want.stripe);
    EXPECT_EQ(vol.guid, want.guid);
    EXPECT_EQ(vol.driveHint, want.hint);
    EXPECT_EQ(vol.partitionType, 0x07);
    EXPECT_EQ(vol.volumeNumber, 5 + v);
    EXPECT_EQ(vol.components.size(), want.kind == LdmVolumeKind::kMirror ? 2u : 1u);
    std::size_t m = 0;
    for (std::size_t c = 0; c < vol.components.size(); ++c)
      for (const LdmMember& got : vol.components[c].members) {
        ASSERT_LT(m, want.members.size());
        const test::ExpectedLdmMember& w = want.members[m++];
        EXPECT_EQ(c, w.plex);
        EXPECT_EQ(got.partitionName, w.partition);
        EXPECT_EQ(got.diskName, test::kLdmDiskNames[w.disk]);
        EXPECT_EQ(got.diskGuid, test::kLdmDiskGuids[w.disk]);
        EXPECT_EQ(got.start, w.start);
        EXPECT_EQ(got.sectorCount, w.count);
        EXPECT_EQ(got.volumeOffset, w.volumeOffset);
        EXPECT_EQ(got.column, w.column);
      }
    EXPECT_EQ(m, want.members.size());
  }
}

TEST(LdmDatabase, EveryFixtureDiskHoldsTheWholeDatabase) {
  for (int disk = 0; disk < 3; ++disk) {
    SCOPED_TRACE(disk);
    auto dev = LdmFixtureDisk(disk);
    EXPECT_TRUE(IsDynamicDisk(*dev));
    const std::optional<LdmDisk> ldm = ReadLdmDisk(*dev);
    ASSERT_TRUE(ldm.has_value());
    EXPECT_EQ(ldm->header.sector, test::kLdmDiskSectors - 1);  // the last sector is tried first
    EXPECT_EQ(ldm->header.diskGuid, test::kLdmDiskGuids[disk]);
    EXPECT_EQ(ldm->header.diskGroupGuid, test::kLdmGroupGuid);
    EXPECT_EQ(ldm->header.diskGroupName, test::kLdmGroupName);
    EXPECT_EQ(ldm->header.dataStart, test::kLdmDataStart);
    EXPECT_EQ(ldm->header.configStart, test::kLdmConfigStart);
    EXPECT_EQ(ldm->header.configSize, 2048u);
    ExpectFixtureDatabase(ldm->database);
  }
}

// The private header is looked for in the last sector, then sector 6, then
// 2081; the copy in sector 6 is found when the last one is gone.
TEST(LdmDatabase, FallsBackToTheHeaderAfterTheMbr) {
  auto dev = LdmFixtureDisk(0);
  std::memset(dev->Sector(test::kLdmDiskSectors - 1), 0, 512);
  const std::optional<LdmDisk> ldm = ReadLdmDisk(*dev);
  ASSERT_TRUE(ldm.has_value());
  EXPECT_EQ(ldm->header.sector, 6u);
  ExpectFixtureDatabase(ldm->database);

  std::memset(dev->Sector(6), 0, 512);
  EXPECT_FALSE(ReadLdmDisk(*dev).has_value());  // the copy inside the database is not looked for
}

// A GPT disk: protective MBR, GPT whose LDM metadata partition ends on the
// one private header left (the database's own copy at +1856).
TEST(LdmDatabase, GptDiskFindsTheHeaderAtTheEndOfItsMetadataPartition) {
  auto dev = LdmFixtureDisk(1);
  std::memset(dev->Sector(test::kLdmDiskSectors - 1), 0, 512);
  std::memset(dev->Sector(6), 0, 512);
  EXPECT_FALSE(ReadLdmDisk(*dev).has_value());

  std::uint8_t* mbr = dev->Sector(0);
  std::memset(mbr + 446, 0, 64);
  mbr[446 + 4] = 0xEE;
  std::uint8_t* header = dev->Sector(1);
  std::memcpy(header, "EFI PART", 8);
  auto putLe = [](std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  putLe(header + 0x48, 2, 8);    // entries at LBA 2
  putLe(header + 0x50, 4, 4);    // four entries
  putLe(header + 0x54, 128, 4);  // of 128 bytes
  std::uint8_t* entry = dev->Sector(2) + 128;  // the second entry
  const std::uint8_t metadataType[16] = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                         0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};
  std::memcpy(entry, metadataType, 16);
  putLe(entry + 0x20, test::kLdmConfigStart, 8);
  putLe(entry + 0x28, test::kLdmConfigStart + 1856, 8);

  EXPECT_TRUE(IsDynamicDisk(*dev));
  const std::optional<LdmDisk> ldm = ReadLdmDisk(*dev);
  ASSERT_TRUE(ldm.has_value());
  EXPECT_EQ(ldm->header.sector, test::kLdmConfigStart + 1856);
  ExpectFixtureDatabase(ldm->database);
}

TEST(LdmDatabase, OnlyMbrType0x42OrAGptMetadataPartitionMakesADynamicDisk) {
  MemoryDev blank(64);
  EXPECT_FALSE(IsDynamicDisk(blank));
  auto dev = LdmFixtureDisk(0);
  dev->Sector(0)[446 + 4] = 0x07;
  EXPECT_FALSE(IsDynamicDisk(*dev));
  dev->Sector(0)[446 + 4] = 0xEE;  // protective, but sector 1 holds no GPT
  EXPECT_FALSE(IsDynamicDisk(*dev));
}

// --- Damaged and hostile input ------------------------------------------------

std::vector<std::uint8_t> FixtureConfigRegion() {
  const auto& disk = LdmFixtureBytes(0);
  const std::size_t at = (test::kLdmConfigStart + 17) * 512;
  return std::vector<std::uint8_t>(disk.begin() + static_cast<std::ptrdiff_t>(at),
                                   disk.begin() + static_cast<std::ptrdiff_t>(at + 1471 * 512));
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(LdmDatabase, HeaderParsersRefuseTruncatedAndWrappingStructures) {
  const auto& disk = LdmFixtureBytes(0);
  std::vector<std::uint8_t> priv(disk.begin() + 6 * 512, disk.begin() + 7 * 512);
  ASSERT_TRUE(ParsePrivateHeader(ByteView(priv.data(), priv.size())).has_value());
  for (std::size_t cut : {0u, 8u, 0x12Bu, 0x140u, 511u})
    EXPECT_FALSE(ParsePrivateHeader(ByteView(priv.data(), cut)).has_value()) << cut;
  std::vector<std::uint8_t> wrapping = priv;
  std::memset(wrapping.data() + 0x12B, 0xFF, 8);  // configuration start + size wraps
  EXPECT_FALSE(ParsePrivateHeader(ByteView(wrapping.data(), wrapping.size())).has_value());

  std::vector<std::uint8_t> toc(disk.begin() + (test::kLdmConfigStart + 1) * 512,
                                disk.begin() + (test::kLdmConfigStart + 2) * 512);
  const std::optional<LdmRegion> region = ParseTocBlock(ByteView(toc.data(), toc.size()));
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->start, 17u);
  EXPECT_EQ(region->length, 1471u);
  for (std::size_t cut : {0u, 0x24u, 0x30u, 0x3Fu})
    EXPECT_FALSE(ParseTocBlock(ByteView(toc.data(), cut)).has_value()) << cut;
  toc[0x24] = 'x';  // no region named "config"
  EXPECT_FALSE(ParseTocBlock(ByteView(toc.data(), toc.size())).has_value());
}

TEST(LdmDatabase, TruncatedConfigRegionsGiveFewerVolumesNeverACrash) {
  const std::vector<std::uint8_t> config = FixtureConfigRegion();
  std::size_t previous = 0;
  for (std::size_t cut : {0u, 4u, 100u, 511u, 512u, 1000u, 2048u, 3000u, 4096u, 8192u}) {
    SCOPED_TRACE(cut);
    const std::optional<LdmDatabase> db = ParseLdmConfig(ByteView(config.data(), cut));
    if (cut < 0x10) {
      EXPECT_FALSE(db.has_value());
      continue;
    }
    ASSERT_TRUE(db.has_value());
    EXPECT_GE(db->volumes.size(), previous);
    previous = db->volumes.size();
  }
  EXPECT_EQ(previous, 5u);  // every record lies in the first 8 KiB
}

struct VmdbCase {
  const char* what;
  std::size_t offset;
  std::uint32_t value;
  bool parses;
  std::size_t volumes;
};

TEST(LdmDatabase, HostileVmdbFieldsAreBoundedByTheRegion) {
  const VmdbCase cases[] = {
      {"VBLK size 0", 0x08, 0, false, 0},
      {"VBLK size 1", 0x08, 1, false, 0},
      {"VBLK size huge", 0x08, 0xFFFFFFFF, false, 0},
      {"VBLK size larger than the region", 0x08, 65536, true, 0},
      {"first VBLK 0", 0x0C, 0, false, 0},
      {"first VBLK past the region", 0x0C, 0xFFFFFFF0, true, 0},
      {"last sequence huge", 0x04, 0xFFFFFFFF, true, 5},
      {"last sequence 0", 0x04, 0, true, 0},
  };
  for (const VmdbCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> config = FixtureConfigRegion();
    PutBe32(config.data() + c.offset, c.value);
    const std::optional<LdmDatabase> db = ParseLdmConfig(ByteView(config.data(), config.size()));
    ASSERT_EQ(db.has_value(), c.parses);
    if (db) {
      EXPECT_EQ(db->volumes.size(), c.volumes);
    }
  }
}

// Fragment headers that can never make a whole record drop that record only.
// Slot 5 holds Disk1's record; slots 7 and 30 the two fragments of Disk3's.
TEST(LdmDatabase, BrokenFragmentsDropOnlyTheirRecord) {
  struct Case {
    const char* what;
    std::size_t slot;
    std::size_t field;
    std::uint16_t value;
    const char* kept[2];
  } const cases[] = {
      {"index beyond count", 5, 0x0C, 7, {"Disk2", "Disk3"}},
      {"count huge", 5, 0x0E, 0xFFFF, {"Disk2", "Disk3"}},
      {"count zero", 5, 0x0E, 0, {"Disk2", "Disk3"}},
      {"second fragment doubles the first", 30, 0x0C, 0, {"Disk1", "Disk2"}},
      {"fragments disagree on their count", 30, 0x0E, 3, {"Disk1", "Disk2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> config = FixtureConfigRegion();
    std::uint8_t* slot = config.data() + c.slot * 128;
    ASSERT_EQ(std::memcmp(slot, "VBLK", 4), 0);
    slot[c.field] = static_cast<std::uint8_t>(c.value >> 8);
    slot[c.field + 1] = static_cast<std::uint8_t>(c.value);
    const std::optional<LdmDatabase> db = ParseLdmConfig(ByteView(config.data(), config.size()));
    ASSERT_TRUE(db.has_value());
    ASSERT_EQ(db->disks.size(), 2u);
    EXPECT_EQ(db->disks[0].name, c.kept[0]);
    EXPECT_EQ(db->disks[1].name, c.kept[1]);
    ASSERT_EQ(db->volumes.size(), 5u);
    // A member on the dropped disk has no disk GUID any more.
    const std::vector<LdmMember> raid = db->volumes[4].AllMembers();
    ASSERT_EQ(raid.size(), 3u);
    EXPECT_EQ(raid[c.slot == 5 ? 0 : 2].diskGuid, "");
  }
}

// Every length byte of every record set to 0xFF (reaching past the record),
// then random bytes over the records: the parser must neither crash nor
// read outside the region (the sanitizer build checks the latter).
TEST(LdmDatabase, CorruptedRecordsNeverCrash) {
  const std::vector<std::uint8_t> original = FixtureConfigRegion();
  const std::size_t used = 8192;
  for (std::size_t at = 512 + 0x18; at < used; ++at) {
    std::vector<std::uint8_t> config(original.begin(), original.begin() + used);
    config[at] = 0xFF;
    (void)ParseLdmConfig(ByteView(config.data(), config.size()));
  }
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> config(original.begin(), original.begin() + used);
    for (int flips = 0; flips < 8; ++flips)
      config[512 + random() % (used - 512)] = static_cast<std::uint8_t>(random());
    const std::optional<LdmDatabase> db = ParseLdmConfig(ByteView(config.data(), config.size()));
    ASSERT_TRUE(db.has_value());  // the VMDB is untouched
    for (std::size_t v = 1; v < db->volumes.size(); ++v)  // one volume per id, by id
      ASSERT_LT(db->volumes[v - 1].id, db->volumes[v].id);
  }
}

// Private headers that point outside the disk or at nothing are skipped.
TEST(LdmDatabase, HostilePrivateHeadersOnADiskFailCleanly) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint64_t value;
  } const cases[] = {
      {"database past the end of the disk", 0x12B, test::kLdmDiskSectors},
      {"database size past the end", 0x133, 1ull << 40},
      {"database size 0", 0x133, 0},
      {"TOC pointers outside the database", 0x13B, 1ull << 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dev = LdmFixtureDisk(2);
    for (std::uint64_t sector : {std::uint64_t{6}, test::kLdmDiskSectors - 1}) {
      std::uint8_t* p = dev->Sector(sector) + c.offset;
      for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(c.value >> (56 - 8 * i));
    }
    const std::optional<LdmDisk> ldm = ReadLdmDisk(*dev);
    if (c.offset == 0x13B) {
      // The TOC copies at +1 and +2 are still tried.
      ASSERT_TRUE(ldm.has_value());
      ExpectFixtureDatabase(ldm->database);
    } else {
      EXPECT_FALSE(ldm.has_value());
    }
  }
  // A table of contents whose config region reaches past the database.
  auto dev = LdmFixtureDisk(2);
  for (std::uint64_t toc : {1u, 2u, 2045u, 2046u}) {
    std::uint8_t* length = dev->Sector(test::kLdmConfigStart + toc) + 0x24 + 0x12;
    std::memset(length, 0xFF, 8);
  }
  EXPECT_FALSE(ReadLdmDisk(*dev).has_value());
  // A disk too short to hold anything.
  MemoryDev tiny(3);
  EXPECT_FALSE(ReadLdmDisk(tiny).has_value());
}

}  // namespace
}  // namespace tarnwick
