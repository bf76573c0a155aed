#include "raw/FileTypeRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/Text.h"
#include "core/Texts.h"

namespace tarnwick {
namespace {

TEST(FileTypeRegistryTest, SeventyFiveTypesInSixLists) {
  const auto all = FileTypeRegistry();
  ASSERT_EQ(all.size(), 75u);
  std::set<int> numbers;
  int lastList = 1;
  for (const FileTypeEntry& e : all) {
    EXPECT_TRUE(numbers.insert(e.type).second) << e.type;
    EXPECT_GE(e.type, 1);
    EXPECT_LE(e.type, 95);
    EXPECT_GE(e.list, lastList) << "lists are filled in order";
    lastList = e.list;
    // A numbered description is the same text the language table gives.
    if (e.textId != 0) {
      EXPECT_EQ(EnglishText(e.textId), e.description) << e.type;
    }
  }
  EXPECT_EQ(all.front().type, 1);   // 3GP opens the Multimedia list
  EXPECT_EQ(all.back().type, 36);   // MDB closes the Databases list
  EXPECT_EQ(FindFileType(32)->description, u"JPEG Graphics file(.jpg.jpeg)");
  EXPECT_EQ(FindFileType(78)->extension, u"WEBM");
  EXPECT_EQ(FindFileType(38), nullptr);  // made by analysers, never listed
  // The transport streams close the Multimedia list.
  std::vector<int> multimedia;
  for (const FileTypeEntry& e : all)
    if (e.list == kListMultimedia) multimedia.push_back(e.type);
  ASSERT_FALSE(multimedia.empty());
  EXPECT_EQ(multimedia.back(), 95);
  EXPECT_EQ(FindFileTypeByExtension(u"mts")->description, u"MPEG transport stream(.mts)");
  // Today's photo formats close the Graphics list, after DPX.
  std::vector<int> graphics;
  for (const FileTypeEntry& e : all)
    if (e.list == kListGraphics) graphics.push_back(e.type);
  ASSERT_GE(graphics.size(), 11u);
  EXPECT_EQ(std::vector<int>(graphics.end() - 11, graphics.end()),
            (std::vector<int>{83, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94}));
  EXPECT_EQ(EnglishText(CategoryTextId(kListGraphics)), u"Graphics");
}

TEST(FileTypeRegistryTest, LookupByExtension) {
  const struct {
    std::u16string ext;
    int type;  // 0: none
  } cases[] = {
      {u"jpg", 32}, {u"JPG", 32}, {u"Jpeg", 32}, {u"tiff", 59}, {u"TIF", 59}, {u"html", 30},
      {u"htm", 30}, {u"cr2", 69}, {u"7z", 68},   {u"mp4", 41},  {u"", 0},     {u"jp", 0},
      {u"txt", 0},  {u"jpgx", 0}, {u"heic", 85}, {u"HEIF", 85}, {u"webp", 88}, {u"nef", 90}, {u"Mrw", 94},
  };
  for (const auto& c : cases) {
    const FileTypeEntry* e = FindFileTypeByExtension(c.ext);
    EXPECT_EQ(e ? e->type : 0, c.type) << ToUtf8(c.ext);
  }
  EXPECT_EQ(FindFileTypeOfName(u"IMG_0001.JPEG")->type, 32);
  EXPECT_EQ(FindFileTypeOfName(u"archive.tar.gz")->type, 28);
  EXPECT_EQ(FindFileTypeOfName(u"README"), nullptr);
  EXPECT_EQ(FindFileTypeOfName(u"dot."), nullptr);
}

}  // namespace
}  // namespace tarnwick
