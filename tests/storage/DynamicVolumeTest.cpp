// The five dynamic-volume devices on in-memory disks whose every sector can
// be told apart: the mapping of logical sectors, the pieces across member,
// stripe and row boundaries, and what each kind does with unreadable or
// missing members.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "storage/DynamicVolume.h"
#include "support/MemoryDev.h"

namespace tarnwick {
namespace {

using test::MemoryDev;

constexpr std::uint64_t kDiskSectors = 2048;

// Disk d: sector s starts with "d<d>s<s>" and goes on with bytes that depend
// on d, s and the position, so XORs of sectors are never trivially zero.
std::unique_ptr<MemoryDev> LabelledDisk(int d) {
  auto disk = std::make_unique<MemoryDev>(kDiskSectors);
  for (std::uint64_t s = 0; s < kDiskSectors; ++s) {
    std::uint8_t* p = disk->Sector(s);
    for (std::size_t i = 0; i < kSectorSize; ++i) p[i] = static_cast<std::uint8_t>(d * 131 + s * 7 + i * 13 + 1);
    const std::string label = "d" + std::to_string(d) + "s" + std::to_string(s) + ";";
    std::memcpy(p, label.data(), label.size());
  }
  return disk;
}

std::string SectorOf(MemoryDev& disk, std::uint64_t s) {
  return std::string(reinterpret_cast<const char*>(disk.Sector(s)), kSectorSize);
}

std::string Zeros(std::size_t sectors = 1) { return std::string(sectors * kSectorSize, '\0'); }

std::string Xor(const std::string& a, const std::string& b) {
  std::string r = a;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(r[i] ^ b[i]);
  return r;
}

// A disk whose failed reads leave garbage in the buffer, as real devices may.
class ScribblingDev : public IStorageDev {
 public:
  explicit ScribblingDev(MemoryDev& inner) : inner_(inner) {}
  bool ReadSectors(void* buffer, std::uint64_t first, std::uint64_t count) override {
    if (inner_.ReadSectors(buffer, first, count)) return true;
    std::memset(buffer, 0xEE, count * kSectorSize);
    return false;
  }
  std::uint64_t GetSectorCount() override { return inner_.GetSectorCount(); }
  int GetDeviceKind() const override { return kDevKindDisk; }

