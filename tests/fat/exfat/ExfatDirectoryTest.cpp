// Entry-set parsing: which sets become nodes, what they hold, and how cut or
// damaged sets are given up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat/FatTime.h"
#include "core/Text.h"
#include "fat/exfat/ExfatDirectory.h"
#include "fat/FatFileProperties.h"
#include "ExfatTestUtil.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::EntrySet;
using test::FileEntry;
using test::Join;
using test::NameEntries;
using test::StreamEntry;

// Builds exFAT directory bytes in memory, hands them to ParseExfatDirectory and compares the nodes
// and volume entries that come back. The tests share no state: each fills its own Settings,
// because cluster size, cluster count, the directory's own deleted state and the root switch
// change what the same bytes mean. The larger tests are tables of named cases run through one
// loop, and the name is printed on failure. The last test leaves directories aside and checks the
// conversion of packed DOS dates and times.
constexpr std::uint16_t kDir = 0x10;
constexpr std::uint16_t kArchive = 0x20;

// What a node is expected to hold: name, deleted, first cluster, length.
struct Expect {
  std::u16string name;
  bool deleted;
  std::uint32_t firstCluster;
  // Length in bytes from the stream entry, compared with the node's dataLength and not rounded up
  // to clusters.
  std::uint64_t length;
};

struct ParseCase {
  const char* what;
  Bytes entries;
  std::vector<Expect> expected;
  // Defaults to false so that a row can leave it out; a row that sets it expects live entries to
  // be reported as deleted.
  bool directoryDeleted = false;
};

// One 32-byte entry, zero but for its type byte. Bit 0x80 of the type marks an entry in use, so
// 0xE0 is in use and 0x60 is the same type deleted.
Bytes Entry(std::uint8_t type) {
  Bytes e(32, 0);
  e[0] = type;
  return e;
}

// Keeps the first entries, 32 bytes each. Cutting "gone.txt" to 2 leaves its file and stream
// entries and drops the name entry, so the set is unfinished. The count must not exceed what b
// holds, or resize would append zero entries, which read as type 0.
Bytes Cut(Bytes b, std::size_t entries) {
  b.resize(entries * 32);
  return b;
}

