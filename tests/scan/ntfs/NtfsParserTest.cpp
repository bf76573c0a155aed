// Parser tables: boot sectors, file-record headers and fix-ups, attribute
// walks, data runs, file names and the label of $Volume. All byte arrays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NtfsTestUtil.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsMft.h"
#include "scan/ntfs/NtfsRecord.h"
#include "scan/ntfs/NtfsRunList.h"

namespace tarnwick {
namespace {

using test::AttributeBuilder;
using test::Bytes;
using test::PutLe;
using test::RecordBuilder;

ByteView View(const Bytes& b) { return ByteView(b.data(), b.size()); }

// ---- boot sector ----

struct BootCase {
  const char* what;
  std::function<void(Bytes&)> change;
  bool strict;
  bool oem;
};

TEST(NtfsBootSectorTest, StrictTestChecksEveryField) {
  const std::vector<BootCase> cases = {
      {"valid", [](Bytes&) {}, true, true},
      {"lower-case OEM id", [](Bytes& b) { std::memcpy(b.data() + 3, "ntfs    ", 8); }, true, true},
      {"mixed-case OEM id", [](Bytes& b) { std::memcpy(b.data() + 3, "nTfS    ", 8); }, true, true},
      {"other OEM id", [](Bytes& b) { std::memcpy(b.data() + 3, "MSDOS5.0", 8); }, false, false},
      {"OEM id without blanks", [](Bytes& b) { std::memcpy(b.data() + 3, "NTFSNTFS", 8); }, false, false},
      // Disks of 4 KiB sectors are formatted with 4096; clusters stay within
      // 64 KiB whatever the sector size.
      {"1024 bytes per sector", [](Bytes& b) { PutLe(b, 0x0B, 1024, 2); }, true, true},
      {"2048 bytes per sector", [](Bytes& b) { PutLe(b, 0x0B, 2048, 2); }, true, true},
      {"4096 bytes per sector", [](Bytes& b) { PutLe(b, 0x0B, 4096, 2); }, true, true},
      {"4096 bytes, 16 sectors per cluster", [](Bytes& b) { PutLe(b, 0x0B, 4096, 2); b[0x0D] = 16; }, true, true},
      {"4096 bytes, 32 sectors per cluster", [](Bytes& b) { PutLe(b, 0x0B, 4096, 2); b[0x0D] = 32; }, false, true},
      {"1024 bytes, 128 sectors per cluster", [](Bytes& b) { PutLe(b, 0x0B, 1024, 2); b[0x0D] = 128; }, false, true},
      {"8192 bytes per sector", [](Bytes& b) { PutLe(b, 0x0B, 8192, 2); }, false, true},
      {"256 bytes per sector", [](Bytes& b) { PutLe(b, 0x0B, 256, 2); }, false, true},
      {"1000 bytes per sector", [](Bytes& b) { PutLe(b, 0x0B, 1000, 2); }, false, true},
      {"0 bytes per sector", [](Bytes& b) { PutLe(b, 0x0B, 0, 2); }, false, true},
      {"reserved sectors", [](Bytes& b) { PutLe(b, 0x0E, 1, 2); }, false, true},
      {"3 sectors per cluster", [](Bytes& b) { b[0x0D] = 3; }, false, true},
      {"0 sectors per cluster", [](Bytes& b) { b[0x0D] = 0; }, false, true},
      {"128 sectors per cluster", [](Bytes& b) { b[0x0D] = 128; }, true, true},
      {"a FAT", [](Bytes& b) { b[0x10] = 1; }, false, true},
      {"root entries", [](Bytes& b) { PutLe(b, 0x11, 512, 2); }, false, true},
      {"16-bit total sectors", [](Bytes& b) { PutLe(b, 0x13, 100, 2); }, false, true},
      {"sectors per FAT", [](Bytes& b) { PutLe(b, 0x16, 9, 2); }, false, true},
      {"32-bit total sectors", [](Bytes& b) { PutLe(b, 0x20, 100000, 4); }, false, true},
      {"media byte is not checked", [](Bytes& b) { b[0x15] = 0x00; }, true, true},
      {"no signature", [](Bytes& b) { b[0x1FF] = 0x00; }, false, true},
      {"cut at 511 bytes", [](Bytes& b) { b.resize(511); }, false, true},
      {"cut inside the OEM id", [](Bytes& b) { b.resize(6); }, false, false},
  };
  for (const BootCase& c : cases) {
    Bytes b = test::MakeBootSector(8, 4, 100, 20000);
    c.change(b);
    EXPECT_EQ(IsNtfsBootSector(View(b)), c.strict) << c.what;
    EXPECT_EQ(HasNtfsOemId(View(b)), c.oem) << c.what;
  }
}

TEST(NtfsBootSectorTest, BytesPerFileRecord) {
  struct Case {
    std::int8_t clustersPerRecord;
    std::uint8_t sectorsPerCluster;
    std::uint64_t bytes;
    std::uint32_t usable;
  };
  const Case cases[] = {
      {-10, 8, 1024, 1024},  // 0xF6
      {0, 8, 1024, 1024},    {1, 8, 4096, 4096},  {1, 2, 1024, 1024}, {-12, 1, 4096, 4096},
      {-9, 1, 512, 512},     {-8, 1, 256, 0},     {2, 8, 8192, 0},    {3, 1, 1536, 0},
      {-31, 1, 1U << 31, 0}, {-32, 1, 0, 0},      {-128, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const NtfsBootSector boot(View(test::MakeBootSector(c.sectorsPerCluster, 4, 100, 20000, c.clustersPerRecord)));
    EXPECT_EQ(boot.GetBytesPerFileRecord(), c.bytes) << int{c.clustersPerRecord};
    EXPECT_EQ(boot.GetUsableBytesPerFileRecord(), c.usable) << int{c.clustersPerRecord};
  }
  const NtfsBootSector boot(View(test::MakeBootSector(8, 0x123456789ULL, 77, 20000)));
  EXPECT_EQ(boot.MftCluster(), 0x123456789ULL);
  EXPECT_EQ(boot.MftMirrCluster(), 77U);
  EXPECT_EQ(boot.SectorsPerCluster(), 8U);
  EXPECT_EQ(boot.TotalSectors(), 20000U);
  EXPECT_EQ(boot.VolumeSerial(), 0x1122334455667788ULL);
}

// A volume of larger sectors answers in 512-byte device sectors; its file
// record size comes from its own sectors.
TEST(NtfsBootSectorTest, LargerSectorsCountIn512ByteSectors) {
  struct Case {
    std::uint16_t bytesPerSector;
    std::uint8_t sectorsPerCluster;
    std::int8_t clustersPerRecord;
    std::uint32_t deviceSectorsPerCluster;
    std::uint64_t deviceTotal;
    std::uint64_t recordBytes;
  };
  const Case cases[] = {
      {512, 8, -10, 8, 20000, 1024},   {1024, 4, -10, 8, 40000, 1024}, {2048, 2, 1, 8, 80000, 4096},
      {4096, 1, 1, 8, 160000, 4096},   {4096, 16, -12, 128, 160000, 4096},
  };
  for (const Case& c : cases) {
    Bytes b = test::MakeBootSector(c.sectorsPerCluster, 4, 100, 20000, c.clustersPerRecord);
    PutLe(b, 0x0B, c.bytesPerSector, 2);
    ASSERT_TRUE(IsNtfsBootSector(View(b))) << c.bytesPerSector;
    const NtfsBootSector boot(View(b));
    EXPECT_EQ(boot.DeviceSectorsPerSector(), c.bytesPerSector / 512U) << c.bytesPerSector;
    EXPECT_EQ(boot.SectorsPerCluster(), c.deviceSectorsPerCluster) << c.bytesPerSector;
    EXPECT_EQ(boot.TotalSectors(), c.deviceTotal) << c.bytesPerSector;
    EXPECT_EQ(boot.GetBytesPerFileRecord(), c.recordBytes) << c.bytesPerSector;
  }
  // A length that does not fit in 64 bits once scaled answers UINT64_MAX.
  Bytes huge = test::MakeBootSector(1, 4, 100, UINT64_MAX / 2);
  PutLe(huge, 0x0B, 4096, 2);
  EXPECT_EQ(NtfsBootSector(View(huge)).TotalSectors(), UINT64_MAX);
}

// ---- records and fix-ups ----

Bytes SampleRecord(std::size_t size = 1024) {
  return RecordBuilder(size)
      .SI(0x20, 1000)
      .FN(5, u"sample.txt", 3, 0, 5)
      .Add(AttributeBuilder::Resident(0x80, Bytes{'h', 'e', 'l', 'l', 'o'}))
      .Build();
}

TEST(NtfsRecordTest, FixupsRoundTripAndVerify) {
  const Bytes disk = SampleRecord();
  const Bytes plain = RecordBuilder().SI(0x20, 1000).FN(5, u"sample.txt", 3, 0, 5)
                          .Add(AttributeBuilder::Resident(0x80, Bytes{'h', 'e', 'l', 'l', 'o'}))
                          .BuildPlain();
  ASSERT_TRUE(VerifyFixups(View(disk)));
  Bytes work = disk;
  ASSERT_TRUE(ApplyFixups(work));
  EXPECT_EQ(work, plain);
  UndoFixups(work);
  EXPECT_EQ(work, disk);

  // A record with 4096 bytes covers eight sectors.
  const Bytes big = SampleRecord(4096);
  Bytes bigWork = big;
  EXPECT_TRUE(ApplyFixups(bigWork));
  UndoFixups(bigWork);
  EXPECT_EQ(bigWork, big);
}

TEST(NtfsRecordTest, RecordSizeFromItsHeader) {
  // As the record builder (and mkfs.ntfs) writes them: bytes allocated at
  // 0x1C and one update-sequence entry per 512 bytes.
  for (const std::size_t size : {1024u, 2048u, 4096u}) EXPECT_EQ(FileRecordBytesOf(View(SampleRecord(size))), size);
  struct Case {
    std::uint32_t allocated;
    std::uint16_t usaCount;
    std::size_t expected;
  };
  const Case cases[] = {
      {4096, 9, 4096},  {2048, 5, 2048}, {1024, 3, 1024}, {4096, 3, 1024},  // the sequence covers only 1024 bytes
      {8192, 17, 1024},                                                     // larger than any record
      {3072, 7, 1024},                                                      // not a record size
      {0, 0, 1024},
  };
  for (const Case& c : cases) {
    Bytes record = SampleRecord(4096);
    PutLe(record, 0x1C, c.allocated, 4);
    PutLe(record, 6, c.usaCount, 2);
    EXPECT_EQ(FileRecordBytesOf(View(record)), c.expected) << c.allocated << " " << c.usaCount;
  }
  EXPECT_EQ(FileRecordBytesOf(ByteView()), 1024U);
}

TEST(NtfsRecordTest, BadFixupFailsAndLeavesTheBufferAlone) {
  Bytes disk = SampleRecord();
  disk[1022] ^= 0x01;  // the second sector no longer ends with the sequence number
  const Bytes before = disk;
  EXPECT_FALSE(VerifyFixups(View(disk)));
  EXPECT_FALSE(IsFileRecord(View(disk)));
  EXPECT_EQ(disk, before);
  Bytes work = disk;
  EXPECT_FALSE(ApplyFixups(work));
  EXPECT_EQ(work, before);
  EXPECT_FALSE(FileRecordView(View(disk)).IsValid());
  EXPECT_EQ(disk, before);
}

TEST(NtfsRecordTest, HeaderTable) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"valid", [](Bytes&) {}, true},
      {"magic", [](Bytes& b) { b[0] = 'B'; }, false},
      {"BAAD record", [](Bytes& b) { std::memcpy(b.data(), "BAAD", 4); }, false},
      {"array count 0", [](Bytes& b) { PutLe(b, 6, 0, 2); }, false},
      {"array count 17", [](Bytes& b) { PutLe(b, 6, 17, 2); }, false},
      {"array offset 40", [](Bytes& b) { PutLe(b, 4, 40, 2); }, false},
      {"array offset 258", [](Bytes& b) { PutLe(b, 4, 258, 2); }, false},
      {"cut to one sector", [](Bytes& b) { b.resize(512); }, false},
      {"cut to 40 bytes", [](Bytes& b) { b.resize(40); }, false},
      {"empty", [](Bytes& b) { b.clear(); }, false},
  };
  for (const Case& c : cases) {
    Bytes b = SampleRecord();
    c.change(b);
    const Bytes before = b;
    EXPECT_EQ(IsFileRecord(View(b)), c.valid) << c.what;
    EXPECT_EQ(FileRecordView(View(b)).IsValid(), c.valid) << c.what;
    EXPECT_EQ(b, before) << c.what;
  }
}

