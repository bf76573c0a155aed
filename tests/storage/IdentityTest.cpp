// Identity texts and bus names, the disk length resolution, and the sysfs
// readers behind QueryIdentity (on fake sysfs trees).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/Sysfs.h"
#include "storage/StorageDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Checks how raw identity texts, bus codes, length figures and sysfs attributes turn into what is
// reported about a disk. The first tests feed tables to functions that work on plain values, with
// a lambda playing the device in the length test. The last ones build a small sysfs tree in a
// temporary folder and run ReadDiskIdentity over it. That reader keeps the blank padding of the
// texts; cutting it is the work of TrimIdentityText.
TEST(TrimIdentityText, BlankRunsEndTheTextAndLeadingBlanksGo) {
  // Leading blanks go first, then the text ends at the first run of two or more blanks, of which
  // one is kept: "A  B  C" gives "A ". The cap of 259 characters counts from the first character
  // that is not blank, as the row with 300 y shows.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"ATA     ", "ATA "},
      {"QEMU HARDDISK   ", "QEMU HARDDISK "},
      {"WDC WD10EZEX-08WN4A0", "WDC WD10EZEX-08WN4A0"},
      {" ABC", "ABC"},
      {" ABC  ", "ABC "},
      {"A B C", "A B C"},
      {"A  B  C", "A "},
      {"  ABC", "ABC"},  // left padding of a serial number is not a gap
      {"    WD-12345  ", "WD-12345 "},
      {"   ", ""},
      {" ", ""},
      {std::string(300, 'x'), std::string(259, 'x')},
      {" " + std::string(300, 'y') + "  z", std::string(259, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimIdentityText(c.in), c.out) << "'" << c.in << "'";
}

TEST(BusNameOf, NamesOnlyTheClassicBuses) {
  const struct {
    std::uint32_t code;
    std::string name;
  } cases[] = {
      {0, ""},
      {1, "SCSI Disk Device"},
      {2, "ATAPI Bus"},
      {3, "ATA Bus"},
      {4, "1394 Disk Device"},
      {5, "SSA Disk Device"},
      {6, "FIBER Disk Device"},
      {7, "USB Device"},
      {8, "RAID Disk Device"},
      {9, ""},
      {kBusSd, ""},
      {kBusMmc, ""},
      {kBusNvme, ""},
      {0xFFFFFFFFu, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BusNameOf(c.code), c.name) << c.code;
}

// A reported length that covers the geometry wins without a device query. Otherwise readCapacity
// is asked, and a reply counts only above the geometry size and below the end of the next
// cylinder, target 0 before target 1. When no reply qualifies the geometry size stands; without
// usable geometry the result is 0.
TEST(ResolveDiskLength, FollowsLengthThenReadCapacityThenGeometry) {
  constexpr std::uint64_t kCyl = 255 * 63;           // sectors per cylinder
  // With kCyl at 16065, G is 1606500 and W is 1622565, so replies from 1606501 to 1622564 are
  // accepted. The rows with W - 1 and W pin the upper bound.
  constexpr std::uint64_t G = 100 * kCyl;            // geometry size
  constexpr std::uint64_t W = G + kCyl;              // end of the next cylinder
  constexpr std::uint64_t kBigCylinders = 400'000;   // > 2^32 sectors
  constexpr std::uint64_t kBigG = kBigCylinders * kCyl;
  // 400000 cylinders make 6426000000 sectors. With a smaller number the large rows could pass even
  // if sector counts were cut to 32 bits.
  static_assert(kBigG > 0xFFFFFFFFull);
  const struct Case {
    const char* what;
    bool geometryOk;
    std::uint64_t cylinders;
    bool lengthOk;
    std::uint64_t lengthSectors;
    std::uint64_t target0, target1;
    std::uint64_t expected;
    bool asksDevice;
  } cases[] = {
      {"length covers geometry", true, 100, true, G + 5, G + 1, 0, G + 5, false},
      {"length equals geometry", true, 100, true, G, G + 1, 0, G, false},
      {"short length, capacity in next cylinder", true, 100, true, G - 1000, G + 100, 0, G + 100, true},
      {"short length, capacity at end of next cylinder", true, 100, true, G - 1000, W - 1, 0, W - 1, true},
      {"short length, capacity beyond next cylinder", true, 100, true, G - 1000, W, 0, G, true},
      {"short length, capacity equal to geometry", true, 100, true, G - 1000, G, 0, G, true},
      {"only target 1 answers", true, 100, true, G - 1000, 0, G + 7, G + 7, true},
      {"equal replies inside", true, 100, false, 0, G + 3, G + 3, G + 3, true},
      {"equal replies beyond", true, 100, false, 0, W + 3, W + 3, G, true},
      {"target 0 beyond, target 1 inside", true, 100, true, G - 1, W + 10, G + 9, G + 9, true},
      {"both inside: target 0 wins", true, 100, true, G - 1, G + 2, G + 9, G + 2, true},
      {"no replies and no length keep geometry", true, 100, false, 0, 0, 0, G, true},
      {"no geometry, nothing", false, 100, true, G + 5, G + 1, 0, 0, false},
      {"length above 2^32 sectors kept whole", true, kBigCylinders, true, kBigG + 17, 0, 0, kBigG + 17, false},
      {"capacity above 2^32 sectors kept whole", true, kBigCylinders, false, 0, kBigG + 1, 0, kBigG + 1, true},
      {"geometry size overflows", true, UINT64_MAX, true, G, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskLengthProbe probe;
    probe.geometryOk = c.geometryOk;
    // UINT64_MAX cylinders times 16065 does not fit 64 bits; that row expects 0 and no query,
    // although a length was given.
    probe.geometry.cylinders = c.cylinders;
    probe.geometry.tracksPerCylinder = 255;
    probe.geometry.sectorsPerTrack = 63;
    probe.geometry.bytesPerSector = 512;
    probe.lengthOk = c.lengthOk;
    probe.lengthBytes = c.lengthSectors * kSectorSize;
    int asked = 0;
    // The lambda refers to c and asked of this round, so the probe must not outlive it. A reply of
    // 0 stands for a target without an answer.
    probe.readCapacity = [&](int target) {
      ++asked;
      return target == 0 ? c.target0 : c.target1;
    };
    EXPECT_EQ(ResolveDiskLength(probe), c.expected);
    EXPECT_EQ(asked > 0, c.asksDevice);
  }
}

TEST(ResolveDiskLength, PartialSectorOfTheLengthIsDropped) {
  DiskLengthProbe probe;
  probe.geometryOk = true;
  // Zero cylinders make the geometry size 0, so the reported length covers it and decides the
  // result.
  probe.geometry = {0, kMediaFixed, 255, 63, 512};
  probe.lengthOk = true;
  probe.lengthBytes = 10 * kSectorSize + 100;
  EXPECT_EQ(ResolveDiskLength(probe), 10u);
}

TEST(SerialFromVpdPage80, TakesThePageLengthAndStopsAtNul) {
  using namespace std::string_literals;
  // The second byte must be 0x80, the fourth gives the length in these rows, and the serial starts
  // at the fifth: length 4 before SN123456 yields SN12. The s suffix keeps the NUL bytes. A serial
  // starting with a hex digit would be swallowed by the escape before it, so split such a literal.
  const struct {
    std::string page, serial;
  } cases[] = {
      {"\x00\x80\x00\x08SN123456"s, "SN123456"},
      {"\x00\x80\x00\x0C    WD-12345"s, "    WD-12345"},  // trimmed later, not here
      {"\x00\x80\x00\x04SN123456"s, "SN12"},
      {"\x00\x80\x00\x20SHORT"s, "SHORT"},  // page longer than what came
      {"\x00\x80\x00\x08SN\x00\x00\x00\x00\x00\x00"s, "SN"},
      {"\x00\x83\x00\x08SN123456"s, ""},  // another page
      {"\x00\x80\x00"s, ""},
      {""s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SerialFromVpdPage80(c.page), c.serial);
}

TEST(BusFromSysfsPath, PlaceInTheDeviceTreeNamesTheBus) {
  using platform::Bus;
  // Several rows hold a hostN folder, so parts such as ata1, usb2, rport and fw1 must decide
  // before the plain SCSI answer. The card type tells SD from MMC on the mmc paths, and SDIO gives
  // kUnknown.
  const struct {
    const char* path;
    const char* cardType;
    Bus bus;
  } cases[] = {
      {"/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", "", Bus::kAta},
      {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0/block/sdb", "",
       Bus::kUsb},
      {"/sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/host0/target0:0:0/0:0:0:0/block/sda", "",
       Bus::kScsi},
      {"/sys/devices/pci0000:00/0000:00:03.0/0000:05:00.0/host5/rport-5:0-0/target5:0:0/5:0:0:0/block/sdc",
       "", Bus::kFibre},
      {"/sys/devices/pci0000:00/0000:00:1e.0/0000:05:00.0/fw1/fw1.0/host6/target6:0:0/6:0:0:0/block/sdd", "",
       Bus::k1394},
      {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", "", Bus::kNvme},
      {"/sys/devices/platform/soc/mmc0/mmc0:aaaa/block/mmcblk0", "SD", Bus::kSd},
      {"/sys/devices/platform/soc/mmc1/mmc1:0001/block/mmcblk1", "MMC", Bus::kMmc},
      {"/sys/devices/platform/soc/mmc2/mmc2:0001/block/mmcblk2", "SDIO", Bus::kUnknown},
      {"/sys/devices/virtual/block/loop0", "", Bus::kUnknown},
      {"/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda", "", Bus::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::BusFromSysfsPath(c.path, c.cardType), c.bus) << c.path;
}

// A fake sysfs disk: attribute files under root/relativeDir, with "device"
// linking to the given folder.
class FakeSysfs {
 public:
  // Returns the resolved path, since the bus is judged by the place in the tree and a link on the
  // way would hide it. A second call for the same disk throws, because the device link already
  // exists.
  fs::path Disk(const std::string& relativeDir, const std::string& deviceRelative) {
    const fs::path disk = dir_.path() / relativeDir;
    fs::create_directories(disk);
    fs::create_directories(dir_.path() / deviceRelative);
    fs::create_directory_symlink(dir_.path() / deviceRelative, disk / "device");
    return fs::canonical(disk);
  }
  void Remove(const std::string& relativeFile) { fs::remove(dir_.path() / relativeFile); }
  void Put(const std::string& relativeFile, const std::string& bytes) {
    fs::create_directories((dir_.path() / relativeFile).parent_path());
    test::WriteFile(dir_.path() / relativeFile, bytes);
  }

 private:
  test::TempDir dir_;
};

TEST(ReadDiskIdentity, ScsiDiskWithVpdSerial) {
  using namespace std::string_literals;
  FakeSysfs sys;
  const std::string unit = "pci/ata1/host0/target0:0:0/0:0:0:0";
  const fs::path disk = sys.Disk(unit + "/block/sda", unit);
  sys.Put(unit + "/vendor", "ATA     \n");
  sys.Put(unit + "/model", "QEMU HARDDISK   \n");
  sys.Put(unit + "/rev", "2.5+\n");
  // The length byte 8 takes in the blank after QM00001, which the expected serial keeps. With this
  // page present the wwid below is not used.
  sys.Put(unit + "/vpd_pg80", "\x00\x80\x00\x08QM00001 "s);
  sys.Put(unit + "/wwid", "t10.ATA     QEMU HARDDISK\n");

  platform::DeviceIdentity id;
  ASSERT_TRUE(platform::ReadDiskIdentity(disk, id));
  EXPECT_EQ(id.bus, platform::Bus::kAta);
  EXPECT_EQ(id.vendor, "ATA     ");
  EXPECT_EQ(id.product, "QEMU HARDDISK   ");
  EXPECT_EQ(id.revision, "2.5+");
  EXPECT_EQ(id.serial, "QM00001 ");
}

TEST(ReadDiskIdentity, NvmeNamespaceTakesTheControllersTexts) {
  FakeSysfs sys;
  // The device link leads to the controller folder, one level above the namespace, where model,
  // serial and firmware_rev are found.
  const fs::path disk = sys.Disk("pci/nvme/nvme0/nvme0n1", "pci/nvme/nvme0");
  sys.Put("pci/nvme/nvme0/model", "Samsung SSD 970 EVO 1TB                 \n");
  sys.Put("pci/nvme/nvme0/serial", "S467NX0M123456      \n");
  sys.Put("pci/nvme/nvme0/firmware_rev", "2B2QEXE7\n");
  sys.Put("pci/nvme/nvme0/nvme0n1/wwid", "eui.0025385891b0cafe\n");

  platform::DeviceIdentity id;
  ASSERT_TRUE(platform::ReadDiskIdentity(disk, id));
  EXPECT_EQ(id.bus, platform::Bus::kNvme);
  EXPECT_EQ(id.vendor, "");
  EXPECT_EQ(id.product, "Samsung SSD 970 EVO 1TB                 ");
  EXPECT_EQ(id.revision, "2B2QEXE7");
  EXPECT_EQ(id.serial, "S467NX0M123456      ");
}

TEST(ReadDiskIdentity, UsbDiskFallsBackToTheUsbSerialThenWwid) {
  FakeSysfs sys;
  const std::string unit = "pci/usb2/2-1/2-1:1.0/host4/target4:0:0/4:0:0:0";
  const fs::path disk = sys.Disk(unit + "/block/sdb", unit);
  sys.Put(unit + "/vendor", "SanDisk \n");
  sys.Put(unit + "/model", "Cruzer Blade    \n");
  sys.Put(unit + "/wwid", "t10.SanDisk Cruzer Blade\n");
  sys.Put("pci/usb2/2-1/idVendor", "0781\n");
  // Without a vpd_pg80 the serial has to come from the USB device folder 2-1, four levels above
  // the unit.
  sys.Put("pci/usb2/2-1/serial", "4C530001230517114283\n");

  platform::DeviceIdentity id;
  ASSERT_TRUE(platform::ReadDiskIdentity(disk, id));
  EXPECT_EQ(id.bus, platform::Bus::kUsb);
  EXPECT_EQ(id.vendor, "SanDisk ");
  EXPECT_EQ(id.serial, "4C530001230517114283");

  // With that file gone the wwid is taken whole, its prefix included. The same id is filled again,
  // so the old serial must be replaced.
  sys.Remove("pci/usb2/2-1/serial");
  ASSERT_TRUE(platform::ReadDiskIdentity(disk, id));
  EXPECT_EQ(id.serial, "t10.SanDisk Cruzer Blade");
}

TEST(ReadDiskIdentity, VirtioNumberIsNoVendorAndMissingFolderFails) {
  FakeSysfs sys;
  const fs::path disk = sys.Disk("pci/virtio1/block/vda", "pci/virtio1");
  sys.Put("pci/virtio1/vendor", "0x1af4\n");
  // This serial lies in the block folder itself and has no closing newline; both must be accepted.
  sys.Put("pci/virtio1/block/vda/serial", "overlayblk");
  platform::DeviceIdentity id;
  ASSERT_TRUE(platform::ReadDiskIdentity(disk, id));
  EXPECT_EQ(id.vendor, "");
  EXPECT_EQ(id.serial, "overlayblk");

  // A failed read must clear what an earlier disk left in the structure.
  id.vendor = "stale";
  EXPECT_FALSE(platform::ReadDiskIdentity(disk / "missing", id));
  EXPECT_EQ(id.vendor, "");
}

}  // namespace
}  // namespace tarnwick
