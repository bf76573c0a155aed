// The exFAT boot sector checks, the boot-region checksum and the checks a
// mount makes on the root's volume entries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fat/exfat/ExfatBootSector.h"
#include "fat/exfat/ExfatVolume.h"
#include "support/MemoryDev.h"
#include "ExfatTestUtil.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ExfatImage;

// One edit to a valid boot sector and the check result it must lead to; what names the case in a
// failure message.
struct BootCase {
  const char* what;
  std::function<void(Bytes&)> change;
  ExfatBootCheck expected;
};

// Runs every edit through both the detailed check and the yes/no test, then covers short input and
// the decoded fields.
TEST(ExfatBootSector, SectorZeroChecks) {
  // Bytes 108 and 109 are powers of two: bytes per sector and sectors per cluster. Their sum is
  // what limits the cluster: 12 + 13 = 25 gives 32 MiB and passes, while 12 + 14 = 26 gives 64 MiB
  // and fails. The 512-byte case reaches the same 26 as 9 + 17, so a limit on byte 109 alone would
  // not do.
  const std::vector<BootCase> cases = {
      {"valid", [](Bytes&) {}, ExfatBootCheck::kOk},
      {"other name", [](Bytes& b) { b[10] = 'X'; }, ExfatBootCheck::kNotExfat},
      {"NTFS name", [](Bytes& b) { std::memcpy(b.data() + 3, "NTFS    ", 8); }, ExfatBootCheck::kNotExfat},
      {"version 1.1", [](Bytes& b) { b[104] = 1; }, ExfatBootCheck::kBadVersion},
      {"version 2.0", [](Bytes& b) { b[105] = 2; }, ExfatBootCheck::kBadVersion},
      {"version 0.0", [](Bytes& b) { b[105] = 0; }, ExfatBootCheck::kBadVersion},
      {"two FATs", [](Bytes& b) { b[110] = 2; }, ExfatBootCheck::kFatCount},
      {"no FAT", [](Bytes& b) { b[110] = 0; }, ExfatBootCheck::kFatCount},
      {"256-byte sectors", [](Bytes& b) { b[108] = 8; }, ExfatBootCheck::kBadSectorSize},
      {"8 KiB sectors", [](Bytes& b) { b[108] = 13; }, ExfatBootCheck::kBadSectorSize},
      {"32 MiB clusters", [](Bytes& b) { b[108] = 12, b[109] = 13; }, ExfatBootCheck::kOk},
      {"64 MiB clusters", [](Bytes& b) { b[108] = 12, b[109] = 14; }, ExfatBootCheck::kClusterSize},
      {"64 MiB clusters of 512-byte sectors", [](Bytes& b) { b[109] = 17; }, ExfatBootCheck::kClusterSize},
      {"flags and percent in use", [](Bytes& b) { b[106] = 0xFF, b[107] = 0xFF, b[112] = 99; }, ExfatBootCheck::kOk},
  };
  const Bytes valid = ExfatImage().Build();
  for (const BootCase& c : cases) {
    // Each case edits its own copy of sector 0, so no change carries over into the next one.
    Bytes b(valid.begin(), valid.begin() + 512);
    c.change(b);
    ExfatBootSector boot;
    EXPECT_EQ(CheckExfatBootSector(ByteView(b.data(), b.size()), &boot), c.expected) << c.what;
    // The yes/no form must agree with the detailed check: true for kOk and false for every other
    // result.
    EXPECT_EQ(IsExFatBootSector(ByteView(b.data(), b.size())), c.expected == ExfatBootCheck::kOk) << c.what;
  }
  // These bytes are valid apart from the missing last one, so only the length can cause the
  // refusal.
  EXPECT_EQ(CheckExfatBootSector(ByteView(valid.data(), 511)), ExfatBootCheck::kTooShort);
  EXPECT_FALSE(IsExFatBootSector(ByteView()));

  ExfatBootSector boot;
  ASSERT_EQ(CheckExfatBootSector(ByteView(valid.data(), 512), &boot), ExfatBootCheck::kOk);
  // A default image has the same layout as the one that was built, so it supplies the expected
  // offsets.
  const ExfatImage image;
  EXPECT_EQ(boot.fatOffset, ExfatImage::kFatOffset);
  EXPECT_EQ(boot.clusterHeapOffset, image.HeapOffset());
  EXPECT_EQ(boot.clusterCount, 64U);
  EXPECT_EQ(boot.rootCluster, 2U);
  EXPECT_EQ(boot.ClusterSize(), 4096U);
  EXPECT_EQ(boot.DeviceSectorsPerCluster(), 8U);
  // The volume ends right behind the heap: 64 clusters of 8 sectors after the heap offset.
  EXPECT_EQ(boot.volumeLength, image.HeapOffset() + 64U * 8);
}

