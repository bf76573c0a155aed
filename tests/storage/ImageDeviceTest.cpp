// CDiskDev and CVolumeDevice over disk image files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/RawDevice.h"
#include "storage/StorageDev.h"
#include "support/TestSupport.h"
#include "StorageTestUtil.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::BufferText;
using test::PatternSectors;

// Runs the disk and volume readers on image files in a temporary folder, so that lengths, reads
// and failures can be checked without a real drive. The text of a sector depends on its number, so
// a read from the wrong place shows up in the comparison. CDiskDev needs its length asked before
// it reads, and it shortens a read that crosses the end. CVolumeDevice refuses such a read whole
// and follows a file that grows.
constexpr std::uint64_t kImageSectors = 16;

class ImageTest : public testing::Test {
 protected:
  void SetUp() override { test::WriteFile(image_, PatternSectors(0, kImageSectors)); }
  // Must stay before image_, whose initializer uses it, because members are built in the order
  // they are declared.
  test::TempDir dir_;
  fs::path image_ = dir_ / "disk.img";
};

TEST_F(ImageTest, DiskReadsNothingBeforeItsLengthIsKnown) {
  CDiskDev disk(image_.string());
  ASSERT_TRUE(disk.IsOpen());
  EXPECT_EQ(disk.GetPath(), image_.string());
  std::vector<std::uint8_t> buffer(kSectorSize);
  // The same read fails here and works below; the call to GetSectorCount in between settles the
  // length that reads are checked against.
  EXPECT_FALSE(disk.ReadSectors(buffer.data(), 0, 1));
  EXPECT_EQ(disk.GetSectorCount(), kImageSectors);
  EXPECT_TRUE(disk.ReadSectors(buffer.data(), 0, 1));
  EXPECT_EQ(BufferText(buffer, 1), PatternSectors(0, 1));
}