 private:
  MemoryDev& inner_;
};

DynamicVolumeInfo Info(std::uint64_t size, std::uint32_t id = 1) {
  DynamicVolumeInfo info;
  info.id = id;
  info.sectorCount = size;
  info.description = MakeVolumeDescription("Volume1", "Machine-Dg0");
  return info;
}

Member At(IStorageDev* disk, std::uint64_t firstSector, std::uint64_t offset, std::uint64_t count,
          std::uint32_t column = 0) {
  Member m;
  m.disk = disk;
  m.firstSector = firstSector;
  m.offset = offset;
  m.sectorCount = count;
  m.column = column;
  return m;
}

// Reads count sectors at first; the whole buffer as text ("" when the read failed).
std::string Read(IStorageDev& dev, std::uint64_t first, std::uint64_t count, bool* ok = nullptr) {
  std::string buffer(count * kSectorSize, '\x5A');
  const bool r = dev.ReadSectors(buffer.data(), first, count);
  if (ok) *ok = r;
  return r ? buffer : std::string();
}

std::string Slice(const std::string& sectors, std::uint64_t index) {
  return sectors.substr(index * kSectorSize, kSectorSize);
}

// Long reads (whole volume, odd-sized chunks) give the same sectors as
// single-sector reads: the pieces are cut right at every boundary.
void ExpectPiecesAgreeWithSingleSectors(IStorageDev& dev) {
  const std::uint64_t size = dev.GetSectorCount();
  const std::string whole = Read(dev, 0, size);
  ASSERT_EQ(whole.size(), size * kSectorSize);
  for (std::uint64_t chunk : {37u, 128u, 129u}) {
    for (std::uint64_t first = 0; first < size; first += chunk) {
      const std::uint64_t n = std::min(chunk, size - first);
      ASSERT_EQ(Read(dev, first, n), whole.substr(first * kSectorSize, n * kSectorSize)) << first;
    }
  }
  for (std::uint64_t s = 0; s < size; s += 7) ASSERT_EQ(Read(dev, s, 1), Slice(whole, s)) << s;
}

TEST(DynamicVolume, KindNames) {
  const std::pair<int, const char*> cases[] = {{kVolumeSimple, "SIMPLE"},   {kVolumeMirror, "MIRROR"},
                                               {kVolumeSpanned, "SPANNED"}, {kVolumeStriped, "STRIPPED"},
                                               {kVolumeRaid5, "RAID5"},     {5, "UNKNOWN"},
                                               {-1, "UNKNOWN"}};
  for (const auto& [kind, name] : cases) EXPECT_STREQ(GetVolumeKindName(kind), name) << kind;
}

struct Mapping {
  std::uint64_t logical;
  int disk;
  std::uint64_t sector;
};

// Three columns of 512 sectors, stripe 128, at sectors 100, 200, 300 of
// their disks.
TEST(DynamicVolume, StripedMapsSectorsToColumnRowAndOffset) {
  auto d0 = LabelledDisk(0), d1 = LabelledDisk(1), d2 = LabelledDisk(2);
  MemoryDev* disks[] = {d0.get(), d1.get(), d2.get()};
  auto dev = CStripedVolumeDevice::Create(
      Info(1536), {At(d0.get(), 100, 0, 512, 0), At(d1.get(), 200, 0, 512, 1), At(d2.get(), 300, 0, 512, 2)}, 128, 3);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->GetDeviceKind(), kDevKindDynamic);
  EXPECT_STREQ(dev->GetVolumeKindName(), "STRIPPED");
  const Mapping cases[] = {
      {0, 0, 100},          {127, 0, 227},  {128, 1, 200},
      {300, 2, 300 + 44},   // column 2 (300 / 128 = 2), row 0, sector 44
      {384, 0, 100 + 128},  // row 1 starts again on column 0
      {1535, 2, 300 + 511},
  };
  for (const Mapping& m : cases) EXPECT_EQ(Read(*dev, m.logical, 1), SectorOf(*disks[m.disk], m.sector)) << m.logical;
  ExpectPiecesAgreeWithSingleSectors(*dev);
}

// A column made of two extents: the piece stops at the first extent's end.
TEST(DynamicVolume, StripedColumnOfTwoExtents) {
  auto d0 = LabelledDisk(0), d1 = LabelledDisk(1);
  auto dev = CStripedVolumeDevice::Create(
      Info(512), {At(d0.get(), 0, 0, 200, 0), At(d0.get(), 1000, 200, 56, 0), At(d1.get(), 0, 0, 256, 1)}, 16, 2);
  ASSERT_TRUE(dev);
  // Logical 391: column 0, row 12, column sector 192 + 7 = 199, the first
  // extent's last; 392: column sector 200, the second extent's first; 416:
  // row 13, column sector 208.
  EXPECT_EQ(Read(*dev, 391, 1), SectorOf(*d0, 199));
  EXPECT_EQ(Read(*dev, 392, 1), SectorOf(*d0, 1000));
  EXPECT_EQ(Read(*dev, 416, 1), SectorOf(*d0, 1008));
  EXPECT_EQ(Read(*dev, 390, 4), SectorOf(*d0, 198) + SectorOf(*d0, 199) + SectorOf(*d0, 1000) + SectorOf(*d0, 1001));
  ExpectPiecesAgreeWithSingleSectors(*dev);
}

// Three columns of 512 sectors, stripe 128: rows of two data pieces, the
// parity on column 2, 1, 0, 2, ... and the data following it cyclically.
TEST(DynamicVolume, Raid5RowsRotateTheParityLeftSymmetrically) {
  auto d0 = LabelledDisk(0), d1 = LabelledDisk(1), d2 = LabelledDisk(2);
  MemoryDev* disks[] = {d0.get(), d1.get(), d2.get()};
  auto dev = CRaid5VolumeDevice::Create(
      Info(1024), {At(d0.get(), 10, 0, 512, 0), At(d1.get(), 20, 0, 512, 1), At(d2.get(), 30, 0, 512, 2)}, 128, 3);
  ASSERT_TRUE(dev);
  EXPECT_STREQ(dev->GetVolumeKindName(), "RAID5");
  const Mapping cases[] = {
      {0, 0, 10},          {128, 1, 20},               // row 0: parity 2, data 0 then 1
      {256, 2, 30 + 128},  {384, 0, 10 + 128},         // row 1: parity 1, data 2 then 0
      {300, 2, 30 + 172},                              // row 1, first piece, 44 in
      {512, 1, 20 + 256},  {640, 2, 30 + 256},         // row 2: parity 0, data 1 then 2
      {768, 0, 10 + 384},  {1023, 1, 20 + 511},        // row 3: parity 2 again
  };
  for (const Mapping& m : cases) EXPECT_EQ(Read(*dev, m.logical, 1), SectorOf(*disks[m.disk], m.sector)) << m.logical;
  ExpectPiecesAgreeWithSingleSectors(*dev);
}

// A data piece on a missing or unreadable column is the XOR of the other two
// columns over the same range; a second bad piece in the row fails the read.
TEST(DynamicVolume, Raid5RebuildsAMissingOrUnreadablePieceByXor) {
  auto d0 = LabelledDisk(0), d1 = LabelledDisk(1), d2 = LabelledDisk(2);
  auto members = [&](IStorageDev* first) {
    return std::vector<Member>{At(first, 10, 0, 512, 0), At(d1.get(), 20, 0, 512, 1), At(d2.get(), 30, 0, 512, 2)};
  };
  auto rebuilt = [&](std::uint64_t columnSector) {
    return Xor(SectorOf(*d1, 20 + columnSector), SectorOf(*d2, 30 + columnSector));
  };

  auto missing = CRaid5VolumeDevice::Create(Info(1024), members(nullptr), 128, 3);
  ASSERT_TRUE(missing);
  const std::string row0 = Read(*missing, 0, 256);  // column 0 piece, then column 1 piece
  ASSERT_FALSE(row0.empty());
  for (std::uint64_t s = 0; s < 128; ++s) ASSERT_EQ(Slice(row0, s), rebuilt(s)) << s;
  for (std::uint64_t s = 128; s < 256; ++s) ASSERT_EQ(Slice(row0, s), SectorOf(*d1, 20 + s - 128)) << s;
  EXPECT_EQ(Read(*missing, 384 + 5, 1), rebuilt(128 + 5));  // row 1's column-0 piece

  d0->FailSector(10 + 7);
  auto failing = CRaid5VolumeDevice::Create(Info(1024), members(d0.get()), 128, 3);
  ASSERT_TRUE(failing);
  const std::string piece = Read(*failing, 0, 16);
  ASSERT_FALSE(piece.empty());
  for (std::uint64_t s = 0; s < 16; ++s) EXPECT_EQ(Slice(piece, s), rebuilt(s)) << s;

  // Two bad pieces in one row: the data column and the parity column.
  d2->FailSector(30 + 7);
  bool ok = true;
  Read(*failing, 0, 16, &ok);
  EXPECT_FALSE(ok);
  Read(*missing, 7, 1, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(Read(*missing, 8, 1), rebuilt(8));  // the sector beside it still comes back
}

// Plex 1 on disk A, plex 2 on disk B, with different bytes so the source of
// every sector shows.
TEST(DynamicVolume, MirrorTakesEachChunkFromTheFirstPlexThatReadsIt) {
  auto a = LabelledDisk(1), b = LabelledDisk(2);
  auto mirror = [&](std::vector<Member> plexA) {
    std::vector<std::unique_ptr<CDynamicVolume>> plexes;
    plexes.push_back(CSpannedVolumeDevice::Create(Info(200), std::move(plexA)));
    plexes.push_back(CSpannedVolumeDevice::Create(Info(200), {At(b.get(), 500, 0, 200)}));
    return CMirrorVolumeDevice::Create(Info(200), std::move(plexes));
  };
  auto dev = mirror({At(a.get(), 0, 0, 200)});
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->GetPlexCount(), 2u);
  std::vector<Member> members;
  dev->GetMemberDisks(members);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].disk, a.get());
  EXPECT_EQ(members[1].disk, b.get());

  a->FailSector(5);
  std::string got = Read(*dev, 0, 100);
  ASSERT_FALSE(got.empty());
  for (std::uint64_t s = 0; s < 63; ++s) ASSERT_EQ(Slice(got, s), SectorOf(*b, 500 + s)) << s;  // first chunk
  for (std::uint64_t s = 63; s < 100; ++s) ASSERT_EQ(Slice(got, s), SectorOf(*a, s)) << s;

  // Unreadable in both: that sector is zeros, the rest comes sector by
  // sector from the first plex, and the read succeeds.
  b->FailSector(505);
  got = Read(*dev, 0, 63);
  ASSERT_FALSE(got.empty());
  for (std::uint64_t s = 0; s < 63; ++s) ASSERT_EQ(Slice(got, s), s == 5 ? Zeros() : SectorOf(*a, s)) << s;

  bool ok = true;
  Read(*dev, 200, 1, &ok);
  EXPECT_FALSE(ok);  // the range check still applies
}

