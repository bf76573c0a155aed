// The device list of the first page and the lost-partition list.
#include <gtest/gtest.h>

#include <limits>

#include "core/Texts.h"
#include "partition/DeviceList.h"
#include "results/DeviceListModels.h"
#include "storage/StorageDev.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

// Pins what the device lists show and return: rows are handed to a model as literals, then read
// back cell by cell through its getters and compared with a table. Capacities come back as byte
// numbers, whether the row was given in bytes or in 512-byte sectors. Devices are compared by
// address, so small in-memory ones or closed disks are enough. The last two tests need no model:
// one maps a volume's extents to a disk index, the value the media list uses to place a volume,
// and one checks the column titles.
TEST(DeviceListModelsTest, DeviceRowsKeepWhatWasAdded) {
  CDRPartiListModel model;
  EXPECT_EQ(model.GetRowCount(), 0);
  test::MemoryDev card(16, kDevKindVolume);
  // This model takes its sizes in bytes and returns them unchanged, unlike the two lists below,
  // whose rows are given in sectors.
  model.AddRow(u"CARD (E:)", 64'000'000'000, u"FAT32", &card, 4);
  model.AddRow(u"Disk 1", 1'000'204'886'016, u"WDC WD10EZEX", nullptr, 1);
  ASSERT_EQ(model.GetRowCount(), 2);
  const struct {
    int row;
    std::u16string name, information;
    std::int64_t bytes;
    int icon;
  } cases[] = {{0, u"CARD (E:)", u"FAT32", 64'000'000'000, 4}, {1, u"Disk 1", u"WDC WD10EZEX", 1'000'204'886'016, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(model.GetText(c.row, kDeviceColumnName), c.name);
    EXPECT_EQ(model.GetText(c.row, kDeviceColumnInformation), c.information);
    EXPECT_EQ(model.GetText(c.row, kDeviceColumnOperation), u"SCAN");
    // The cell text is empty because the size is a number: a reader of this column has to call
    // GetNumber.
    EXPECT_EQ(model.GetText(c.row, kDeviceColumnCapacity), u"");
    EXPECT_EQ(model.GetNumber(c.row, kDeviceColumnCapacity), c.bytes);
    EXPECT_EQ(model.GetNumber(c.row, kDeviceColumnName), 0);
    EXPECT_EQ(model.GetIcon(c.row), c.icon);
    // The base's defaults: no check box, no flags, not a folder.
    EXPECT_EQ(model.GetCheckState(c.row), kListNoCheckBox);
    EXPECT_EQ(model.GetFlags(c.row), -1);
    EXPECT_FALSE(model.IsFolder(c.row));
    EXPECT_EQ(model.GetTextColor(c.row), kDefaultTextColor);
  }
  EXPECT_EQ(model.Device(0), &card);
  // A row may have no device, so callers of Device must expect null.
  EXPECT_EQ(model.Device(1), nullptr);
  // The list control sorts it by capacity like any other list.
  SortOrder bySize{kDeviceColumnCapacity, kColumnSize, true};
  // The result lists model rows in display order. Descending by size, row 1 (1'000'204'886'016)
  // comes before row 0 (64'000'000'000).
  EXPECT_EQ(SortRows(model, bySize), (std::vector<int>{1, 0}));
}

TEST(DeviceListModelsTest, LostPartitionsShowLabelAndFileSystem) {
  // 2^56 - 1 sectors. Times 512 this is 2^65 - 512, which a 64-bit product would wrap to 2^64 -
  // 512, or -512 when read as signed; the expected value is the largest int64 instead.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 256;
  // An empty label drops the dash as well, giving Lost(NTFS). The third field counts sectors: 2048
  // * 512 = 1'048'576 bytes.
  const LostPartitionListModel model({{u"PHOTOS", u"FAT32", 2048}, {u"", u"NTFS", 204800}, {u"X", u"exFAT", huge}});
  const struct {
    std::u16string text;
    std::int64_t bytes;
  } cases[] = {{u"Lost(PHOTOS-FAT32)", 1'048'576},
               {u"Lost(NTFS)", 104'857'600},
               {u"Lost(X-exFAT)", std::numeric_limits<std::int64_t>::max()}};
  ASSERT_EQ(model.GetRowCount(), 3);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(model.GetText(row, kDeviceColumnName), cases[row].text);
    EXPECT_EQ(model.GetNumber(row, kDeviceColumnCapacity), cases[row].bytes);
    EXPECT_EQ(model.GetText(row, kDeviceColumnCapacity), u"");
  }
}

TEST(DeviceListModelsTest, MediaListPutsStrayVolumesFirstAndVolumesAfterTheirDisk) {
  test::MemoryDev a(8, kDevKindDisk);
  test::MemoryDev b(8, kDevKindDisk);
  using R = MediaDeviceRow;
  // The last field is the index of a volume's disk in this list; the disks themselves carry
  // kOnNoDisk there.
  std::vector<R> disks = {{u"Disk A", 1000, u"SanDisk Ultra", &a, 1, R::kOnNoDisk},
                          {u"Disk B", 2000, u"Kingston DT", &b, 1, R::kOnNoDisk}};
  // B1 and B2 point at disk 1 and A1 at disk 0, while 7 is past the end of a two-disk list.
  std::vector<R> volumes = {
      {u"B1", 100, u"FAT32", nullptr, 4, 1},
      {u"spanned", 300, u"NTFS", nullptr, 4, R::kOnSeveralDisks},
      {u"floppy", 2880, u"FAT12", nullptr, 3, R::kOnNoDisk},
      {u"A1", 400, u"exFAT", nullptr, 4, 0},
      {u"B2", 500, u"NTFS", nullptr, 4, 1},
      {u"gone", 600, u"FAT16", nullptr, 4, 7},
  };
  // Volumes without a listed disk come first in their given order, then each disk with its own
  // volumes behind it, also in given order. A volume on several disks belongs to no single one: it
  // ends the list, and its kind is that of a normal volume, not of a stray one.
  const FileTypeRecvListModel model(disks, volumes);
  const struct {
    std::u16string name;
    int kind;
    std::int64_t bytes;
    std::u16string information;
  } expected[] = {
      {u"floppy", kMediaRowStrayVolume, 2880 * 512, u"FAT12"},
      {u"gone", kMediaRowStrayVolume, 600 * 512, u"FAT16"},  // its disk is not in the list
      {u"Disk A", kMediaRowDisk, 1000 * 512, u"SanDisk Ultra"},
      {u"A1", kMediaRowVolume, 400 * 512, u"exFAT"},
      {u"Disk B", kMediaRowDisk, 2000 * 512, u"Kingston DT"},
      {u"B1", kMediaRowVolume, 100 * 512, u"FAT32"},
      {u"B2", kMediaRowVolume, 500 * 512, u"NTFS"},
      {u"spanned", kMediaRowVolume, 300 * 512, u"NTFS"},
  };
  ASSERT_EQ(model.GetRowCount(), 8);
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(model.GetText(row, kDeviceColumnName), expected[row].name);
    EXPECT_EQ(model.GetRowKind(row), expected[row].kind);
    EXPECT_EQ(model.GetNumber(row, kDeviceColumnCapacity), expected[row].bytes);
    EXPECT_EQ(model.GetText(row, kDeviceColumnInformation), expected[row].information);
    EXPECT_EQ(model.GetText(row, kDeviceColumnOperation), u"SCAN");
  }
  // Two stray rows come first, so Disk A is row 2; A1 follows it, so Disk B is row 4.
  EXPECT_EQ(model.Device(2), &a);
  EXPECT_EQ(model.Device(4), &b);
  EXPECT_EQ(model.GetIcon(0), 3);
}

