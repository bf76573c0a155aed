// Listing and JSON output of scan results, on a small hand-made tree.
#include "cli/ResultOutput.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "scan/ScanModel.h"
#include "scan/ScanTestUtil.h"

namespace tarnwick::cli {
namespace {

using test::TestFileProperties;

TEST(ResultOutputTest, EscapesSeparatorsAndControls) {
  const struct {
    std::u16string name;
    std::string out;
  } cases[] = {
      {u"photo.jpg", "photo.jpg"},
      {u"a/b", "a\\x2Fb"},
      {u"a\\b", "a\\x5Cb"},
      {u"tab\there", "tab\\x09here"},
      {u"new\nline", "new\\x0Aline"},
      {std::u16string(u"nul") + char16_t(0) + u"x", "nul\\x00x"},
      {u"del\u007f", "del\\x7F"},
      {u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {std::u16string(1, char16_t(0xD800)) + u".txt", "\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeListingName(c.name), c.out);
}

TEST(ResultOutputTest, FileTimes) {
  const struct {
    std::uint64_t fileTime;
    const char* text;
  } cases[] = {
      {116444736000000000ull, "1970-01-01T00:00:00.0000000Z"},
      {116444736000000001ull, "1970-01-01T00:00:00.0000001Z"},
      {132223104000000000ull, "2020-01-01T00:00:00.0000000Z"},
      {1, "1601-01-01T00:00:00.0000001Z"},
      {130000000000000000ull, "2012-12-14T23:06:40.0000000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFileTime(c.fileTime), std::string(c.text));
  // 2024-02-29 12:34:56.789 UTC: a leap day
  EXPECT_EQ(FormatFileTime(133536836967890000ull), std::string("2024-02-29T12:34:56.7890000Z"));
  EXPECT_FALSE(FormatFileTime(0));
}

struct Tree {
  FileSystemTreePtr root;
  Tree() {
    root.reset(new CFileSystemNode(new CMyFileProperties(u"Root", kAttrDirectory)));
    auto* fsProps = new CMyFileProperties(u"1 NTFS", kAttrDirectory);
    auto* fs = new CFileSystemNode(fsProps);
    fs->SetPartitionLocation(100, 8);
    fs->SetFileSystemType(kFsNtfs);
    root->AddChild(fs);
    auto* b = new TestFileProperties(u"b.jpg", 5000, kAttrArchive);
    b->SetStatus(kStatusDeleted);
    b->SetAvailableFields(kFieldsFileSystemFile);
    b->SetWriteTime(132223104000000000ull);
    auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
    runs->AddRun(10, 1);
    runs->AddRun(kSparseRunStart, 2);
    b->SetRuns(std::move(runs));
    fs->AddChild(new CFileNode(b));
    auto* dir = new CMyFileProperties(u"Zdir", kAttrDirectory);
    dir->SetStatus(kStatusDeleted);
    CFileNode* dirNode = new CFileNode(dir);
    fs->AddChild(dirNode);
    auto* small = new TestFileProperties(u"a.txt", 12);
    small->SetStatus(kStatusDeleted);
    small->SetAvailableFields(kFieldsFileSystemFile);
    small->SetRuns(std::make_unique<CResidentNTFSDataRunList>(4242, 0x98));
    dirNode->AddChild(new CFileNode(small));
    auto* unknown = new TestFileProperties(u"A/x", -1);
    unknown->SetStatus(kStatusDeleted);
    fs->AddChild(new CFileNode(unknown));
  }
};

TEST(ResultOutputTest, ListingIsPreOrderFoldersFirstByName) {
  Tree t;
  std::ostringstream out;
  WriteListing(out, *t.root);
  EXPECT_EQ(out.str(),
            "00\t-\t1 NTFS\n"
            "01\t-\t1 NTFS/Zdir\n"
            "01\t12\t1 NTFS/Zdir/a.txt\n"
            "01\t?\t1 NTFS/A\\x2Fx\n"
            "01\t5000\t1 NTFS/b.jpg\n");
}

TEST(ResultOutputTest, JsonCarriesTimesAndAbsoluteExtents) {
  Tree t;
  std::ostringstream out;
  WriteJson(out, "card.img", "deleted", *t.root, 0);
  const auto doc = nlohmann::json::parse(out.str());
  EXPECT_EQ(doc["source"], "card.img");
  EXPECT_EQ(doc["mode"], "deleted");
  EXPECT_EQ(doc["root"]["name"], "Root");
  const auto& fs = doc["root"]["children"][0];
  EXPECT_EQ(fs["name"], "1 NTFS");
  EXPECT_TRUE(fs["size"].is_null());
  const auto& dir = fs["children"][0];
  EXPECT_EQ(dir["name"], "Zdir");
  EXPECT_EQ(dir["children"][0]["extents"],
            nlohmann::json::parse(R"([{"resident": true, "sector": 4242, "offset": 152}])"));
  const auto& unknown = fs["children"][1];
  EXPECT_TRUE(unknown["size"].is_null());
  EXPECT_TRUE(unknown["modified"].is_null());  // fields not available
  const auto& b = fs["children"][2];
  EXPECT_EQ(b["name"], "b.jpg");
  EXPECT_EQ(b["status"], 1);
  EXPECT_EQ(b["attributes"], kAttrArchive);
  EXPECT_EQ(b["size"], 5000);
  EXPECT_EQ(b["modified"], "2020-01-01T00:00:00.0000000Z");
  EXPECT_TRUE(b["created"].is_null());  // 0 means not known
  EXPECT_EQ(b["extents"], nlohmann::json::parse(R"([{"sector": 180, "count": 8}, {"sparse": true, "count": 16}])"));

  // Extents of a volume inside a disk are absolute on the disk.
  std::ostringstream shifted;
  WriteJson(shifted, "disk.img", "deleted", *t.root, 2048);
  EXPECT_EQ(nlohmann::json::parse(shifted.str())["root"]["children"][0]["children"][2]["extents"][0]["sector"],
            2048 + 180);
}

}  // namespace
}  // namespace tarnwick::cli
