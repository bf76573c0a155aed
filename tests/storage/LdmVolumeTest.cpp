// OpenDynamicVolumes on the fixture disks: one device per volume, each
// reading back the pattern the fixture writer laid out, also with a member
// disk left out; and the reader's view against ldmtool's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "LdmFixture.h"
#include "storage/DynamicVolume.h"

namespace tarnwick {
namespace {

using test::ExpectedLdmVolumes;
using test::LdmFixtureDisk;
using test::LdmSectorText;
using test::MemoryDev;

// Builds dynamic volumes from in-memory copies of the fixture disks and checks every sector they
// return against a text pattern that names its volume and sector. Disks keeps the images in owned
// and borrows raw pointers to them in list; that list goes to OpenDynamicVolumes, whose members
// point back at the same disks. A Disks object is therefore declared before the devices made from
// it, so that it is destroyed after them. ExpectPattern does the reading, with a predicate for
// sectors lost with an absent disk. The last test instead compares the parsed database with
// ldmtool's answers over loop devices.
struct Disks {
  std::vector<std::unique_ptr<MemoryDev>> owned;
  std::vector<IStorageDev*> list;
  explicit Disks(std::initializer_list<int> which) {
    for (int d : which) {
      owned.push_back(LdmFixtureDisk(d));
      list.push_back(owned.back().get());
    }
  }
};

// Reads the whole volume, in one request and in 37-sector requests, and
// checks every sector against the pattern; zeroSector(n) names the sectors
// that must be zeros instead.
void ExpectPattern(IStorageDev& dev, const std::string& name, const std::function<bool(std::uint64_t)>& zeroSector) {
  // The length comes from the device itself, so a volume of the wrong size is not noticed here;
  // the first test compares the size with the fixture table separately.
  const std::uint64_t size = dev.GetSectorCount();
  std::string whole(size * kSectorSize, '\0');
  ASSERT_TRUE(dev.ReadSectors(whole.data(), 0, size));
  for (std::uint64_t n = 0; n < size; ++n) {
    // The pattern holds the volume name and the logical sector number, so data from another volume
    // or a swapped stripe shows up as a mismatch at the exact sector.
    const std::string want = zeroSector(n) ? std::string(kSectorSize, '\0') : LdmSectorText(name, n);
    ASSERT_EQ(whole.substr(n * kSectorSize, kSectorSize), want) << name << " sector " << n;
  }
  // 37 is no multiple of the 16-sector stripe, so requests start at shifting places inside a
  // stripe and run across column borders. The last request is cut to what is left: with 1000
  // sectors, 27 full requests end at 999 and the final one reads a single sector.
  std::string piece(37 * kSectorSize, '\0');
  for (std::uint64_t first = 0; first < size; first += 37) {
    const std::uint64_t n = std::min<std::uint64_t>(37, size - first);
    ASSERT_TRUE(dev.ReadSectors(piece.data(), first, n));
    ASSERT_EQ(piece.substr(0, n * kSectorSize), whole.substr(first * kSectorSize, n * kSectorSize)) << first;
  }
}

// For volumes that must read back in full, including those that get there through parity or a
// second plex.
const auto kNoZeros = [](std::uint64_t) { return false; };

TEST(LdmVolumes, OneDevicePerVolumeReadingItsPattern) {
  Disks disks({0, 1, 2});
  const auto devices = OpenDynamicVolumes(disks.list);
  const auto& expected = ExpectedLdmVolumes();
  ASSERT_EQ(devices.size(), expected.size());
  // One disk is enough for the records used below, since each fixture disk carries the whole
  // database.
  const std::optional<LdmDisk> ldm = ReadLdmDisk(*disks.list[0]);
  ASSERT_TRUE(ldm.has_value());
  for (std::size_t v = 0; v < expected.size(); ++v) {
    IDynamicDevice& dev = *devices[v];
    const test::ExpectedLdmVolume& want = expected[v];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(dev.GetVolumeId(), want.id);
    EXPECT_STREQ(dev.GetVolumeKindName(), want.kindName);
    EXPECT_EQ(dev.GetVolumeName(), want.name);
    EXPECT_EQ(dev.GetDiskGroupName(), test::kLdmGroupName);
    EXPECT_EQ(dev.GetPartitionType(), 0x07);
    EXPECT_EQ(dev.GetSectorCount(), want.size);
    EXPECT_EQ(dev.GetDeviceKind(), kDevKindDynamic);
    EXPECT_EQ(dev.GetVolumeValue(), 5 + v);  // the volume number of the record
    // No letter is reported even for volumes whose record has a hint, such as "E:" on Simple.
    EXPECT_EQ(dev.GetDriveLetter(), 0);
    std::vector<Member> members;
    // Members are expected as one flat list in record order, with the plexes of a mirror one after
    // the other.
    dev.GetMemberDisks(members);
    ASSERT_EQ(members.size(), want.members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
      EXPECT_EQ(members[m].disk, disks.list[want.members[m].disk]);
      // Record offsets count from the start of the data area, while a member's first sector counts
      // from the start of the disk: Raid5 on Disk1 has start 2000 and so begins at 63 + 2000 =
      // 2063.
      EXPECT_EQ(members[m].firstSector, test::kLdmDataStart + want.members[m].start);
      EXPECT_EQ(members[m].sectorCount, want.members[m].count);
      EXPECT_EQ(members[m].column, want.members[m].column);
    }
    ASSERT_LT(v, ldm->database.volumes.size());
    // A copy, so that one field at a time can be altered. Moving the last member by a single
    // sector must already break the match; the copy is then renewed so that the changed id is
    // tested on its own.
    LdmVolume record = ldm->database.volumes[v];
    EXPECT_TRUE(dev.MatchesVolume(record));
    record.components.back().members.back().start += 1;
    EXPECT_FALSE(dev.MatchesVolume(record));
    record = ldm->database.volumes[v];
    record.id += 100;
    EXPECT_FALSE(dev.MatchesVolume(record));
    ExpectPattern(dev, want.name, kNoZeros);
  }
}

TEST(LdmVolumes, DiskOrderDoesNotMatterAndOtherDisksAreIgnored) {
  Disks disks({2, 0, 1});
  MemoryDev blank(4096);
  // From here on list no longer runs parallel to owned: a non-dynamic disk sits at index 1 and a
  // null pointer at the end, and both must be passed over.
  disks.list.insert(disks.list.begin() + 1, &blank);
  disks.list.push_back(nullptr);
  const auto devices = OpenDynamicVolumes(disks.list);
  ASSERT_EQ(devices.size(), 5u);
  // Volumes come out by object id (6, 9, 13, 18, 23), although Disk3 is given first.
  for (std::size_t v = 0; v < devices.size(); ++v) EXPECT_EQ(devices[v]->GetVolumeId(), ExpectedLdmVolumes()[v].id);
}

// Disk2 left out: RAID-5 rebuilds its column 1 from the parity, the mirror
// reads its second plex, the striped and spanned volumes give zeros there.
TEST(LdmVolumes, WithoutDisk2EveryVolumeStillReads) {
  Disks disks({0, 2});
  const auto devices = OpenDynamicVolumes(disks.list);
  ASSERT_EQ(devices.size(), 5u);
  for (const auto& dev : devices) {
    const std::string name = dev->GetVolumeName();
    SCOPED_TRACE(name);
    std::vector<Member> members;
    dev->GetMemberDisks(members);
    // A member whose disk is absent stays in the list with a null disk pointer, which is what is
    // counted here.
    const auto missing = std::count_if(members.begin(), members.end(), [](const Member& m) { return !m.disk; });
    if (name == "Simple") {
      EXPECT_EQ(missing, 0);
      ExpectPattern(*dev, name, kNoZeros);
    } else if (name == "Spanned") {
      EXPECT_EQ(missing, 1);
      // Disk1 supplies the first 600 sectors; the remaining 700 lay on Disk2.
      ExpectPattern(*dev, name, [](std::uint64_t n) { return n >= 600; });
    } else if (name == "Striped") {
      EXPECT_EQ(missing, 1);
      // Stripes of 16 sectors rotate over three columns, and Disk2 is column 1: sectors 16 to 31
      // are zeros, 32 to 47 come from Disk3, 48 to 63 from Disk1 again, and 64 to 79 are zeros
      // once more.
      ExpectPattern(*dev, name, [](std::uint64_t n) { return (n / 16) % 3 == 1; });
    } else if (name == "Mirror") {
      EXPECT_EQ(missing, 0);  // the plex on Disk2 is not made
      EXPECT_EQ(members.size(), 1u);
      ExpectPattern(*dev, name, kNoZeros);
    } else {
      ASSERT_EQ(name, "Raid5");
      EXPECT_EQ(missing, 1);
      ExpectPattern(*dev, name, kNoZeros);
    }
  }
}

TEST(LdmVolumes, VolumesWithTooFewDisksAreNotMade) {
  Disks disks({0});
  const auto devices = OpenDynamicVolumes(disks.list);
  std::vector<std::string> names;
  for (const auto& dev : devices) names.push_back(dev->GetVolumeName());
  // The mirror has no plex on Disk1, RAID-5 misses two of three columns.
  EXPECT_EQ(names, (std::vector<std::string>{"Simple", "Spanned", "Striped"}));
}

// Disk3 moved to a disk group of its own (the GUID in its private headers
// changed): each group is built from its own disks only, groups in the order
// of their first disk.
TEST(LdmVolumes, DisksAreGroupedByTheirDiskGroup) {
  Disks disks({0, 1, 2});
  // Each of the three header copies is changed, so whichever one the reader picks gives the new
  // group.
  for (std::uint64_t sector : {std::uint64_t{6}, test::kLdmConfigStart + 1856, test::kLdmDiskSectors - 1}) {
    std::uint8_t* guid = disks.owned[2]->Sector(sector) + 0xB0;
    // Proves that the offset really holds the group GUID as text before its first character is
    // overwritten.
    ASSERT_EQ(std::string(reinterpret_cast<char*>(guid), 36), test::kLdmGroupGuid);
    guid[0] = '9';
  }
  const auto devices = OpenDynamicVolumes(disks.list);
  std::vector<std::string> names;
  for (const auto& dev : devices) names.push_back(dev->GetVolumeName());
  // Disk3's records are not edited and still describe the five volumes. Alone it can offer only
  // Striped and Mirror: Simple and Spanned have no member on it, and Raid5 would have one column
  // of three.
  EXPECT_EQ(names, (std::vector<std::string>{"Simple", "Spanned", "Striped", "Mirror", "Raid5",  // Disk1 and Disk2
                                             "Striped", "Mirror"}));                            // Disk3 alone
  ASSERT_EQ(devices.size(), 7u);
  ExpectPattern(*devices[4], "Raid5", kNoZeros);  // its Disk3 column rebuilt from the parity
  ExpectPattern(*devices[6], "Mirror", kNoZeros);
  // Only column 2 is present in this group, so sectors 32 to 47 of each 48 carry the pattern and
  // the others are zeros.
  ExpectPattern(*devices[5], "Striped", [](std::uint64_t n) { return (n / 16) % 3 != 2; });
}

// --- ldmtool, an independent reader of the database -------------------------

nlohmann::json Ldmtool(const std::vector<std::string>& devices, std::vector<std::string> command) {
  // Each device becomes a "-d" pair ahead of the command, as in: ldmtool -d A -d B scan.
  std::vector<std::string> argv = {"ldmtool"};
  for (const std::string& d : devices) {
    argv.push_back("-d");
    argv.push_back(d);
  }
  argv.insert(argv.end(), command.begin(), command.end());
  const test::CommandResult r = test::RunCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // With exceptions turned off, output that is not JSON gives a discarded value instead of
  // throwing, so the caller has to check the type.
  return nlohmann::json::parse(r.out, nullptr, false);
}

TEST(LdmVolumes, ReaderAgreesWithLdmtool) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for loop devices";
  // Without root the test is skipped, but a missing ldmtool counts as a failure.
  ASSERT_EQ(test::RunCommand({"sh", "-c", "command -v ldmtool"}).exitCode, 0) << "ldmtool (scripts/setup installs it)";
  // Declared before loops, so the loop device objects are destroyed before the directory object.
  test::TempDir tmp;
  std::vector<std::unique_ptr<test::LoopDevice>> loops;
  std::vector<std::string> devices;
  for (int d = 0; d < 3; ++d) {
    const auto image = tmp / ("disk" + std::to_string(d) + ".img");
    const auto& bytes = test::LdmFixtureBytes(d);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // loop device is set up on the image.
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    loops.push_back(std::make_unique<test::LoopDevice>(image));
    ASSERT_TRUE(loops.back()->ok());
    devices.push_back(loops.back()->device());
  }
  // Our reader, through the loop devices as whole disks.
  std::vector<std::unique_ptr<CDiskDev>> ours;
  std::vector<LdmDisk> ldm;
  for (const std::string& dev : devices) {
    ours.push_back(std::make_unique<CDiskDev>(dev));
    ASSERT_GT(ours.back()->GetSectorCount(), 0u);
    std::optional<LdmDisk> disk = ReadLdmDisk(*ours.back());
    ASSERT_TRUE(disk.has_value());
    ldm.push_back(std::move(*disk));
  }
  // A reference into ldm, which must not grow from here on.
  const LdmDatabase& db = ldm[0].database;