TEST(NtfsRecordTest, ViewAppliesFixupsOnItsOwnCopy) {
  // Put a value across the end of the first sector, where the sequence
  // number sits on disk.
  Bytes value(600, 0);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Bytes disk = RecordBuilder().Directory(true).InUse(false).SI(0x20).FN(5, u"v").Add(
      AttributeBuilder::Resident(0x80, value)).Build();
  const FileRecordView view(View(disk));
  ASSERT_TRUE(view.IsValid());
  EXPECT_FALSE(view.InUse());
  EXPECT_TRUE(view.IsDirectory());
  EXPECT_FALSE(view.IsExtension());
  EXPECT_EQ(view.RecordNumber(), 0);
  const auto data = FindAttribute(view.Bytes(), 0x80, 0);
  ASSERT_TRUE(data);
  const ByteView v = ResidentValue(data->bytes);
  ASSERT_EQ(v.size(), value.size());
  EXPECT_TRUE(std::equal(value.begin(), value.end(), v.data()));
  EXPECT_NE(disk, RecordBuilder().Directory(true).InUse(false).SI(0x20).FN(5, u"v").Add(
                      AttributeBuilder::Resident(0x80, value)).BuildPlain());

  const FileRecordView extension(View(RecordBuilder().Base(77).Number(78).SI(0).Build()));
  EXPECT_TRUE(extension.IsExtension());
  EXPECT_EQ(extension.BaseRecordNumber(), 77);
  EXPECT_EQ(extension.RecordNumber(), 78);
}