TEST(ExfatBootSector, ChecksumSkipsFlagsAndPercentInUse) {
  Bytes b = ExfatImage().Build();
  // The view looks into b itself, so the edits below show through it; b must not be resized while
  // region is in use.
  const ByteView region(b.data(), 12 * 512);
  EXPECT_TRUE(VerifyExfatBootRegion(region, 512));
  const std::uint32_t sum = ExfatBootChecksum(region, 512);
  // The second XOR with the same value restores the byte, so each offset is tested alone.
  for (std::size_t at : {106, 107, 112}) {
    b[at] ^= 0x5A;
    EXPECT_EQ(ExfatBootChecksum(region, 512), sum) << at;
    EXPECT_TRUE(VerifyExfatBootRegion(region, 512)) << at;
    b[at] ^= 0x5A;
  }
  // 105, 108, 111 and 113 border the skipped bytes and prove that the gap is no wider than it
  // should be. 511 and 512 lie on either side of a sector boundary, and 11 * 512 - 1 is the last
  // byte that is summed.
  for (std::size_t at : {0, 105, 108, 111, 113, 511, 512, 11 * 512 - 1}) {
    b[at] ^= 0x01;
    EXPECT_NE(ExfatBootChecksum(region, 512), sum) << at;
    EXPECT_FALSE(VerifyExfatBootRegion(region, 512)) << at;
    b[at] ^= 0x01;
  }
  // Every word of the checksum sector counts.
  for (std::size_t at : {11 * 512, 11 * 512 + 255, 12 * 512 - 1}) {
    // The twelfth sector is not part of the sum; it holds the stored copies that the sum is
    // compared with. The three offsets fall in its first, a middle and its last 4-byte word.
    b[at] ^= 0x80;
    EXPECT_FALSE(VerifyExfatBootRegion(region, 512)) << at;
    b[at] ^= 0x80;
  }
  // Summing needs 11 whole sectors and verifying needs 12. One byte less gives 0 and false.
  EXPECT_EQ(ExfatBootChecksum(ByteView(b.data(), 11 * 512 - 1), 512), 0U);
  EXPECT_FALSE(VerifyExfatBootRegion(ByteView(b.data(), 12 * 512 - 1), 512));
}

// A mount scenario with three hooks for three moments: prepare changes the image before it is
// built, damage edits the finished bytes, and failing makes sectors of the device unreadable.
struct MountCase {
  const char* what;
  std::function<void(ExfatImage&)> prepare;
  std::function<void(Bytes&)> damage;
  std::function<void(test::MemoryDev&)> failing;
  int expected;
};