TEST(ExfatDirectory, EntrySets) {
  // The last two arguments are the no-FAT-chain flag and the in-use flag. The latter defaults to
  // in use, which is why the live sets leave it out.
  const Bytes deletedFile = EntrySet(u"gone.txt", kArchive, 10, 1000, true, false);
  const Bytes liveFile = EntrySet(u"here.txt", kArchive, 11, 2000, true);
  const Bytes liveDir = EntrySet(u"folder", kDir, 12, 4096, true);
  const Bytes deletedDir = EntrySet(u"old folder", kDir, 13, 8192, false, false);
  // At 15 characters per name entry, 41 characters need three entries: 15 + 15 + 11.
  const std::u16string longName = u"A long name of forty-one characters, yes.";
  // A live file gives no node, but a live directory does, since deleted files may lie below it.
  // Sets that break the entry order or the secondary count are dropped whole, without a partial
  // node, and parsing resumes at the next file entry. Directory lengths must be multiples of the
  // 4096-byte cluster: 8192 passes, 4000 is dropped, and 0 is accepted for a deleted directory.
  // File lengths such as 1000 have no such limit.
  const std::vector<ParseCase> cases = {
      {"deleted file", deletedFile, {{u"gone.txt", true, 10, 1000}}},
      {"live file passed over", liveFile, {}},
      {"live directory", liveDir, {{u"folder", false, 12, 4096}}},
      {"deleted directory", deletedDir, {{u"old folder", true, 13, 8192}}},
      {"in order", Join({deletedFile, liveFile, liveDir, deletedDir}),
       {{u"gone.txt", true, 10, 1000}, {u"folder", false, 12, 4096}, {u"old folder", true, 13, 8192}}},
      {"long name over three entries", EntrySet(longName, kArchive, 20, 5, false, false),
       {{longName, true, 20, 5}}},
      {"name of exactly 15 characters", EntrySet(u"fifteen chars!!", kArchive, 21, 5, true, false),
       {{u"fifteen chars!!", true, 21, 5}}},
      {"non-ASCII and surrogate pairs", EntrySet(u"Ünïcödé 名前 😀.bin", kArchive, 22, 7, true, false),
       {{u"Ünïcödé 名前 😀.bin", true, 22, 7}}},
      {"in a deleted directory, live entries count as deleted", Join({liveFile, liveDir}),
       {{u"here.txt", true, 11, 2000}, {u"folder", true, 12, 4096}}, true},
      {"type 0 cuts the set in progress, the walk goes on",
       Join({Cut(deletedFile, 2), Entry(0), deletedDir}), {{u"old folder", true, 13, 8192}}},
      {"type 0 between sets changes nothing", Join({deletedFile, Entry(0), Entry(0), deletedDir}),
       {{u"gone.txt", true, 10, 1000}, {u"old folder", true, 13, 8192}}},
      {"a new file entry abandons an unfinished set", Join({Cut(deletedFile, 2), deletedDir}),
       {{u"old folder", true, 13, 8192}}},
      {"fewer than two secondaries",
       Join({FileEntry(1, kArchive, false), StreamEntry(30, 1, true, false), NameEntries(u"one", false)}), {}},
      {"stream not right after the file entry",
       Join({FileEntry(2, kArchive, false), NameEntries(u"x", false), StreamEntry(30, 1, true, false)}), {}},
      {"stream without file entry", Join({StreamEntry(30, 1, true, false), NameEntries(u"x", false)}), {}},
      {"two streams in one set",
       Join({FileEntry(3, kArchive, false), StreamEntry(30, 1, true, false), StreamEntry(31, 1, true, false),
             NameEntries(u"x", false)}),
       {}},
      {"directory length not a multiple of the cluster size", EntrySet(u"odd", kDir, 40, 4000, true), {}},
      {"deleted directory of length 0", EntrySet(u"zero", kDir, 0, 0, false, false), {{u"zero", true, 0, 0}}},
      {"unknown in-use entry abandons the set",
       Join({FileEntry(3, kArchive, false), StreamEntry(30, 1, true, false), Entry(0xE0), NameEntries(u"x", false)}),
       {}},
      {"unknown deleted secondary counts in the set",
       Join({FileEntry(3, kArchive, false), StreamEntry(30, 1, true, false), Entry(0x60), NameEntries(u"x", false)}),
       {{u"x", true, 30, 1}}},
      {"unknown deleted entries between sets are passed over", Join({Entry(0x60), Entry(0x03), deletedFile}),
       {{u"gone.txt", true, 10, 1000}}},
      {"volume entries outside the root are passed over",
       Join({test::BitmapEntry(3, 1), test::LabelEntry(u"x", 1), deletedFile}), {{u"gone.txt", true, 10, 1000}}},
      {"a bitmap entry abandons the set in progress", Join({Cut(deletedFile, 2), test::BitmapEntry(3, 1)}), {}},
      {"set cut at the end", Cut(deletedFile, 2), {}},
      {"names of several entries are joined",
       Join({FileEntry(3, kArchive, false), StreamEntry(30, 1, true, false), NameEntries(u"first", false),
             NameEntries(u"second", false)}),
       {{u"firstsecond", true, 30, 1}}},
  };
  for (const ParseCase& c : cases) {
    ExfatDirectoryParser::Settings settings;
    settings.clusterSize = 4096;
    settings.clusterCount = 64;
    settings.directoryDeleted = c.directoryDeleted;
    const ExfatDirectoryContent content = ParseExfatDirectory(ByteView(c.entries.data(), c.entries.size()), settings);
    // Must be fatal: the loop below indexes content.nodes by the expected count and would run past
    // the end if fewer nodes came back.
    ASSERT_EQ(content.nodes.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const ExfatNode& n = *content.nodes[i];
      const Expect& e = c.expected[i];
      EXPECT_EQ(n.name, e.name) << c.what;
      EXPECT_EQ(n.deleted, e.deleted) << c.what;
      EXPECT_EQ(n.firstCluster, e.firstCluster) << c.what;
      EXPECT_EQ(n.dataLength, e.length) << c.what;
    }
    // volumeEntries is left unset here, so even the rows holding bitmap or label entries must
    // report nothing about the volume.
    EXPECT_FALSE(content.badVolumeEntry) << c.what;
    EXPECT_TRUE(content.bitmaps.empty()) << c.what;
    EXPECT_FALSE(content.label) << c.what;
  }
}

