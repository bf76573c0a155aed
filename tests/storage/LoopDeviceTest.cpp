// Real block devices: an image attached to a loop device (root only), as a
// whole disk and, with a partition table made by sfdisk, its partition.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "StorageTestUtil.h"
#include "platform/DiskList.h"
#include "platform/PathInfo.h"
#include "platform/RawDevice.h"
#include "storage/OpenSource.h"
#include "storage/StorageDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::PatternSectors;

constexpr std::uint64_t kDiskSectors = 8192;  // 4 MiB
constexpr std::uint64_t kPartStart = 2048;
constexpr std::uint64_t kPartSectors = 4096;

class LoopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::IsRoot()) GTEST_SKIP() << "loop devices need root";
    image_ = dir_ / "disk.img";
    // Sparse: only the partition table and the marked sectors take space.
    { std::ofstream(image_, std::ios::binary); }
    fs::resize_file(image_, kDiskSectors * kSectorSize);
    const test::CommandResult made =
        test::RunCommand({"sfdisk", "--quiet", image_.string()}, "label: dos\nstart=2048, size=4096, type=83\n");
    ASSERT_EQ(made.exitCode, 0) << "sfdisk could not partition the image: " << made.err;
    std::fstream f(image_, std::ios::binary | std::ios::in | std::ios::out);
    for (std::uint64_t first : {std::uint64_t{1}, kPartStart, kPartStart + kPartSectors - 4, kDiskSectors - 12}) {
      const std::string sectors = PatternSectors(first, first == 1 ? 8 : 4);
      f.seekp(static_cast<std::streamoff>(first * kSectorSize));
      f.write(sectors.data(), static_cast<std::streamsize>(sectors.size()));
    }
    f.close();
    bytes_ = test::ReadFile(image_);
    ASSERT_EQ(bytes_.size(), kDiskSectors * kSectorSize);
  }

  std::string ImageSectors(std::uint64_t first, std::uint64_t count) const {
    return bytes_.substr(first * kSectorSize, count * kSectorSize);
  }

  test::TempDir dir_;
  fs::path image_;
  std::string bytes_;
};

TEST_F(LoopTest, WholeLoopDeviceIsADisk) {
  test::LoopDevice loop(image_);
  if (!loop.ok()) GTEST_SKIP() << "losetup could not attach the image";

  OpenedSource opened = OpenSource(loop.device());
  ASSERT_NE(opened.device, nullptr) << opened.message;
  IStorageDev& dev = *opened.device;
  EXPECT_EQ(dev.GetDeviceKind(), kDevKindDisk);
  ASSERT_EQ(dev.GetSectorCount(), kDiskSectors);
  std::vector<std::uint8_t> buffer(kDiskSectors * kSectorSize);
  ASSERT_TRUE(dev.ReadSectors(buffer.data(), 0, kDiskSectors));
  EXPECT_TRUE(test::BufferText(buffer, kDiskSectors) == bytes_) << "device bytes differ from the image";
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  ASSERT_TRUE(dev.ReadSectors(buffer.data(), kDiskSectors - 3, 8));
  EXPECT_EQ(test::BufferText(buffer, 3), ImageSectors(kDiskSectors - 3, 3));
  EXPECT_EQ(buffer[3 * kSectorSize], 0xEE);
  EXPECT_FALSE(dev.ReadSectors(buffer.data(), kDiskSectors, 1));

  CDiskDev disk(loop.device());
  DiskGeometry g;
  ASSERT_TRUE(disk.GetGeometry(g));
  const std::uint64_t cylinder = std::uint64_t{g.tracksPerCylinder} * g.sectorsPerTrack;
  ASSERT_GT(cylinder, 0u);
  EXPECT_EQ(g.cylinders, kDiskSectors / cylinder);
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(g.mediaType, kMediaFixed);  // loop devices are not removable
  EXPECT_EQ(disk.GetSectorCount(), kDiskSectors);

  DiskIdentity id;
  id.product = "stale";
  ASSERT_TRUE(disk.QueryIdentity(id));
  EXPECT_EQ(id.busType, 0u);
  EXPECT_EQ(disk.GetBusType(), 0u);
  EXPECT_EQ(id.busName, "");
  EXPECT_EQ(id.vendor, "");
  EXPECT_EQ(id.product, "");  // a loop device tells no maker or model

  int error = 0;
  auto raw = platform::RawDevice::Open(loop.device(), error);
  ASSERT_TRUE(raw) << error;
  EXPECT_TRUE(raw->IsBlockDevice());
  EXPECT_FALSE(raw->IsPartition());
  std::uint64_t capacity = 0;
  EXPECT_FALSE(raw->ReadCapacity10(capacity)) << "loop devices take no SCSI commands";
}

