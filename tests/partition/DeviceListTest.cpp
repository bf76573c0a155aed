// The disk and volume lists over a made-up /sys/block, /dev and mount table:
// the images stand in for the disks, so no real device is needed.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "core/Text.h"
#include "partition/DeviceList.h"
#include "platform/MountTable.h"
#include "scan/FileSystemType.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  WriteFile(file, text + "\n");
}

// An MBR entry at index i of sector 0 of image.
void WriteMbrEntry(const fs::path& image, int i, std::uint8_t type, std::uint32_t first, std::uint32_t count) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  std::string e(16, '\0');
  e[4] = static_cast<char>(type);
  for (int b = 0; b < 4; ++b) {
    e[static_cast<std::size_t>(8 + b)] = static_cast<char>((first >> (8 * b)) & 0xFF);
    e[static_cast<std::size_t>(12 + b)] = static_cast<char>((count >> (8 * b)) & 0xFF);
  }
  f.seekp(446 + 16 * i);
  f.write(e.data(), 16);
  f.seekp(510);
  f.write("\x55\xAA", 2);
}

void Sh(const std::string& command) {
  const test::CommandResult r = RunCommand({"sh", "-c", command});
  ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.err;
}

TEST(MountTableTest, ParsesEscapesAndMatchesDeviceNumbers) {
  TempDir dir;
  Put(dir / "mountinfo",
      "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
      "40 22 8:17 / /media/my\\040card rw,nosuid shared:5 - vfat /dev/sdb1 rw,fmask=0022\n"
      "41 22 0:52 / /mnt/ntfs rw - fuseblk /dev/sdc1 rw,user_id=0\n"
      "garbage line\n"
      "42 22 8:17 / /media/second rw - vfat /dev/sdb1 rw");
  const std::vector<platform::MountEntry> table = platform::ReadMountTable(dir / "mountinfo");
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[1].mountPoint, "/media/my card");
  EXPECT_EQ(table[1].source, "/dev/sdb1");
  EXPECT_EQ(table[2].device, makedev(0, 52));
  EXPECT_EQ(platform::MountPointOf(table, makedev(8, 17)), "/media/my card");  // first of two
  EXPECT_EQ(platform::MountPointOf(table, makedev(8, 18)), "");
}

// The machine: sda, an image with a FAT16 partition mounted at /media/card
// and an encrypted partition whose device-mapper view holds NTFS; sdb that
// cannot be opened; sdc of 3 TiB.
class DeviceListTest : public testing::Test {
 protected:
  void SetUp() override {
    sources_.sysBlockDir = dir_ / "sys/block";
    sources_.devDir = (dir_ / "dev").string();
    sources_.mountInfo = dir_ / "mountinfo";
    sources_.byUuidDir = dir_ / "by-uuid";
    sources_.floppies = {(dir_ / "dev/fd0").string()};
    fs::create_directories(dir_ / "dev");
    const fs::path sda = dir_ / "dev/sda";
    Sh("truncate -s 8M '" + sda.string() + "'");
    WriteMbrEntry(sda, 0, 0x06, 2048, 8192);
    WriteMbrEntry(sda, 1, 0x07, 10240, 6144);
    Sh("mkfs.fat -F 16 -s 1 --offset 2048 -n CARD '" + sda.string() + "' 4096 >/dev/null");  // 4096 KiB
    // BitLocker's signature at the start of the second partition.
    {
      std::fstream f(sda, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(10240LL * 512 + 3);
      f.write("-FVE-FS-\0", 9);
    }
    const fs::path dm = dir_ / "dev/dm-0";
    Sh("truncate -s 3M '" + dm.string() + "' && mkfs.ntfs -F -Q -L SECRET '" + dm.string() + "' >/dev/null 2>&1");
    Sh("truncate -s 3T '" + (dir_ / "dev/sdc").string() + "'");

    const fs::path sys = dir_ / "sys/block";
    Put(sys / "sda/size", "16384");
    Put(sys / "sda/dev", "8:0");
    Put(sys / "sda/device/vendor", "ACME    ");
    Put(sys / "sda/device/model", "Card Reader     ");
    Put(sys / "sda/sda1/partition", "1");
    Put(sys / "sda/sda1/start", "2048");
    Put(sys / "sda/sda1/size", "8192");
    Put(sys / "sda/sda1/dev", "8:1");
    Put(sys / "sda/sda2/partition", "2");
    Put(sys / "sda/sda2/start", "10240");
    Put(sys / "sda/sda2/size", "6144");
    Put(sys / "sda/sda2/dev", "8:2");
    fs::create_directories(sys / "sda/sda2/holders/dm-0");
    Put(sys / "sdb/size", "16384");
    Put(sys / "sdb/dev", "8:16");
    Put(sys / "sdc/size", std::to_string((3ULL << 40) / 512));
    Put(sys / "sdc/dev", "8:32");
    Put(dir_ / "mountinfo", "40 22 8:1 / /media/card rw - vfat /dev/sda1 rw");
  }

  TempDir dir_;
  DeviceListSources sources_;
};

TEST_F(DeviceListTest, ListsDisksWithTheirProblemsAndVolumesWithTheirNames) {
  DiskList disks;
  EnumerateDisks(disks, sources_);
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_TRUE(disks[0].usable);
  EXPECT_EQ(disks[0].description, "ACME Card Reader");
  EXPECT_EQ(disks[0].lengthBytes, 8u << 20);
  EXPECT_FALSE(disks[1].usable);
  EXPECT_EQ(disks[1].disk, nullptr);
  EXPECT_NE(disks[1].problem.find("cannot be opened"), std::string::npos) << disks[1].problem;
  // The true length of a 3 TiB disk, offered as any other (up to 0.5 it
  // was refused as larger than 2 TiB).
  EXPECT_TRUE(disks[2].usable);
  EXPECT_EQ(disks[2].lengthBytes, 3ULL << 40);
  EXPECT_EQ(disks[2].problem, "");

  VolumeList volumes;
  EnumerateVolumes(disks, volumes, sources_);
  ASSERT_EQ(volumes.size(), 2u);
  const DeviceListEntry& card = volumes[0];
  EXPECT_EQ(card.mountPoint, "/media/card");
  EXPECT_EQ(card.devicePath, sources_.devDir + "/sda1");
  EXPECT_EQ(card.partitionIndex, 0);
  EXPECT_EQ(card.type, kFsFat16);
  EXPECT_EQ(ToUtf8(card.label), "CARD");
  ASSERT_EQ(card.extents.size(), 1u);
  EXPECT_EQ(card.extents[0].firstSector, 2048u);
  EXPECT_EQ(card.extents[0].sectorCount, 8192u);
  EXPECT_EQ(card.extents[0].disk, disks[0].disk.get());
  EXPECT_EQ(card.description, "ACME Card Reader");

  // The encrypted partition is read through its device-mapper view.
  const DeviceListEntry& secret = volumes[1];
  EXPECT_EQ(secret.mountPoint, "");
  EXPECT_EQ(secret.type, kFsNtfs);
  EXPECT_EQ(ToUtf8(secret.label), "SECRET");
  ASSERT_NE(secret.device, nullptr);
  std::string sector(512, '\0');
  ASSERT_TRUE(secret.device->ReadSectors(sector.data(), 0, 1));
  EXPECT_EQ(sector.substr(3, 8), "NTFS    ");
}

TEST_F(DeviceListTest, NoUsableDiskMeansNoVolumes) {
  fs::remove(dir_ / "dev/sda");
  DiskList disks;
  EnumerateDisks(disks, sources_);
  VolumeList volumes;
  EnumerateVolumes(disks, volumes, sources_);
  EXPECT_TRUE(volumes.empty());
}

TEST(DeviceListOrderTest, MountedFirstByMountPointThenTheOthersInTheirOrder) {
  VolumeList volumes(5);
  const char* mounts[] = {"", "/media/b", "", "/media/a", ""};
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    volumes[i].mountPoint = mounts[i];
    volumes[i].firstSector = i;
  }
  OrderVolumes(volumes);
  std::vector<std::uint64_t> order;
  for (const DeviceListEntry& v : volumes) order.push_back(v.firstSector);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 1, 0, 2, 4}));
}