// Attribute walks with bad lengths and values: which records still count.
TEST(NtfsRecordTest, AttributeWalkTable) {
  struct Case {
    const char* what;
    std::function<Bytes()> record;
    bool valid;
  };
  const Bytes runs{0x11, 0x04, 0x40, 0x00};
  const std::vector<Case> cases = {
      {"plain", [] { return SampleRecord(); }, true},
      {"attribute length past the record",
       [] {
         Bytes a = AttributeBuilder::Resident(0x80, Bytes(16, 1));
         PutLe(a, 4, 2000, 4);
         return RecordBuilder().SI(0).Add(a).Build();
       },
       false},
      {"zero length ends the walk",
       [] {
         Bytes a = AttributeBuilder::Resident(0x80, Bytes(16, 1));
         PutLe(a, 4, 0, 4);
         return RecordBuilder().SI(0).Add(a).Build();
       },
       true},
      {"resident value past its attribute",
       [] {
         Bytes a = AttributeBuilder::Resident(0x80, Bytes(16, 1));
         PutLe(a, 0x10, 17, 4);
         return RecordBuilder().SI(0).Add(a).Build();
       },
       false},
      {"resident value offset past its attribute",
       [] {
         Bytes a = AttributeBuilder::Resident(0x80, Bytes(16, 1));
         PutLe(a, 0x14, 0x100, 2);
         return RecordBuilder().SI(0).Add(a).Build();
       },
       false},
      {"run offset past its attribute",
       [&] {
         Bytes a = AttributeBuilder::NonResident(0x80, runs, 0, 3, 10000);
         PutLe(a, 0x20, 0x200, 2);
         return RecordBuilder().SI(0).Add(a).Build();
       },
       false},
      {"non-resident header cut short",
       [] {
         Bytes a = AttributeBuilder::Resident(0x80, Bytes(8, 0));
         a[8] = 1;
         return RecordBuilder().SI(0).Add(a).Build();
       },
       false},
      {"$DATA with a 5-byte run offset",
       [] { return RecordBuilder().SI(0).Add(AttributeBuilder::NonResident(0x80, {0x51, 1, 1, 2, 3, 4, 5, 0}, 0, 0, 1)).Build(); },
       false},
      {"$DATA runs without terminator",
       [] { return RecordBuilder().SI(0).Add(AttributeBuilder::NonResident(0x80, {0x11, 4, 0x40, 0x11, 2, 0x10, 0x11, 1}, 0, 6, 1)).Build(); },
       false},
      {"bad runs of another attribute are not checked",
       [] { return RecordBuilder().SI(0).Add(AttributeBuilder::NonResident(0xA0, {0x51, 1, 1, 2, 3, 4, 5, 0}, 0, 0, 1)).Build(); },
       true},
      {"name with '?'", [] { return RecordBuilder().SI(0).FN(5, u"what?.txt").Build(); }, false},
      {"name with '\\'", [] { return RecordBuilder().SI(0).FN(5, u"a\\b").Build(); }, false},
      {"name with ':'", [] { return RecordBuilder().SI(0).FN(5, u"a:b").Build(); }, false},
      {"name running past its attribute",
       [] {
         Bytes a = AttributeBuilder::FileName(5, u"abc");
         a[0x18 + 0x40] = 60;
         return RecordBuilder().SI(0).Add(a).Build();
       },
       false},
      {"non-resident name", [&] { return RecordBuilder().SI(0).Add(AttributeBuilder::NonResident(0x30, runs, 0, 3, 10)).Build(); },
       false},
      {"attribute near the end without end marker",
       [] {
         // An attribute reaching to 10 bytes before the end, then no end
         // marker: the walk meets an attribute header that cannot fit.
         Bytes r = RecordBuilder().BuildPlain();
         const std::size_t first = *ByteView(r.data(), r.size()).le16(0x14);
         PutLe(r, first, 0x40, 4);
         PutLe(r, first + 4, 1014 - first, 4);
         PutLe(r, first + 0x14, 0x18, 2);
         PutLe(r, 1014, 0x40, 4);
         PutLe(r, 1018, 0x40, 4);
         return RecordBuilder::ToDisk(r);
       },
       false},
      {"the same record with an end marker",
       [] {
         Bytes r = RecordBuilder().BuildPlain();
         const std::size_t first = *ByteView(r.data(), r.size()).le16(0x14);
         PutLe(r, first, 0x40, 4);
         PutLe(r, first + 4, 1014 - first, 4);
         PutLe(r, first + 0x14, 0x18, 2);
         PutLe(r, 1014, 0xFFFFFFFF, 4);
         return RecordBuilder::ToDisk(r);
       },
       true},
  };
  for (const Case& c : cases) {
    const Bytes r = c.record();
    EXPECT_EQ(IsFileRecord(View(r)), c.valid) << c.what;
  }
}