TEST(ExfatDirectory, NodeFields) {
  // The date sits in the high 16 bits and the time in the low 16, with seconds stored halved. 28
  // February 2019 gives 39 << 9 | 2 << 5 | 28 = 0x4E5C, and 23:59:58 gives 0xBF7D. The three
  // stamps differ in both halves, so a swapped field shows up.
  const std::uint32_t created = (((2019u - 1980) << 9 | 2 << 5 | 28) << 16) | (23 << 11 | 59 << 5 | 29);
  const std::uint32_t modified = (((2020u - 1980) << 9 | 2 << 5 | 29) << 16) | (1 << 11 | 2 << 5 | 3);
  const std::uint32_t accessed = (((2021u - 1980) << 9 | 12 << 5 | 31) << 16) | (4 << 11);
  // 0x27 sets read-only, hidden, system and archive but not the directory bit 0x10, so all the
  // bits must survive while IsDirectory stays false.
  const Bytes set = Join({FileEntry(2, 0x27, false, created, modified, accessed), StreamEntry(7, 12345, true, false),
                          NameEntries(u"f", false)});
  ExfatDirectoryParser::Settings settings;
  settings.clusterSize = 512;
  const ExfatDirectoryContent content = ParseExfatDirectory(ByteView(set.data(), set.size()), settings);
  ASSERT_EQ(content.nodes.size(), 1U);
  const ExfatNode& n = *content.nodes[0];
  EXPECT_EQ(n.attributes, 0x27);
  EXPECT_TRUE(n.noFatChain);
  EXPECT_FALSE(n.IsDirectory());
  EXPECT_EQ(n.createDate, created >> 16);
  EXPECT_EQ(n.createTime, created & 0xFFFF);
  EXPECT_EQ(n.modifyDate, modified >> 16);
  EXPECT_EQ(n.modifyTime, modified & 0xFFFF);
  EXPECT_EQ(n.accessDate, accessed >> 16);
  EXPECT_EQ(n.accessTime, accessed & 0xFFFF);

  // Same kind of set with the no-FAT-chain flag clear, to show that noFatChain follows the stream
  // entry and is not fixed at true.
  const Bytes chained = EntrySet(u"c", kArchive, 9, 1, false, false);
  EXPECT_FALSE(ParseExfatDirectory(ByteView(chained.data(), chained.size()), settings).nodes[0]->noFatChain);
}

TEST(ExfatDirectory, NamesStopAtZeroAndAt255Characters) {
  // Seventeen full name entries make 255 characters; an eighteenth adds nothing.
  const std::u16string name(270, u'n');
  // 270 characters fill 18 name entries, and with the stream entry that makes the 19 secondaries
  // announced here. The set must still be accepted, with its name cut to 255.
  Bytes set = Join({FileEntry(19, kArchive, false), StreamEntry(5, 1, true, false), NameEntries(name, false)});
  ExfatDirectoryParser::Settings settings;
  settings.clusterSize = 512;
  ExfatDirectoryContent content = ParseExfatDirectory(ByteView(set.data(), set.size()), settings);
  ASSERT_EQ(content.nodes.size(), 1U);
  EXPECT_EQ(content.nodes[0]->name.size(), 255U);

  // A zero character ends the characters of its entry.
  Bytes names = NameEntries(u"abcdefghijklmnopq", false);
  // Characters start at byte 2 of a name entry and take two bytes each, so this zeroes the fourth
  // one, 'd'. The first entry then yields "abc"; the second still adds its "pq", because the zero
  // ends one entry and not the whole name.
  test::PutLe(names, 2 + 2 * 3, 0, 2);
  set = Join({FileEntry(3, kArchive, false), StreamEntry(5, 1, true, false), names});
  content = ParseExfatDirectory(ByteView(set.data(), set.size()), settings);
  ASSERT_EQ(content.nodes.size(), 1U);
  EXPECT_EQ(content.nodes[0]->name, u"abcpq");
}

struct VolumeEntryCase {
  const char* what;
  Bytes entries;
  // Expected badVolumeEntry: true when an entry in use carries a value out of range.
  bool bad;
};