// A plex that is missing a disk must not answer with zeros for that part:
// the other plex holds the data.
TEST(DynamicVolume, MirrorReadsAroundAPlexWithAMissingDisk) {
  auto a = LabelledDisk(1), b = LabelledDisk(2);
  std::vector<std::unique_ptr<CDynamicVolume>> plexes;
  plexes.push_back(CSpannedVolumeDevice::Create(Info(200), {At(a.get(), 0, 0, 100), At(nullptr, 0, 100, 100)}));
  plexes.push_back(CSpannedVolumeDevice::Create(Info(200), {At(b.get(), 500, 0, 200)}));
  auto dev = CMirrorVolumeDevice::Create(Info(200), std::move(plexes));
  ASSERT_TRUE(dev);
  const std::string got = Read(*dev, 90, 100);
  ASSERT_FALSE(got.empty());
  for (std::uint64_t s = 0; s < 100; ++s) ASSERT_EQ(Slice(got, s), SectorOf(*b, 500 + 90 + s)) << s;
}

// Two members: [0, 100) at sector 10 of disk 0, [100, 150) at 500 of disk 1.
TEST(DynamicVolume, SpannedWalksTheMembersAndLeavesZerosWhereNothingWasRead) {
  auto d0 = LabelledDisk(0), d1 = LabelledDisk(1);
  auto dev = CSpannedVolumeDevice::Create(Info(150), {At(d0.get(), 10, 0, 100), At(d1.get(), 500, 100, 50)});
  ASSERT_TRUE(dev);

  bool ok = false;
  std::string got = Read(*dev, 146, 10, &ok);  // 4 before the end
  ASSERT_TRUE(ok);
  for (std::uint64_t s = 0; s < 10; ++s) EXPECT_EQ(Slice(got, s), s < 4 ? SectorOf(*d1, 546 + s) : Zeros()) << s;

  got = Read(*dev, 98, 6);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(Slice(got, 0), SectorOf(*d0, 108));
  EXPECT_EQ(Slice(got, 1), SectorOf(*d0, 109));
  for (std::uint64_t s = 2; s < 6; ++s) EXPECT_EQ(Slice(got, s), SectorOf(*d1, 500 + s - 2)) << s;

  // Member reads are not examined; a piece that could not be read is zeros,
  // whatever the failed read left in the buffer.
  d1->FailSector(501);
  ScribblingDev scribbling(*d1);
  auto failing = CSpannedVolumeDevice::Create(Info(150), {At(d0.get(), 10, 0, 100), At(&scribbling, 500, 100, 50)});
  got = Read(*failing, 98, 6);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(Slice(got, 0), SectorOf(*d0, 108));
  EXPECT_EQ(got.substr(2 * kSectorSize), Zeros(4));

  auto missing = CSpannedVolumeDevice::Create(Info(150), {At(d0.get(), 10, 0, 100), At(nullptr, 500, 100, 50)});
  ASSERT_TRUE(missing);
  EXPECT_EQ(Read(*missing, 120, 3), Zeros(3));

  // A hole in the volume (nothing maps 150..199) fails the read.
  auto holed = CSpannedVolumeDevice::Create(Info(200), {At(d0.get(), 10, 0, 100), At(d1.get(), 500, 100, 50)});
  Read(*holed, 140, 20, &ok);
  EXPECT_FALSE(ok);
}