TEST(NtfsRecordTest, FindAttributeCountsInstancesOfOneType) {
  const FileRecordView view(View(RecordBuilder()
                                     .SI(0x06)
                                     .FN(5, u"LONGNA~1.TXT", 2)
                                     .FN(5, u"long name.txt", 1)
                                     .Add(AttributeBuilder::Resident(0x80, Bytes{1, 2, 3}, u"alt"))
                                     .Add(AttributeBuilder::Resident(0x80, Bytes{4, 5}))
                                     .Build()));
  ASSERT_TRUE(view.IsValid());
  EXPECT_EQ(FindFileName(view.Bytes(), 0)->name, u"LONGNA~1.TXT");
  EXPECT_EQ(FindFileName(view.Bytes(), 1)->name, u"long name.txt");
  EXPECT_FALSE(FindFileName(view.Bytes(), 2));
  const auto second = FindAttribute(view.Bytes(), 0x80, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(ResidentValue(second->bytes).size(), 2U);
  EXPECT_EQ(AttributeNameLength(FindAttribute(view.Bytes(), 0x80, 0)->bytes), 3);
  EXPECT_FALSE(FindAttribute(view.Bytes(), 0x80, 2));
  EXPECT_FALSE(FindAttribute(view.Bytes(), 0xA0, 0));
  // The offset points at the attribute inside the record.
  EXPECT_EQ(AttributeType(view.Bytes().From(second->offset)), 0x80U);
}

TEST(NtfsRecordTest, SystemFilesByName) {
  const Bytes mft = RecordBuilder().SI(0x06).FN(5, u"$MFT", 3).Build();
  const Bytes plainMft = RecordBuilder().SI(0x20).FN(5, u"$MFT", 3).Build();
  const Bytes user = RecordBuilder().SI(0x06).FN(5, u"$MFTx", 3).Build();
  const Bytes usn = RecordBuilder().SI(0x26).FN(11, u"$UsnJrnl", 3).Build();
  const Bytes extension = RecordBuilder().Base(0).SI(0x06).FN(5, u"$MFT", 3).Build();
  auto view = [](const Bytes& b) { return FileRecordView(View(b)); };
  EXPECT_TRUE(IsSystemFile(view(mft).Bytes(), u"$MFT"));
  EXPECT_FALSE(IsSystemFile(view(mft).Bytes(), u"$MFTMirr"));
  EXPECT_FALSE(IsSystemFile(view(plainMft).Bytes(), u"$MFT"));  // hidden and system are needed
  EXPECT_EQ(GetSystemFileNumber(view(mft).Bytes()), 0);
  EXPECT_EQ(GetSystemFileNumber(view(plainMft).Bytes()), 0);  // the number goes by name only
  EXPECT_EQ(GetSystemFileNumber(view(user).Bytes()), -1);
  EXPECT_EQ(GetSystemFileNumber(view(usn).Bytes()), -2);
  EXPECT_EQ(GetSystemFileNumber(ByteView()), -1);
  EXPECT_TRUE(IsHiddenSystemFile(view(usn).Bytes()));
  EXPECT_FALSE(IsHiddenSystemFile(view(plainMft).Bytes()));
  EXPECT_FALSE(IsHiddenSystemFile(view(user).Bytes()));
}

TEST(NtfsRecordTest, VolumeLabel) {
  std::u16string label;
  auto volume = [](std::uint32_t si, std::u16string_view name, std::u16string_view text) {
    Bytes value;
    for (char16_t c : text) {
      value.push_back(static_cast<std::uint8_t>(c));
      value.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return RecordBuilder().SI(si).FN(5, name, 3).Add(AttributeBuilder::Resident(0x60, value)).Build();
  };
  EXPECT_TRUE(ExtractVolumeLabel(View(volume(0x06, u"$Volume", u"Ferien 2024")), label));
  EXPECT_EQ(label, u"Ferien 2024");
  EXPECT_TRUE(ExtractVolumeLabel(View(volume(0x06, u"$Volume", u"Ferien 2024")), label, 4));
  EXPECT_EQ(label, u"Feri");
  EXPECT_TRUE(ExtractVolumeLabel(View(volume(0x06, u"$Volume", u"")), label));
  EXPECT_EQ(label, u"");
  EXPECT_FALSE(ExtractVolumeLabel(View(volume(0x06, u"$Volumes", u"x")), label));
  EXPECT_FALSE(ExtractVolumeLabel(View(volume(0x20, u"$Volume", u"x")), label));
  Bytes broken = volume(0x06, u"$Volume", u"x");
  broken[510] ^= 0xFF;
  EXPECT_FALSE(ExtractVolumeLabel(View(broken), label));
  EXPECT_TRUE(label.empty());
}

// ---- data runs ----

TEST(NtfsRunListTest, DecodeTable) {
  struct Case {
    const char* what;
    Bytes runs;
    std::int64_t firstVcn;
    bool valid;          // ValidateDataRuns
    bool decodes;        // DecodeDataRuns
    std::vector<NtfsRun> expected;
  };
  const std::vector<Case> cases = {
      {"one run", {0x11, 0x10, 0x20, 0x00}, 0, true, true, {{0x20, 0, 0x10}}},
      {"terminator only", {0x00}, 0, true, true, {}},
      {"empty view", {}, 0, false, false, {}},
      {"second run goes backwards", {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00}, 0, true, true,
       {{0x40, 0, 4}, {0x30, 4, 2}}},
      {"sparse run keeps the running lcn", {0x11, 0x04, 0x40, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00}, 0, true, true,
       {{0x40, 0, 4}, {-1, 4, 8}, {0x50, 12, 2}}},
      {"wide fields", {0x34, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00}, 0, true, true, {{0x1000, 0, 0x10000}}},
      {"offset with the top bit set is negative", {0x12, 0x00, 0x01, 0x40, 0x21, 0x10, 0x00, 0xFF, 0x00}, 0, true, false,
       {}},
      {"extent shifted by its first VCN", {0x11, 0x04, 0x40, 0x00}, 100, true, true, {{0x40, 100, 4}}},
      {"5-byte offset (0x51)", {0x51, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00}, 0, false, false, {}},
      {"5-byte length", {0x15, 0x01, 0x01, 0x02, 0x03, 0x04, 0x00}, 0, false, false, {}},
      {"header with the high bit", {0x91, 0x01, 0x01, 0x00}, 0, false, false, {}},
      {"no length field", {0x10, 0x01, 0x00}, 0, false, false, {}},
      {"fields run to the end", {0x11, 0x04, 0x40}, 0, false, false, {}},
      {"no terminator", {0x11, 0x04, 0x40, 0x11, 0x01, 0x01}, 0, false, false, {}},
      {"first run before cluster 0", {0x11, 0x04, 0xF0, 0x00}, 0, true, false, {}},
      {"negative first VCN", {0x11, 0x04, 0x40, 0x00}, -1, true, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateDataRuns(View(c.runs)), c.valid) << c.what;
    NtfsRunList list;
    list.Add({7, 0, 1});  // decoding appends, and leaves the list alone on failure
    EXPECT_EQ(DecodeDataRuns(View(c.runs), c.firstVcn, list), c.decodes) << c.what;
    std::vector<NtfsRun> expected{{7, 0, 1}};
    if (c.decodes) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(list.Runs(), expected) << c.what;
  }
}

TEST(NtfsRunListTest, LookupsAndSorting) {
  NtfsRunList list;
  list.Add({500, 10, 5});
  list.Add({100, 0, 4});
  list.Add({-1, 4, 6});
  EXPECT_EQ(list.TotalClusters(), 15);
  EXPECT_EQ(list.VcnToLcn(0), 100);
  EXPECT_EQ(list.VcnToLcn(3), 103);
  EXPECT_EQ(list.VcnToLcn(5), -1);  // sparse
  EXPECT_EQ(list.VcnToLcn(14), 504);
  EXPECT_EQ(list.VcnToLcn(15), -1);
  EXPECT_EQ(list.VcnToLcn(-3), -1);
  EXPECT_EQ(list.LcnToVcn(502), 12);
  EXPECT_EQ(list.LcnToVcn(104), -1);
  EXPECT_EQ(list.LcnToVcn(-1), -1);
  list.SortByVcn();
  EXPECT_EQ(list.Runs(), (std::vector<NtfsRun>{{100, 0, 4}, {-1, 4, 6}, {500, 10, 5}}));
  NtfsRunList other = list;
  EXPECT_EQ(other, list);
  other.Add({1, 15, 1});
  EXPECT_FALSE(other == list);

  NtfsRunList huge;
  huge.Add({0, 0, INT64_MAX});
  huge.Add({0, 0, 5});
  EXPECT_EQ(huge.TotalClusters(), INT64_MAX);
}

TEST(NtfsRunListTest, CollectDataRunsAndClusterSize) {
  // Two extents, a named stream between them, and a compressed extent whose
  // runs are shorter than its VCN range.
  const Bytes record = RecordBuilder()
                           .SI(0x06)
                           .FN(5, u"$MFT", 3)
                           .Add(AttributeBuilder::NonResident(0x80, {0x11, 0x10, 0x40, 0x00}, 0, 15, 60000))
                           .Add(AttributeBuilder::NonResident(0x80, {0x11, 0x01, 0x10, 0x00}, 0, 0, 9, 0, u"ads"))
                           .Add(AttributeBuilder::NonResident(0x80, {0x11, 0x04, 0x60, 0x00}, 16, 19, 60000))
                           .BuildPlain();
  NtfsRunList runs;
  const auto got = CollectDataRuns(View(record), runs, true);
  EXPECT_TRUE(got.any);
  EXPECT_EQ(got.dataSize, 60000);
  EXPECT_EQ(runs.Runs(), (std::vector<NtfsRun>{{0x40, 0, 16}, {0x60, 16, 4}}));
  // 60000 bytes over 20 clusters: 3000 bytes a cluster, so 8 sectors.
  EXPECT_EQ(DeriveSectorsPerCluster(View(record)), 8);

  const Bytes mismatch = RecordBuilder()
                             .Add(AttributeBuilder::NonResident(0x80, {0x11, 0x10, 0x40, 0x00}, 0, 20, 65536))
                             .BuildPlain();
  NtfsRunList checked;
  EXPECT_FALSE(CollectDataRuns(View(mismatch), checked, true).any);
  NtfsRunList unchecked;
  EXPECT_TRUE(CollectDataRuns(View(mismatch), unchecked, false).any);
  EXPECT_EQ(DeriveSectorsPerCluster(View(mismatch)), 0);

  const Bytes compressed = RecordBuilder()
                               .Add(AttributeBuilder::NonResident(0x80, {0x11, 0x04, 0x40, 0x00}, 0, 15, 65536, 0x0001))
                               .BuildPlain();
  NtfsRunList c;
  EXPECT_TRUE(CollectDataRuns(View(compressed), c, true).any);

  struct SizeCase {
    std::int64_t dataSize;
    std::uint8_t clusters;
    int spc;
  };
  for (const SizeCase& s : {SizeCase{65536, 128, 1}, SizeCase{65536, 16, 8}, SizeCase{65536, 1, 128},
                            SizeCase{131072, 1, 0}, SizeCase{0, 16, 0}, SizeCase{1, 1, 1}}) {
    const Bytes r = RecordBuilder()
                        .Add(AttributeBuilder::NonResident(0x80, {0x11, s.clusters, 0x40, 0x00}, 0, s.clusters - 1,
                                                           s.dataSize))
                        .BuildPlain();
    EXPECT_EQ(DeriveSectorsPerCluster(View(r)), s.spc) << s.dataSize << " over " << int{s.clusters};
  }
  EXPECT_EQ(DeriveSectorsPerCluster(View(RecordBuilder().SI(0).BuildPlain())), 0);
}

}  // namespace
}  // namespace tarnwick