TEST(ExfatDirectory, VolumeEntriesOfTheRoot) {
  // With 64 clusters the bitmap needs 64 / 8 = 8 bytes, so 7 is bad, and the highest valid cluster
  // is 65, as numbering starts at 2. The up-case table holds 16-bit units: 131070 bytes are 65535
  // of them and pass, while 65536 units, an odd length or none are refused. The 16-character label
  // row still stores 15 characters; its count alone is wrong. Type 0x03 is a label with the in-use
  // bit clear, so it is passed over.
  const std::vector<VolumeEntryCase> cases = {
      {"valid", Join({test::LabelEntry(u"Label", 5), test::BitmapEntry(3, 8), test::UpcaseEntry(4, 5836)}), false},
      {"bitmap of exactly one bit per cluster", test::BitmapEntry(3, 8), false},
      {"bitmap one byte short", test::BitmapEntry(3, 7), true},
      {"bitmap at 0xFFFFFFF7", test::BitmapEntry(0xFFFFFFF7, 8), true},
      {"bitmap at 0xFFFFFFFF", test::BitmapEntry(0xFFFFFFFF, 8), true},
      {"up-case of 131070 bytes", test::UpcaseEntry(4, 131070), false},
      {"up-case of 131072 bytes", test::UpcaseEntry(4, 131072), true},
      {"up-case of odd length", test::UpcaseEntry(4, 3), true},
      {"up-case of length 0", test::UpcaseEntry(4, 0), true},
      {"label of 15 characters", test::LabelEntry(u"123456789012345", 15), false},
      {"label of 16 characters", test::LabelEntry(u"123456789012345", 16), true},
      {"deleted label", Join({Entry(0x03)}), false},
  };
  for (const VolumeEntryCase& c : cases) {
    ExfatDirectoryParser::Settings settings;
    settings.clusterSize = 4096;
    settings.clusterCount = 64;
    settings.volumeEntries = true;
    const ExfatDirectoryContent content = ParseExfatDirectory(ByteView(c.entries.data(), c.entries.size()), settings);
    EXPECT_EQ(content.badVolumeEntry, c.bad) << c.what;
  }
  // The loop compares just the bad flag, so the valid entries are parsed once more to check the
  // values taken from them.
  const Bytes valid = Join({test::LabelEntry(u"Label", 5), test::BitmapEntry(3, 8), test::UpcaseEntry(4, 5836)});
  ExfatDirectoryParser::Settings settings;
  settings.clusterSize = 4096;
  settings.clusterCount = 64;
  settings.volumeEntries = true;
  const ExfatDirectoryContent content = ParseExfatDirectory(ByteView(valid.data(), valid.size()), settings);
  // Fatal because the next line dereferences the label; the bitmap and up-case checks below guard
  // their accesses in the same way.
  ASSERT_TRUE(content.label);
  EXPECT_EQ(*content.label, u"Label");
  ASSERT_EQ(content.bitmaps.size(), 1U);
  EXPECT_EQ(content.bitmaps[0].firstCluster, 3U);
  EXPECT_EQ(content.bitmaps[0].dataLength, 8U);
  ASSERT_TRUE(content.upcase);
  EXPECT_EQ(content.upcase->firstCluster, 4U);
  EXPECT_EQ(content.upcase->dataLength, 5836U);
}

// Every cut of a valid directory parses without fault and never makes up a
// node: what comes out is a prefix of the whole directory's nodes.
TEST(ExfatDirectory, CutAtEveryByte) {
  // The sets take 4, 3 and 3 entries, since the 18-character name needs two name entries. They are
  // therefore complete after 4, 7 and 10 entries.
  const Bytes dir = Join({EntrySet(u"a deleted file.txt", kArchive, 10, 1000, true, false),
                          EntrySet(u"folder", kDir, 12, 4096, true),
                          EntrySet(u"old folder", kDir, 13, 8192, false, false)});
  ExfatDirectoryParser::Settings settings;
  settings.clusterSize = 4096;
  // The bound is inclusive so that the uncut directory is tried as well.
  for (std::size_t cut = 0; cut <= dir.size(); ++cut) {
    const ExfatDirectoryContent content = ParseExfatDirectory(ByteView(dir.data(), cut), settings);
    const std::size_t whole = cut / 32;
    // A set counts once its last entry is whole: a cut at 127 bytes leaves 3 whole entries and no
    // node, while 128 leaves 4 and gives the first node.
    const std::size_t expected = whole >= 10 ? 3 : whole >= 7 ? 2 : whole >= 4 ? 1 : 0;
    EXPECT_EQ(content.nodes.size(), expected) << cut;
  }
}

TEST(ExfatDirectory, DosTimes) {
  struct Case {
    std::uint16_t date, time;
    FileTime expected;
  };
  // Packs without checking, so that impossible dates can be built: month 13 still fits its four
  // bits. The year has seven bits, which makes 2107 the last one that can be stored.
  auto date = [](int y, int m, int d) { return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d); };
  auto time = [](int h, int m, int s) { return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2); };
  // Results count 100-nanosecond steps from 1601, with no time zone shift, and 0 stands for a date
  // or time that does not exist. 29 February is valid in 2024 but not in 2023. The raw time 30 in
  // the last row means 30 two-second units, that is 60 seconds, which is out of range.
  const std::vector<Case> cases = {
      {date(1980, 1, 1), 0, 119600064000000000ULL},
      {date(2024, 2, 29), time(12, 30, 58), 133536834580000000ULL},
      {date(2107, 12, 31), time(23, 59, 58), 159992927980000000ULL},
      {0, 0, 0},
      {date(2023, 2, 29), 0, 0},
      {date(2024, 13, 1), 0, 0},
      {date(2024, 0, 1), 0, 0},
      {date(2024, 4, 31), 0, 0},
      {date(2024, 1, 1), time(24, 0, 0), 0},
      {date(2024, 1, 1), time(0, 60, 0), 0},
      {date(2024, 1, 1), 30, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosDateTimeToFileTime(c.date, c.time), c.expected) << std::hex << c.date << " " << c.time;
}

}  // namespace
}  // namespace tarnwick
