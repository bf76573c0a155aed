// The partition-table parser on real disk images partitioned by sfdisk and
// sgdisk and formatted by mkfs.fat, mkfs.ntfs and mkfs.exfat (see
// tests/fixtures/partition/make-partition-fixtures.sh), checked against the
// manifest written with each image and against The Sleuth Kit's mmls.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Text.h"
#include "partition/PartitionTable.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

const std::string kFixtures = std::string(TARNWICK_FIXTURES_DIR) + "/partition/";

// One manifest line.
struct Row {
  std::string index;  // "-" when the parser does not list it
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::string tableCount;  // "-" without a table
  std::string fs;
  std::string label;  // "-" for none
};

std::vector<Row> ReadManifest(const std::string& name) {
  std::vector<Row> rows;
  std::istringstream in(test::ReadFile(kFixtures + name + ".manifest"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
    if (f.size() < 6) {
      ADD_FAILURE() << "bad manifest line: " << line;
      continue;
    }
    rows.push_back({f[0], std::stoull(f[1]), std::stoull(f[2]), f[3], f[4], f[5]});
  }
  return rows;
}

class PartitionFixtureTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    image_ = (dir_ / (GetParam() + ".img")).string();
    const test::CommandResult xz = test::RunCommand({"xz", "-dc", kFixtures + GetParam() + ".img.xz"});
    ASSERT_EQ(xz.exitCode, 0) << xz.err;
    test::WriteFile(image_, xz.out);
    rows_ = ReadManifest(GetParam());
    ASSERT_FALSE(rows_.empty());
  }

  test::TempDir dir_;
  std::string image_;
  std::vector<Row> rows_;
};

TEST_P(PartitionFixtureTest, EntriesMatchTheManifest) {
  CDiskDev disk(image_);
  ASSERT_TRUE(disk.IsOpen());
  PartitionEntryList list;
  const std::size_t n = CPartitionTableAnalyze::AnalyzePartitionTable(disk, list);

  std::vector<const Row*> listed;
  for (const Row& r : rows_)
    if (r.index != "-") listed.push_back(&r);
  // Rows come in the order of their numbers (a GPT entry of an unknown type
  // after the known ones), whatever their place in the manifest.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Row* a, const Row* b) { return std::stoi(a->index) < std::stoi(b->index); });
  ASSERT_EQ(n, listed.size());
  ASSERT_EQ(list.size(), listed.size());
  std::size_t i = 0;
  for (const auto& e : list) {
    const Row& r = *listed[i];
    SCOPED_TRACE("entry " + std::to_string(i) + " at " + std::to_string(r.first));
    EXPECT_EQ(r.index, std::to_string(i));
    EXPECT_EQ(e->firstSector, r.first);
    EXPECT_EQ(e->sectorCount, r.count);
    EXPECT_STREQ(CPartitionTableAnalyze::GetFileSystemName(e->type), r.fs.c_str());
    EXPECT_EQ(ToUtf8(e->label), r.label == "-" ? "" : r.label);
    // The entry's window shows the volume at its sector 0.
    ASSERT_NE(e->device, nullptr);
    EXPECT_EQ(e->device->GetSectorCount(), r.count);
    FileSystemProbe probe;
    EXPECT_EQ(CPartitionTableAnalyze::DetectFileSystem(*e->device, 0, probe), r.fs != "UNKNOWN");
    EXPECT_EQ(probe.type, e->type);
    EXPECT_EQ(probe.label, e->label);
    ++i;
  }
}

// mmls lists the table entries (first sector and the table's length) that
// the manifest names, no more and no fewer; it finds no table on a disk
// without one.
TEST_P(PartitionFixtureTest, TableEntriesAgreeWithMmls) {
  const test::CommandResult mmls = test::RunCommand({"mmls", image_});
  ASSERT_NE(mmls.exitCode, -1) << "mmls of The Sleuth Kit (scripts/setup installs it)";

  std::set<std::pair<std::uint64_t, std::uint64_t>> expected;
  for (const Row& r : rows_)
    if (r.tableCount != "-") expected.insert({r.first, std::stoull(r.tableCount)});
  if (expected.empty()) {
    EXPECT_NE(mmls.exitCode, 0) << mmls.out;
    return;
  }
  ASSERT_EQ(mmls.exitCode, 0) << mmls.err;
  // "002:  000:001   0000010240   0000018431   0000008192   NTFS / exFAT (0x07)"
  std::set<std::pair<std::uint64_t, std::uint64_t>> found;
  std::istringstream in(mmls.out);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    std::string row, slot;
    std::uint64_t start = 0, end = 0, length = 0;
    if (!(fields >> row >> slot >> start >> end >> length) || row.size() < 2 || row.back() != ':') continue;
    if (slot == "Meta" || slot == "-------") continue;
    found.insert({start, length});
  }
  EXPECT_EQ(found, expected) << mmls.out;
}

INSTANTIATE_TEST_SUITE_P(Partition, PartitionFixtureTest, testing::Values("mbr", "mbr-loop", "gpt", "usb-fat32"),
                         [](const testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tarnwick