TEST_F(ImageTest, DiskReadBoundsAndShortening) {
  CDiskDev disk(image_.string());
  ASSERT_EQ(disk.GetSectorCount(), kImageSectors);
  constexpr std::uint8_t kUntouched = 0xEE;
  // The start must lie inside the disk even for a count of 0, and the count is then cut to what is
  // left: 13 with 8 gives 16 - 13 = 3. A check on first + count alone would let UINT64_MAX with 1
  // wrap to 0.
  const struct Case {
    std::uint64_t first, count;
    bool ok;
    std::uint64_t transferred;  // sectors that land in the buffer
  } cases[] = {
      {0, 16, true, 16},
      {13, 8, true, 3},           // runs past the end: shortened
      {15, 1, true, 1},
      {5, 0, true, 0},            // nothing asked inside the disk
      {16, 1, false, 0},          // first == count
      {16, 0, false, 0},
      {17, 1, false, 0},
      {0, UINT64_MAX, true, 16},  // shortened to the whole disk
      {UINT64_MAX, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count);
    // One sector more than the disk, so that the byte after a full read of 16 exists and can be
    // checked.
    std::vector<std::uint8_t> buffer((kImageSectors + 1) * kSectorSize, kUntouched);
    ASSERT_EQ(disk.ReadSectors(buffer.data(), c.first, c.count), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(BufferText(buffer, c.transferred), PatternSectors(c.first, c.transferred));
    EXPECT_EQ(buffer[c.transferred * kSectorSize], kUntouched) << "bytes past the shortened read were written";
  }
}

TEST_F(ImageTest, DiskNumbersOutsideTheRangeStayClosed) {
  for (int number : {-1, 32, 1000}) {
    CDiskDev disk(number);
    EXPECT_FALSE(disk.IsOpen()) << number;
    EXPECT_EQ(disk.GetSectorCount(), 0u) << number;
    std::vector<std::uint8_t> buffer(kSectorSize);
    EXPECT_FALSE(disk.ReadSectors(buffer.data(), 0, 1)) << number;
    EXPECT_EQ(disk.GetDiskNumber(), number);
  }
}

TEST_F(ImageTest, ImageGeometryIsTheStandIn) {
  // 2 cylinders of 255 x 63 and a bit.
  const std::uint64_t sectors = 2 * 255 * 63 + 10;
  // 32140 sectors are two cylinders of 16065 and 10 over. The geometry rounds down to whole
  // cylinders, while the sector count keeps the rest.
  fs::resize_file(image_, sectors * kSectorSize);
  CDiskDev disk(image_.string());
  DiskGeometry g;
  ASSERT_TRUE(disk.GetGeometry(g));
  EXPECT_EQ(g.tracksPerCylinder, 255u);
  EXPECT_EQ(g.sectorsPerTrack, 63u);
  EXPECT_EQ(g.cylinders, 2u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(g.mediaType, kMediaFixed);
  EXPECT_EQ(disk.GetSectorCount(), sectors);

  CDiskDev closed(-1);
  g.cylinders = 77;
  EXPECT_FALSE(closed.GetGeometry(g));
  EXPECT_EQ(g.cylinders, 0u);
}

TEST_F(ImageTest, ImageHasNoIdentityAndNoReadCapacity) {
  CDiskDev disk(image_.string());
  DiskIdentity id;
  id.vendor = "stale";
  id.busType = 7;
  EXPECT_FALSE(disk.QueryIdentity(id));
  EXPECT_EQ(id.vendor, "");
  EXPECT_EQ(id.busType, 0u);
  EXPECT_EQ(disk.GetBusType(), 0u);

  int error = 0;
  auto raw = platform::RawDevice::Open(image_.string(), error);
  ASSERT_TRUE(raw);
  std::uint64_t sectors = 99;
  EXPECT_FALSE(raw->ReadCapacity10(sectors));
  EXPECT_FALSE(raw->IsBlockDevice());
  EXPECT_FALSE(raw->IsPartition());
}

TEST_F(ImageTest, TruncatedImageEndsAtItsLastWholeSector) {
  std::string bytes = PatternSectors(0, 10);
  bytes += std::string(100, 'T');
  test::WriteFile(image_, bytes);
  std::vector<std::uint8_t> buffer(2 * kSectorSize);

  CDiskDev disk(image_.string());
  ASSERT_EQ(disk.GetSectorCount(), 10u);
  EXPECT_TRUE(disk.ReadSectors(buffer.data(), 9, 1));
  EXPECT_EQ(BufferText(buffer, 1), PatternSectors(9, 1));
  EXPECT_FALSE(disk.ReadSectors(buffer.data(), 10, 1));
  EXPECT_TRUE(disk.ReadSectors(buffer.data(), 9, 2));  // shortened to sector 9

  CVolumeDevice volume(image_.string());
  ASSERT_EQ(volume.GetSectorCount(), 10u);
  EXPECT_TRUE(volume.ReadSectors(buffer.data(), 9, 1));
  EXPECT_FALSE(volume.ReadSectors(buffer.data(), 10, 1));  // only 100 bytes there
  EXPECT_FALSE(volume.ReadSectors(buffer.data(), 9, 2));
}

// File position of the descriptor this process holds on path, from
// /proc/self/fdinfo; -1 when none is open.
long long FilePositionOf(const fs::path& path) {
  // The links under /proc/self/fd show resolved paths, so the given one is resolved before
  // comparing.
  const fs::path target = fs::canonical(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A link that cannot be read gives an empty path, which does not match and is passed over. The
    // first match decides, so a test should hold just one descriptor on the file.
    if (fs::read_symlink(entry.path(), ec) != target) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    long long pos = -1;
    while (info >> key) {
      if (key == "pos:") {
        info >> pos;
        return pos;
      }
    }
  }
  return -1;
}

TEST_F(ImageTest, ReadsLeaveTheFilePositionAlone) {
  CDiskDev disk(image_.string());
  ASSERT_EQ(disk.GetSectorCount(), kImageSectors);
  std::vector<std::uint8_t> buffer(4 * kSectorSize);
  ASSERT_TRUE(disk.ReadSectors(buffer.data(), 7, 4));
  // Reading 4 sectors from sector 7 would leave the position at sector 11 if reads moved it. The
  // -1 for a file that is not open fails this check too.
  EXPECT_EQ(FilePositionOf(image_), 0);
}

TEST_F(ImageTest, ThreadsMayReadOneDeviceAtOnce) {
  constexpr std::uint64_t kSectors = 256;
  test::WriteFile(image_, PatternSectors(0, kSectors));
  CDiskDev disk(image_.string());
  // The length is settled before the threads start, since their reads depend on it.
  ASSERT_EQ(disk.GetSectorCount(), kSectors);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it; the rest is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> buffer(3 * kSectorSize);
      for (int round = 0; round < 2000; ++round) {
        // The start runs from 0 to 252, so three sectors fit and no read is shortened. Thread 1 in
        // round 30 starts at (61 + 210) % 253 = 18.
        const std::uint64_t first = static_cast<std::uint64_t>(t * 61 + round * 7) % (kSectors - 3);
        if (!disk.ReadSectors(buffer.data(), first, 3) || BufferText(buffer, 3) != PatternSectors(first, 3))
          ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(ImageTest, VolumeReadsFailWholePastTheEnd) {
  CVolumeDevice volume(image_.string());
  ASSERT_TRUE(volume.IsOpen());
  EXPECT_EQ(volume.GetDriveLetter(), 0);
  EXPECT_EQ(volume.GetSectorCount(), kImageSectors);
  EXPECT_EQ(volume.GetMediaType(), kMediaFixed);
  std::vector<std::uint8_t> buffer(4 * kSectorSize);
  EXPECT_TRUE(volume.ReadSectors(buffer.data(), 12, 4));
  EXPECT_EQ(BufferText(buffer, 4), PatternSectors(12, 4));
  EXPECT_FALSE(volume.ReadSectors(buffer.data(), 13, 4));
  EXPECT_FALSE(volume.ReadSectors(buffer.data(), 16, 1));
  // This sector number times the sector size does not fit 64 bits, and a wrapped byte offset must
  // not turn into a valid read.
  EXPECT_FALSE(volume.ReadSectors(buffer.data(), UINT64_MAX / 2, 1));
}

TEST_F(ImageTest, VolumeLengthIsAskedEachTimeUnlessPreset) {
  CVolumeDevice volume(image_.string());
  EXPECT_EQ(volume.GetSectorCount(), kImageSectors);
  {
    // The inner block closes the stream, so the added sectors are in the file before the length is
    // asked again.
    std::ofstream grow(image_, std::ios::binary | std::ios::app);
    grow << PatternSectors(kImageSectors, 4);
  }
  EXPECT_EQ(volume.GetSectorCount(), kImageSectors + 4);
  volume.SetPresetSectorCount(5);
  EXPECT_EQ(volume.GetSectorCount(), 5u);
  // 0 takes the preset back, so it cannot serve as a preset length.
  volume.SetPresetSectorCount(0);
  EXPECT_EQ(volume.GetSectorCount(), kImageSectors + 4);
}

TEST_F(ImageTest, VolumeCloseAndReopen) {
  const fs::path other = dir_ / "other.img";
  test::WriteFile(other, PatternSectors(100, 2));
  CVolumeDevice volume(image_.string());
  std::vector<std::uint8_t> buffer(kSectorSize);
  EXPECT_TRUE(volume.Close());
  EXPECT_FALSE(volume.IsOpen());
  EXPECT_EQ(volume.GetSectorCount(), 0u);
  EXPECT_EQ(volume.GetMediaType(), 0);
  EXPECT_FALSE(volume.ReadSectors(buffer.data(), 0, 1));
  EXPECT_TRUE(volume.Close());

  ASSERT_TRUE(volume.OpenPath(other.string()));
  EXPECT_EQ(volume.GetPath(), other.string());
  EXPECT_EQ(volume.GetSectorCount(), 2u);
  ASSERT_TRUE(volume.ReadSectors(buffer.data(), 1, 1));
  EXPECT_EQ(BufferText(buffer, 1), PatternSectors(101, 1));

  // A failed open also leaves the volume without the image it held before.
  EXPECT_FALSE(volume.OpenPath((dir_ / "missing.img").string()));
  EXPECT_FALSE(volume.IsOpen());
  EXPECT_EQ(volume.GetOpenError(), ENOENT);
}

TEST_F(ImageTest, DriveLetterBuildsItsPathAndStaysClosed) {
  // A file of the very name in the working folder must not be taken for the drive.
  const fs::path saved = fs::current_path();
  fs::current_path(dir_.path());
  // A backslash is an ordinary character in a POSIX file name, so this makes one real file that a
  // plain open of the drive path would find.
  test::WriteFile(dir_ / "\\\\.\\C:", PatternSectors(0, 4));
  // Letters are stored in upper case. '[' follows 'Z' in ASCII and so tests the upper edge of the
  // range.
  const struct {
    char letter;
    std::string path;
    char stored;
  } cases[] = {{'c', "\\\\.\\C:", 'C'}, {'C', "\\\\.\\C:", 'C'}, {'z', "\\\\.\\Z:", 'Z'},
               {'1', "", 0},             {'\0', "", 0},         {'[', "", 0}};
  for (const auto& c : cases) {
    CVolumeDevice volume(c.letter);
    EXPECT_EQ(volume.GetPath(), c.path) << c.letter;
    EXPECT_EQ(volume.GetDriveLetter(), c.stored) << c.letter;
    EXPECT_FALSE(volume.IsOpen()) << c.letter;
    EXPECT_EQ(volume.GetSectorCount(), 0u) << c.letter;
    std::vector<std::uint8_t> buffer(kSectorSize);
    EXPECT_FALSE(volume.ReadSectors(buffer.data(), 0, 1)) << c.letter;
  }
  // The working folder belongs to the whole process. The loop uses EXPECT only, so a failed check
  // does not return early and skip this line.
  fs::current_path(saved);
}

TEST_F(ImageTest, OnlyFilesAndBlockDevicesAreOpened) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {fifo.string(), ENOTBLK},           // would block if opened
      {"/dev/null", ENOTBLK},             // character device
      {dir_.path().string(), EISDIR},
      {(dir_ / "missing").string(), ENOENT},
      {"", ENOENT},
  };
  // Both classes must report the same error for the same path, so callers can treat them alike.
  for (const auto& c : cases) {
    CDiskDev disk(c.path);
    EXPECT_FALSE(disk.IsOpen()) << c.path;
    EXPECT_EQ(disk.GetOpenError(), c.error) << c.path;
    CVolumeDevice volume(c.path);
    EXPECT_FALSE(volume.IsOpen()) << c.path;
    EXPECT_EQ(volume.GetOpenError(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace tarnwick