TEST(DeviceListModelsTest, MediaVolumeDiskFollowsTheExtents) {
  std::vector<DiskListEntry> disks(2);
  disks[0].disk = std::make_unique<CDiskDev>(99);  // closed: only its identity matters
  disks[1].disk = std::make_unique<CDiskDev>(98);
  test::MemoryDev elsewhere(8, kDevKindDisk);
  // Every extent gets the same numbers, so the device pointers alone decide the result.
  auto volumeOn = [](std::vector<IStorageDev*> on) {
    DeviceListEntry v;
    for (IStorageDev* d : on) v.extents.push_back({0, 8, d});
    return v;
  };
  EXPECT_EQ(MediaVolumeDisk(volumeOn({disks[1].disk.get()}), disks), 1);
  // Two extents on one disk still count as one disk.
  EXPECT_EQ(MediaVolumeDisk(volumeOn({disks[0].disk.get(), disks[0].disk.get()}), disks), 0);
  EXPECT_EQ(MediaVolumeDisk(volumeOn({disks[0].disk.get(), disks[1].disk.get()}), disks),
            MediaDeviceRow::kOnSeveralDisks);
  EXPECT_EQ(MediaVolumeDisk(volumeOn({}), disks), MediaDeviceRow::kOnNoDisk);
  EXPECT_EQ(MediaVolumeDisk(volumeOn({&elsewhere}), disks), MediaDeviceRow::kOnNoDisk);
  // A device outside the list outweighs a listed one: the answer is neither 0 nor kOnSeveralDisks.
  EXPECT_EQ(MediaVolumeDisk(volumeOn({disks[0].disk.get(), &elsewhere}), disks), MediaDeviceRow::kOnNoDisk);
}

TEST(DeviceListModelsTest, DeviceListColumnTitlesFollowTheMode) {
  const struct {
    int mode;
    std::u16string first;
  } cases[] = {{0, u"Volume"}, {1, u"Volume"}, {2, u"Device"}, {3, u"Drive"}};
  for (const auto& c : cases) {
    const auto columns = DeviceListColumns(c.mode);
    EXPECT_EQ(columns[0].title, c.first) << c.mode;
    // The fixed title and the text looked up through titleText have to agree, so a change to one
    // needs the same change to the other.
    EXPECT_EQ(EnglishText(columns[0].titleText), c.first) << c.mode;
    EXPECT_EQ(columns[0].width, 200);
    EXPECT_EQ(columns[1].title, u"Capacity");
    EXPECT_EQ(columns[1].kind, kColumnSize);
    EXPECT_EQ(columns[1].width, 100);
    EXPECT_EQ(columns[2].title, u"Information");
    EXPECT_EQ(columns[2].width, 245);
    EXPECT_EQ(columns[3].title, u"Operation");
    EXPECT_EQ(columns[3].kind, kColumnButton);
    EXPECT_EQ(columns[3].width, 130);
  }
}

}  // namespace
}  // namespace tarnwick