  const nlohmann::json groups = Ldmtool(devices, {"scan"});
  ASSERT_TRUE(groups.is_array());
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], db.diskGroupGuid);
  const nlohmann::json group = Ldmtool(devices, {"show", "diskgroup", db.diskGroupGuid});
  EXPECT_EQ(group.value("name", ""), db.diskGroupName);
  ASSERT_EQ(group["volumes"].size(), db.volumes.size());

  // Database records and opened devices need not be in the same order, so the header is matched by
  // disk GUID and not by index.
  for (std::size_t d = 0; d < ldm.size(); ++d) {
    const LdmDiskRecord& record = db.disks[d];
    const nlohmann::json disk = Ldmtool(devices, {"show", "disk", db.diskGroupGuid, record.name});
    EXPECT_EQ(disk.value("guid", ""), record.guid);
    // Which of our headers belongs to this disk record.
    const auto header = std::find_if(ldm.begin(), ldm.end(), [&](const LdmDisk& l) { return l.header.diskGuid == record.guid; });
    ASSERT_NE(header, ldm.end());
    // The type of the default decides the type returned: 0ull keeps sector counts 64 bits wide. A
    // key that is absent reads as 0 and fails the comparison unless 0 is expected.
    EXPECT_EQ(disk.value("data-start", 0ull), header->header.dataStart);
    EXPECT_EQ(disk.value("data-size", 0ull), header->header.dataSize);
    EXPECT_EQ(disk.value("metadata-start", 0ull), header->header.configStart);
    EXPECT_EQ(disk.value("metadata-size", 0ull), header->header.configSize);
  }

  const std::map<LdmVolumeKind, std::string> types = {{LdmVolumeKind::kSimple, "simple"},
                                                      {LdmVolumeKind::kSpanned, "spanned"},
                                                      {LdmVolumeKind::kStriped, "striped"},
                                                      {LdmVolumeKind::kMirror, "mirrored"},
                                                      {LdmVolumeKind::kRaid5, "RAID5"}};
  for (const LdmVolume& vol : db.volumes) {
    SCOPED_TRACE(vol.name);
    const nlohmann::json v = Ldmtool(devices, {"show", "volume", db.diskGroupGuid, vol.name});
    EXPECT_EQ(v.value("type", ""), types.at(vol.kind));
    EXPECT_EQ(v.value("size", 0ull), vol.sectorCount);
    EXPECT_EQ(v.value("chunk-size", 0ull), vol.stripeSize);
    EXPECT_EQ(v.value("guid", ""), vol.guid);
    EXPECT_EQ(v.value("hint", ""), vol.driveHint);
    // Tuples of partition name, disk name, start and size; Spanned gives (Disk1-02, Disk1, 1000,
    // 600) and (Disk2-01, Disk2, 0, 700). Both sides are sorted, as only the set of partitions has
    // to agree and not the order in which they are listed.
    std::vector<std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>> theirs, mine;
    for (const auto& name : v["partitions"]) {
      const nlohmann::json p = Ldmtool(devices, {"show", "partition", db.diskGroupGuid, name.get<std::string>()});
      theirs.emplace_back(p.value("name", ""), p.value("disk", ""), p.value("start", 0ull), p.value("size", 0ull));
    }
    for (const LdmMember& m : vol.AllMembers()) mine.emplace_back(m.partitionName, m.diskName, m.start, m.sectorCount);
    std::sort(theirs.begin(), theirs.end());
    std::sort(mine.begin(), mine.end());
    EXPECT_EQ(theirs, mine);
  }
}

}  // namespace
}  // namespace tarnwick