TEST(DeviceListOrderTest, AnUnmountedEntryMatchesAMountPointThroughSharedDiskSpace) {
  CDiskDev* diskA = reinterpret_cast<CDiskDev*>(0x1000);  // only compared, never used
  CDiskDev* diskB = reinterpret_cast<CDiskDev*>(0x2000);
  VolumeList volumes(2);
  volumes[0].mountPoint = "/media/x";
  volumes[0].extents = {{100, 50, diskA}};
  struct Case {
    DeviceExtent extent;
    std::string ownMount;
    bool expected;
  };
  const Case cases[] = {
      {{120, 10, diskA}, "", true},           // inside the mounted volume's space
      {{150, 10, diskA}, "", false},          // right after it
      {{90, 11, diskA}, "", true},            // last sector overlaps
      {{120, 10, diskB}, "", false},          // same sectors, another disk
      {{120, 10, diskA}, "/media/y", false},  // mounted elsewhere
      {{0, 1, diskB}, "/media/x", true},      // mounted there itself
  };
  for (const Case& c : cases) {
    volumes[1].extents = {c.extent};
    volumes[1].mountPoint = c.ownMount;
    EXPECT_EQ(EntryMatchesLetter(volumes[1], "/media/x", volumes), c.expected)
        << c.extent.firstSector << "+" << c.extent.sectorCount << " " << c.ownMount;
  }
}

TEST(DescribeDiskTest, FormatsMakeModelAndBus) {
  struct Case {
    std::uint32_t bus;
    const char* vendor;
    const char* product;
    const char* expected;
  };
  const Case cases[] = {
      {kBusAta, "WDC", "WD10EZEX", "WDC WD10EZEX"},
      {kBusUsb, "SanDisk", "Cruzer Blade", "SanDisk Cruzer Blade USB Device"},
      {kBusUsb, "(Standard disk drives)", "Cruzer", "Cruzer USB Device"},
      {kBusAta, "", "Samsung SSD 860", "Samsung SSD 860"},
      {kBusUnknown, "", "", ""},
      {kBusUsb, "Generic", "An Extremely Long Product Name That Goes On And On", "Generic An Extremely Long Product Name That Goes"},
  };
  for (const Case& c : cases) {
    DiskIdentity id;
    id.busType = c.bus;
    id.busName = BusNameOf(c.bus);
    id.vendor = c.vendor;
    id.product = c.product;
    EXPECT_EQ(DescribeDisk(id), c.expected);
  }
}

}  // namespace
}  // namespace tarnwick