TEST(DynamicVolume, SimpleReportsTheMemberRead) {
  auto d0 = LabelledDisk(0);
  auto dev = CSimpleVolumeDevice::Create(Info(100), {At(d0.get(), 40, 0, 100)});
  ASSERT_TRUE(dev);
  EXPECT_STREQ(dev->GetVolumeKindName(), "SIMPLE");
  const std::string got = Read(*dev, 10, 5);
  ASSERT_FALSE(got.empty());
  for (std::uint64_t s = 0; s < 5; ++s) EXPECT_EQ(Slice(got, s), SectorOf(*d0, 50 + s));

  bool ok = false;
  const std::string tail = Read(*dev, 95, 10, &ok);  // shortened at the end
  ASSERT_TRUE(ok);
  EXPECT_EQ(Slice(tail, 4), SectorOf(*d0, 139));
  EXPECT_EQ(tail.substr(5 * kSectorSize), Zeros(5));

  d0->FailSector(52);
  Read(*dev, 10, 5, &ok);
  EXPECT_FALSE(ok);
}

// Requests that start at or past the end, or whose end or byte length wraps
// 64 bits, fail for every kind without touching memory past the buffer.
TEST(DynamicVolume, OutOfRangeAndWrappingRequestsFail) {
  auto d0 = LabelledDisk(0), d1 = LabelledDisk(1), d2 = LabelledDisk(2);
  std::vector<std::unique_ptr<IDynamicDevice>> devices;
  devices.push_back(CSimpleVolumeDevice::Create(Info(100), {At(d0.get(), 0, 0, 100)}));
  devices.push_back(CSpannedVolumeDevice::Create(Info(100), {At(d0.get(), 0, 0, 100)}));
  devices.push_back(CStripedVolumeDevice::Create(Info(96), {At(d0.get(), 0, 0, 48, 0), At(d1.get(), 0, 0, 48, 1)}, 8));
  devices.push_back(CRaid5VolumeDevice::Create(
      Info(96), {At(d0.get(), 0, 0, 48, 0), At(d1.get(), 0, 0, 48, 1), At(d2.get(), 0, 0, 48, 2)}, 8));
  std::vector<std::unique_ptr<CDynamicVolume>> plexes;
  plexes.push_back(CSpannedVolumeDevice::Create(Info(100), {At(d0.get(), 0, 0, 100)}));
  devices.push_back(CMirrorVolumeDevice::Create(Info(100), std::move(plexes)));

  for (auto& dev : devices) {
    ASSERT_TRUE(dev);
    SCOPED_TRACE(dev->GetVolumeKindName());
    const std::uint64_t size = dev->GetSectorCount();
    std::string buffer(4 * kSectorSize, '\x5A');
    EXPECT_FALSE(dev->ReadSectors(buffer.data(), size, 1));
    EXPECT_FALSE(dev->ReadSectors(buffer.data(), UINT64_MAX - 1, 4));
    EXPECT_TRUE(dev->ReadSectors(buffer.data(), size - 1, 0));
    // Byte lengths that cannot exist are refused before the buffer is touched.
    buffer.assign(4 * kSectorSize, '\x5A');
    EXPECT_FALSE(dev->ReadSectors(buffer.data(), 0, UINT64_MAX));
    EXPECT_FALSE(dev->ReadSectors(buffer.data(), 1, UINT64_MAX / kSectorSize + 1));
    EXPECT_EQ(buffer, std::string(4 * kSectorSize, '\x5A'));
    EXPECT_EQ(dev->GetDriveLetter(), 0);
    EXPECT_EQ(dev->IsReadOnly(), 1);
    EXPECT_EQ(dev->IsAssembled(), 1);
    EXPECT_EQ(dev->GetVolumeName(), "Volume1");
    EXPECT_EQ(dev->GetDiskGroupName(), "Machine-Dg0");
  }
}