TEST(ExfatBootSector, MountChecks) {
  auto none = [](auto&) {};
  // Recomputes the checksum after an edit to the boot sector. Without it the mount would fail on
  // the checksum, and the case would say nothing about the field it changed.
  auto reseal = [](Bytes& b) { ExfatImage::SealBootRegion(b); };
  // The 64 clusters are numbered 2 to 65, so root cluster 66 is the first one outside. Their
  // bitmap needs 64 / 8 = 8 bytes, so 7 is too short. At 8 sectors per cluster, heap sector 1 lies
  // in the root (cluster 2) and heap sector 8 starts the bitmap (cluster 3).
  const std::vector<MountCase> cases = {
      {"valid", none, none, none, kExfatOk},
      {"checksum sector differs in one byte", none, [](Bytes& b) { b[11 * 512 + 7] ^= 1; }, none, kExfatIoError},
      {"checksummed byte changed", none, [](Bytes& b) { b[5 * 512 + 100] ^= 1; }, none, kExfatIoError},
      {"volume flags and percent in use changed", none,
       [](Bytes& b) { b[106] = 3, b[107] = 0x40, b[112] = 42; }, none, kExfatOk},
      {"two FATs (TexFAT)", none, [&](Bytes& b) { b[110] = 2, reseal(b); }, none, kExfatIoError},
      {"version 1.1", none, [&](Bytes& b) { b[104] = 1, reseal(b); }, none, kExfatIoError},
      {"root cluster 0", [](ExfatImage& i) { i.SetRootCluster(0); }, none, none, kExfatIoError},
      {"root cluster past the heap", [](ExfatImage& i) { i.SetRootCluster(66); }, none, none, kExfatIoError},
      {"bitmap too short", [](ExfatImage& i) { i.SetRootEntries(test::BitmapEntry(3, 7)); }, none, none,
       kExfatIoError},
      {"bitmap at the end mark",
       [](ExfatImage& i) { i.SetRootEntries(test::BitmapEntry(0xFFFFFFFF, 8)); }, none, none, kExfatIoError},
      {"bitmap at the bad mark",
       [](ExfatImage& i) { i.SetRootEntries(test::BitmapEntry(0xFFFFFFF7, 8)); }, none, none, kExfatIoError},
      {"bitmap longer than its chain",
       [](ExfatImage& i) { i.SetRootEntries(test::BitmapEntry(3, 5000)); }, none, none, kExfatIoError},
      {"up-case of odd length", [](ExfatImage& i) { i.SetRootEntries(test::UpcaseEntry(4, 127)); }, none, none,
       kExfatIoError},
      {"up-case of length 0", [](ExfatImage& i) { i.SetRootEntries(test::UpcaseEntry(4, 0)); }, none, none,
       kExfatIoError},
      {"up-case too long",
       [](ExfatImage& i) { i.SetRootEntries(test::UpcaseEntry(4, 131072)); }, none, none, kExfatIoError},
      {"label of 16 characters",
       [](ExfatImage& i) { i.SetRootEntries(test::LabelEntry(u"0123456789abcdef", 16)); }, none, none,
       kExfatIoError},
      {"label of 15 characters",
       [](ExfatImage& i) { i.SetRootEntries(test::LabelEntry(u"0123456789abcde", 15)); }, none, none, kExfatOk},
      {"no volume entries at all", [](ExfatImage& i) { i.SetRootEntries({}); }, none, none, kExfatOk},
      {"unreadable boot region", none, none, [](test::MemoryDev& d) { d.FailSector(7); }, kExfatIoError},
      {"unreadable root", none, none,
       [](test::MemoryDev& d) { d.FailSector(ExfatImage().HeapSector() + 1); }, kExfatIoError},
      {"unreadable bitmap", none, none,
       [](test::MemoryDev& d) { d.FailSector(ExfatImage().HeapSector() + 8); }, kExfatIoError},
      {"unreadable FAT: the root keeps its first cluster", none, none,
       [](test::MemoryDev& d) { d.FailSector(ExfatImage::kFatOffset); }, kExfatOk},
  };
  for (const MountCase& c : cases) {
    ExfatImage image;
    c.prepare(image);
    Bytes bytes = image.Build();
    c.damage(bytes);
    test::MemoryDev dev(bytes);
    c.failing(dev);
    ExfatVolume volume;
    EXPECT_EQ(volume.Mount(dev, 0), c.expected) << c.what;
    // A failed mount must also leave the volume reporting itself as not mounted.
    EXPECT_EQ(volume.IsMounted(), c.expected == kExfatOk) << c.what;
  }
}