TEST_F(LoopTest, DiskListHasTheLoopDeviceAfterRealDisks) {
  test::LoopDevice loop(image_);
  if (!loop.ok()) GTEST_SKIP() << "losetup could not attach the image";

  // Other tests may attach and detach loop devices meanwhile: look again
  // when the list moved between listing and opening.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::vector<platform::WholeDiskEntry> disks = platform::ListWholeDisks();
    std::size_t index = disks.size();
    bool loopSeen = false;
    for (std::size_t i = 0; i < disks.size(); ++i) {
      const bool isLoop = platform::DiskFamilyOf(disks[i].sysName) == 4;
      EXPECT_FALSE(loopSeen && !isLoop) << disks[i].sysName << " listed after a loop device";
      loopSeen = loopSeen || isLoop;
      if (disks[i].devPath == loop.device()) index = i;
    }
    ASSERT_LT(index, disks.size()) << loop.device() << " is not listed";
    EXPECT_EQ(disks[index].lengthBytes, kDiskSectors * kSectorSize);
    if (index >= 32) GTEST_SKIP() << "too many disks to open the loop device by number";

    CDiskDev disk(static_cast<int>(index));
    if (disk.GetPath() != loop.device()) continue;
    ASSERT_TRUE(disk.IsOpen());
    EXPECT_EQ(disk.GetDiskNumber(), static_cast<int>(index));
    ASSERT_EQ(disk.GetSectorCount(), kDiskSectors);
    std::vector<std::uint8_t> buffer(4 * kSectorSize);
    ASSERT_TRUE(disk.ReadSectors(buffer.data(), kPartStart, 4));
    EXPECT_EQ(test::BufferText(buffer, 4), ImageSectors(kPartStart, 4));
    return;
  }
  FAIL() << "the disk list kept changing";
}

TEST_F(LoopTest, PartitionOpensAsAVolume) {
  test::LoopDevice loop(image_, true);
  if (!loop.ok()) GTEST_SKIP() << "losetup could not attach the image";
  const std::string partition = loop.device() + "p1";
  if (!fs::exists(partition)) GTEST_SKIP() << "no partition node for " << loop.device();

  EXPECT_TRUE(platform::InspectPath(partition).isPartition);
  EXPECT_FALSE(platform::InspectPath(loop.device()).isPartition);

  OpenedSource opened = OpenSource(partition);
  ASSERT_NE(opened.device, nullptr) << opened.message;
  IStorageDev& dev = *opened.device;
  EXPECT_EQ(dev.GetDeviceKind(), kDevKindVolume);
  ASSERT_EQ(dev.GetSectorCount(), kPartSectors);
  std::vector<std::uint8_t> buffer(kPartSectors * kSectorSize);
  ASSERT_TRUE(dev.ReadSectors(buffer.data(), 0, kPartSectors));
  EXPECT_TRUE(test::BufferText(buffer, kPartSectors) == ImageSectors(kPartStart, kPartSectors))
      << "partition bytes differ from the image";
  ASSERT_TRUE(dev.ReadSectors(buffer.data(), kPartSectors - 4, 4));
  EXPECT_EQ(test::BufferText(buffer, 4), PatternSectors(kPartStart + kPartSectors - 4, 4));
  EXPECT_FALSE(dev.ReadSectors(buffer.data(), kPartSectors - 1, 2));  // past the end: fails whole
  EXPECT_FALSE(dev.ReadSectors(buffer.data(), kPartSectors, 1));

  auto* volume = dynamic_cast<CVolumeDevice*>(&dev);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetMediaType(), kMediaFixed);
  EXPECT_EQ(volume->GetPath(), partition);

  // The disk under the partition still opens as a disk.
  OpenedSource whole = OpenSource(loop.device());
  ASSERT_NE(whole.device, nullptr) << whole.message;
  EXPECT_EQ(whole.device->GetDeviceKind(), kDevKindDisk);
  EXPECT_EQ(whole.device->GetSectorCount(), kDiskSectors);
}

}  // namespace
}  // namespace tarnwick