TEST(DynamicVolume, FactoriesRefuseVolumesTheyCannotRead) {
  auto d0 = LabelledDisk(0), d1 = LabelledDisk(1);
  IStorageDev* a = d0.get();
  IStorageDev* b = d1.get();
  const std::pair<const char*, std::function<bool()>> cases[] = {
      {"simple without disk", [&] { return CSimpleVolumeDevice::Create(Info(10), {At(nullptr, 0, 0, 10)}) != nullptr; }},
      {"simple with two disks",
       [&] { return CSimpleVolumeDevice::Create(Info(10), {At(a, 0, 0, 5), At(b, 0, 5, 5)}) != nullptr; }},
      {"spanned without disk",
       [&] { return CSpannedVolumeDevice::Create(Info(10), {At(nullptr, 0, 0, 10)}) != nullptr; }},
      {"striped stripe 0",
       [&] { return CStripedVolumeDevice::Create(Info(10), {At(a, 0, 0, 10)}, 0) != nullptr; }},
      {"striped without disk",
       [&] { return CStripedVolumeDevice::Create(Info(10), {At(nullptr, 0, 0, 10)}, 8) != nullptr; }},
      {"striped stripe x columns wraps",
       [&] { return CStripedVolumeDevice::Create(Info(10), {At(a, 0, 0, 10)}, UINT64_MAX / 2, 3) != nullptr; }},
      {"raid5 two columns missing",
       [&] {
         return CRaid5VolumeDevice::Create(Info(10), {At(a, 0, 0, 5, 0), At(nullptr, 0, 0, 5, 1), At(nullptr, 0, 0, 5, 2)},
                                           8) != nullptr;
       }},
      {"raid5 column without member",
       [&] { return CRaid5VolumeDevice::Create(Info(10), {At(a, 0, 0, 5, 0), At(b, 0, 0, 5, 1)}, 8, 4) != nullptr; }},
      {"raid5 one column", [&] { return CRaid5VolumeDevice::Create(Info(10), {At(a, 0, 0, 5, 0)}, 8) != nullptr; }},
      {"mirror without plex", [&] { return CMirrorVolumeDevice::Create(Info(10), {}) != nullptr; }},
  };
  for (const auto& [what, made] : cases) EXPECT_FALSE(made()) << what;
  // One missing column is fine for RAID-5; one plex for a mirror.
  EXPECT_TRUE(CRaid5VolumeDevice::Create(Info(10), {At(a, 0, 0, 5, 0), At(b, 0, 0, 5, 1), At(nullptr, 0, 0, 5, 2)}, 8));
  std::vector<std::unique_ptr<CDynamicVolume>> one;
  one.push_back(nullptr);
  one.push_back(CSpannedVolumeDevice::Create(Info(10), {At(a, 0, 0, 10)}));
  EXPECT_TRUE(CMirrorVolumeDevice::Create(Info(10), std::move(one)));
}

}  // namespace
}  // namespace tarnwick