TEST(ExfatBootSector, MountKeepsLabelBitmapAndUpcase) {
  ExfatImage image;
  image.SetRootEntries(test::Join({test::LabelEntry(u"Ünïcode Label", 13), test::BitmapEntry(3, 8),
                                   test::UpcaseEntry(4, 200)}));
  // Bit n of the bitmap stands for cluster n + 2. The top bit of byte 1 is bit 15, hence cluster
  // 17.
  Bytes bitmap(8, 0);
  bitmap[0] = 0x07;  // clusters 2, 3 and 4
  bitmap[1] = 0x80;  // cluster 17
  image.Write(3, bitmap);
  // A known fill lets the check of the table's last byte show that all 200 bytes came from cluster
  // 4.
  image.Fill(4, 0x61);
  const Bytes bytes = image.Build();
  test::MemoryDev dev(bytes);
  ExfatVolume volume;
  ASSERT_EQ(volume.Mount(dev, 0, "umask=027,ro"), kExfatOk);
  EXPECT_EQ(volume.Label(), u"Ünïcode Label");
  EXPECT_EQ(volume.AllocationBitmap().size(), 8U);
  EXPECT_EQ(volume.UpcaseTable().size(), 200U);
  EXPECT_EQ(volume.UpcaseTable().back(), 0x61);
  for (std::uint32_t c : {2U, 3U, 4U, 17U}) EXPECT_TRUE(volume.IsClusterAllocated(c)) << c;
  // 0 and 1 lie below the first cluster and have no bit. 65 is the last cluster, with its bit
  // clear; 66 and 1000 lie past the bitmap and must answer false.
  for (std::uint32_t c : {0U, 1U, 5U, 16U, 18U, 65U, 66U, 1000U}) EXPECT_FALSE(volume.IsClusterAllocated(c)) << c;
  EXPECT_EQ(volume.Options().umask, 027U);
  EXPECT_TRUE(volume.Options().readOnly);
  EXPECT_EQ(volume.VolumeLength(), image.HeapOffset() + 64U * 8);
  EXPECT_EQ(volume.HeapFirstSector(), image.HeapSector());
  ASSERT_TRUE(volume.Root());
  EXPECT_EQ(volume.Root()->dataLength, 4096U);
  // Unmounting drops the root and the label along with the mounted state.
  volume.Unmount();
  EXPECT_FALSE(volume.IsMounted());
  EXPECT_FALSE(volume.Root());
  EXPECT_TRUE(volume.Label().empty());

  // The probe works on the device directly, without a mounted volume.
  ExfatVolumeInfo info;
  ASSERT_TRUE(ProbeExFatVolume(dev, 0, info));
  EXPECT_EQ(info.label, u"Ünïcode Label");
  EXPECT_EQ(info.volumeLength, image.HeapOffset() + 64U * 8);
  EXPECT_EQ(info.sectorCount, info.volumeLength);
  test::MemoryDev empty(64);
  EXPECT_FALSE(ProbeExFatVolume(empty, 0, info));
}

