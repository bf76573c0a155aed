// The device list of the first page and the lost-partition list.
#include <gtest/gtest.h>

#include <limits>

#include "results/DeviceListModels.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

TEST(DeviceListModelsTest, DeviceRowsKeepWhatWasAdded) {
  CDRPartiListModel model;
  EXPECT_EQ(model.GetRowCount(), 0);
  test::MemoryDev card(16, kDevKindVolume);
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
  EXPECT_EQ(model.Device(1), nullptr);
  // The list control sorts it by capacity like any other list.
  SortOrder bySize{kDeviceColumnCapacity, kColumnSize, true};
  EXPECT_EQ(SortRows(model, bySize), (std::vector<int>{1, 0}));
}

TEST(DeviceListModelsTest, LostPartitionsShowLabelAndFileSystem) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() / 256;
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

}  // namespace
}  // namespace tarnwick
