#include "core/Text.h"

#include <gtest/gtest.h>

#include "core/Texts.h"

namespace tarnwick {
namespace {

TEST(TextTest, Utf16RoundTrip) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"Photo.JPG", "Photo.JPG"},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
  }
}

TEST(TextTest, UnpairedSurrogatesAndBadBytesBecomeReplacement) {
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xef\xbf\xbd" "a");
  EXPECT_EQ(ToUtf8(u"a" + std::u16string(1, char16_t(0xDC00))), "a\xef\xbf\xbd");
  EXPECT_EQ(FromUtf8("\xff" "b"), u"\uFFFD" u"b");
  EXPECT_EQ(FromUtf8("\xe6\x97"), u"\uFFFD");  // cut sequence
  EXPECT_EQ(FromUtf8("\xc0\x80"), u"\uFFFD");  // overlong
}

TEST(TextTest, EnglishTable) {
  EXPECT_TRUE(EnglishTextsSorted());
  EXPECT_EQ(EnglishText(kTextRoot), u"Root");
  EXPECT_EQ(EnglishText(kTextRawFiles), u"Raw Files");
  EXPECT_EQ(EnglishText(kTextDisposeRawFiles), u"Dispose RAW files...");
  EXPECT_EQ(EnglishText(kTextBuildingNtfsTree), u"Building NTFS directory tree...");
  EXPECT_EQ(EnglishText(kTextLostFiles), u"LostFiles");
  EXPECT_EQ(EnglishText(137), u"JPEG Graphics file(.jpg.jpeg)");
  EXPECT_EQ(EnglishText(kTextCategoryDatabases), u"Databases and Financials");
  EXPECT_TRUE(EnglishText(99999).empty());
}

}  // namespace
}  // namespace tarnwick