// 4096-byte sectors: offsets in the boot sector count the volume's sectors;
// the mount turns them into 512-byte sectors.
TEST(ExfatBootSector, LargeSectorsAreConverted) {
  // 16 clusters of one sector each, with sectors of 2^12 = 4096 bytes.
  ExfatImage image(16, 0, 12);
  const Bytes bytes = image.Build();
  test::MemoryDev dev(bytes);
  ExfatVolume volume;
  ASSERT_EQ(volume.Mount(dev, 0), kExfatOk);
  EXPECT_EQ(volume.Label(), u"Synthetic");
  // One volume sector is 4096 / 512 = 8 device sectors. Widening to 64 bits comes before the
  // multiplication, so the product cannot wrap at 32 bits.
  EXPECT_EQ(volume.HeapFirstSector(), std::uint64_t{image.HeapOffset()} * 8);
  EXPECT_EQ(volume.SectorsPerCluster(), 8U);
  ExfatVolumeInfo info;
  ASSERT_TRUE(ProbeExFatVolume(dev, 0, info));
  // volumeLength stays in the volume's own sectors, while sectorCount is in 512-byte ones.
  EXPECT_EQ(info.sectorCount, info.volumeLength * 8);
}

TEST(ExfatBootSector, MountOptions) {
  struct Case {
    const char* text;
    std::uint32_t umask, dmask, fmask;
    bool ro, noatime;
  };
  // The masks used when the text names none. They are taken from the parser, so the test does not
  // depend on a fixed default.
  const std::uint32_t process = ParseExfatOptions("").umask;
  // Mask values are read as octal, so "dmask=700" means 0700. umask sets all three masks, and a
  // later dmask or fmask replaces its own. Values that are empty or not octal, unknown names and
  // empty items between commas change nothing.
  const std::vector<Case> cases = {
      {"umask=022", 022, 022, 022, false, false},
      {"umask=077,dmask=0,fmask=0111", 077, 0, 0111, false, false},
      {"dmask=700", process, 0700, process, false, false},
      {"ro,noatime", process, process, process, true, true},
      {"umask=9,umask=,dmask=x,bogus=1,bogus", process, process, process, false, false},
      {",,umask=011,,", 011, 011, 011, false, false},
  };
  for (const Case& c : cases) {
    const ExfatMountOptions o = ParseExfatOptions(c.text);
    EXPECT_EQ(o.umask, c.umask) << c.text;
    EXPECT_EQ(o.dmask, c.dmask) << c.text;
    EXPECT_EQ(o.fmask, c.fmask) << c.text;
    EXPECT_EQ(o.readOnly, c.ro) << c.text;
    EXPECT_EQ(o.noAtime, c.noatime) << c.text;
  }
  // The default must fit in the nine permission bits.
  EXPECT_LE(process, 0777U);
}

// The FAT is read in pieces of 8 sectors. One unreadable sector in a piece
// costs the entries of that sector only: the chains through its neighbours
// go on.
TEST(ExfatBootSector, UnreadableFatSectorEndsOnlyItsOwnEntries) {
  // An entry takes 4 bytes, so a 512-byte FAT sector holds 128 of them. Cluster 260 falls in
  // sector 260 / 128 = 2, which covers entries 256 to 383; 130 falls in sector 1 and 400 in sector
  // 3.
  ExfatImage image(1000, 0);  // 512-byte clusters; the FAT spans 8 sectors
  image.Chain({5, 6});      // FAT sector 0
  image.Chain({130, 131});  // FAT sector 1
  image.Chain({260, 261});  // FAT sector 2, unreadable below
  image.Chain({400, 401});  // FAT sector 3
  const Bytes bytes = image.Build();
  test::MemoryDev dev(bytes);
  // Set before the mount, so the first read of the piece already meets the bad sector.
  dev.FailSector(ExfatImage::kFatOffset + 2);
  ExfatVolume volume;
  ASSERT_EQ(volume.Mount(dev, 0), kExfatOk);  // reads the piece of sectors 0..7
  EXPECT_EQ(volume.NextCluster(5), 6u);
  EXPECT_EQ(volume.NextCluster(130), 131u);
  // 0 is the answer when the entry could not be read; the lookup of 400 that follows shows that
  // later sectors of the piece were still loaded.
  EXPECT_EQ(volume.NextCluster(260), 0u) << "its sector cannot be read";
  EXPECT_EQ(volume.NextCluster(400), 401u);
}

}  // namespace
}  // namespace tarnwick
