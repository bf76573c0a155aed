/*
 * Finds the dynamic disks among the given devices, reads their LDM databases and builds one
 * readable device per volume. A read enters through ReadSectors, which tolerates gaps in some
 * layouts, or through ReadStrict, which does not; both clear the buffer, check the range and hand
 * over to the layout's ReadMapped. That maps volume sectors to member extents, for striped and
 * RAID-5 layouts through ReadColumn. A mirror holds whole volumes as its plexes and reads them
 * strictly. Members point to disks they do not own, so the disks must outlive the volumes.
 */
#include "storage/DynamicVolume.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace tarnwick {

namespace {

// Rebuilding a RAID-5 piece reads the other columns through a buffer of at
// most this many sectors at a time.
constexpr std::uint64_t kRebuildChunkSectors = 128;

void PutText(VolumeDescription& d, std::size_t at, std::size_t size, const std::string& text) {
  // One byte of the field is held back, so a text that is too long is cut and still ends in a
  // zero. That zero comes from the cleared description; nothing is written here after the text.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(d.data() + at, text.data(), n);
}

std::string GetText(const VolumeDescription& d, std::size_t at, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(d.data() + at);
  // The length is bounded by the field, so a field filled to its last byte does not run on into
  // the next one.
  return std::string(p, strnlen(p, size));
}

// A column count of 0 means it has to be derived: the highest column number plus one, so members
// in columns 0, 1 and 2 give 3. Without members the result stays 0, which the Create methods
// refuse.
std::uint64_t ColumnCount(const std::vector<Member>& members, std::uint64_t columns) {
  if (columns != 0) return columns;
  std::uint64_t n = 0;
  for (const Member& m : members) n = std::max<std::uint64_t>(n, std::uint64_t{m.column} + 1);
  return n;
}

bool AnyDisk(const std::vector<Member>& members) {
  return std::any_of(members.begin(), members.end(), [](const Member& m) { return m.disk != nullptr; });
}

// Compares the extents pairwise, so the order of the members counts as well as their values. The
// disk pointers are left out: a volume with an absent disk still matches its database entry.
bool SameMembers(std::uint32_t id, const std::vector<Member>& mine, const LdmVolume& volume) {
  if (volume.id != id) return false;
  const std::vector<LdmMember> theirs = volume.AllMembers();
  if (theirs.size() != mine.size()) return false;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const Member& a = mine[i];
    const LdmMember& b = theirs[i];
    if (a.diskGuid != b.diskGuid || a.partitionStart != b.start || a.offset != b.volumeOffset ||
        a.sectorCount != b.sectorCount || a.column != b.column)
      return false;
  }
  return true;
}

}  // namespace

const char* GetVolumeKindName(int kind) {
  switch (kind) {
    case kVolumeSimple: return "SIMPLE";
    case kVolumeMirror: return "MIRROR";
    case kVolumeSpanned: return "SPANNED";
    case kVolumeStriped: return "STRIPPED";
    case kVolumeRaid5: return "RAID5";
    default: return "UNKNOWN";
  }
}

VolumeDescription MakeVolumeDescription(const std::string& volumeName, const std::string& groupName,
                                        const std::string& groupGuid, const std::string& volumeGuid) {
  // The braces zero the whole description, which PutText relies on for the terminators. Each
  // field's size is the distance to the start of the next one, and the last field runs to the end
  // of the description.
  VolumeDescription d{};
  PutText(d, kDescriptionVolumeName, kDescriptionGroupName - kDescriptionVolumeName, volumeName);
  PutText(d, kDescriptionGroupName, kDescriptionGroupGuid - kDescriptionGroupName, groupName);
  PutText(d, kDescriptionGroupGuid, kDescriptionVolumeGuid - kDescriptionGroupGuid, groupGuid);
  PutText(d, kDescriptionVolumeGuid, kVolumeDescriptionSize - kDescriptionVolumeGuid, volumeGuid);
  return d;
}

// ---------------------------------------------------------------------------
// Common part.

bool CDynamicVolume::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  const std::optional<std::uint64_t> bytes = CheckedMul(count, kSectorSize);
  if (!bytes || (buffer == nullptr && count != 0)) return false;
  // The whole request is cleared before it is shortened, so the part past the end reads as zeros.
  // In a volume of 1000 sectors, a read of 8 at 996 maps 4 sectors and leaves the other 4 zero.
  if (count != 0) std::memset(buffer, 0, *bytes);
  if (firstSector >= info_.sectorCount) return false;
  count = std::min(count, info_.sectorCount - firstSector);
  return ReadMapped(static_cast<std::uint8_t*>(buffer), firstSector, count, false);
}

bool CDynamicVolume::ReadStrict(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  const std::optional<std::uint64_t> bytes = CheckedMul(count, kSectorSize);
  if (!bytes || (buffer == nullptr && count != 0)) return false;
  if (count != 0) std::memset(buffer, 0, *bytes);
  // Unlike ReadSectors, a request that crosses the end fails instead of being shortened: 8 sectors
  // at 996 of 1000 are refused. The check subtracts rather than adds, so a huge count cannot wrap
  // around.
  if (firstSector >= info_.sectorCount || count > info_.sectorCount - firstSector) return false;
  return ReadMapped(static_cast<std::uint8_t*>(buffer), firstSector, count, true);
}

bool CDynamicVolume::MatchesVolume(const LdmVolume& volume) const {
  return SameMembers(info_.id, members_, volume);
}

void CDynamicVolume::GetMemberDisks(std::vector<Member>& list) const {
  list.insert(list.end(), members_.begin(), members_.end());
}

std::string CDynamicVolume::GetVolumeName() const {
  return GetText(info_.description, kDescriptionVolumeName, kDescriptionGroupName - kDescriptionVolumeName);
}

std::string CDynamicVolume::GetDiskGroupName() const {
  return GetText(info_.description, kDescriptionGroupName, kDescriptionGroupGuid - kDescriptionGroupName);
}

// extentSector counts from the start of the member's extent, and firstSector is where that extent
// begins on the disk. The caller must keep the piece inside the extent, as nothing here checks it.
// On a missing disk the buffer is not touched, so it holds zeros only if the caller cleared it.
bool CDynamicVolume::ReadPiece(const Member& m, std::uint64_t extentSector, std::uint64_t count,
                               std::uint8_t* buffer) {
  if (m.disk == nullptr) return false;  // zeros stay
  const std::optional<std::uint64_t> sector = CheckedAdd(m.firstSector, extentSector);
  if (sector && m.disk->ReadSectors(buffer, *sector, count)) return true;
  std::memset(buffer, 0, count * kSectorSize);  // a failed read leaves the buffer undefined
  return false;
}

// Reads a run of one column that may cross several extents; sector and the members' offsets both
// count within the column. With extents of 100 sectors at 0 and 50 at 100, a read of 20 at 90
// becomes two pieces of 10. An unreadable piece is noted and the rest is still read, but a sector
// outside the extents ends the read at once as unmapped.
CDynamicVolume::PieceResult CDynamicVolume::ReadColumn(std::uint32_t column, std::uint64_t sector,
                                                       std::uint64_t count, std::uint8_t* buffer) {
  PieceResult result = PieceResult::kRead;
  while (count > 0) {
    const auto m = std::find_if(members_.begin(), members_.end(), [&](const Member& x) {
      return x.column == column && sector >= x.offset && sector - x.offset < x.sectorCount;
    });
    if (m == members_.end()) return PieceResult::kUnmapped;
    // Cuts the piece at the end of the extent found, so the next round looks up the extent that
    // follows. The piece is never 0, because the search accepted only an extent that holds this
    // sector.
    const std::uint64_t piece = std::min(count, m->sectorCount - (sector - m->offset));
    if (!ReadPiece(*m, sector - m->offset, piece, buffer)) result = PieceResult::kUnreadable;
    sector += piece;
    count -= piece;
    buffer += piece * kSectorSize;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Simple: the single member with a disk; its read's result is the result.

std::unique_ptr<CSimpleVolumeDevice> CSimpleVolumeDevice::Create(const DynamicVolumeInfo& info,
                                                                 std::vector<Member> members) {
  const auto withDisk = std::count_if(members.begin(), members.end(), [](const Member& m) { return m.disk; });
  // With no disk there is nothing to read, and with more than one it would be unclear which member
  // holds the data.
  if (withDisk != 1) return nullptr;
  return std::unique_ptr<CSimpleVolumeDevice>(new CSimpleVolumeDevice(info, std::move(members)));
}

// The strict flag is unused because a failed disk read is reported in both modes; no zeros are
// passed off as data here.
bool CSimpleVolumeDevice::ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count, bool) {
  const auto m = std::find_if(members_.begin(), members_.end(), [](const Member& x) { return x.disk; });
  if (m == members_.end()) return false;
  if (count == 0) return true;
  const std::optional<std::uint64_t> sector = CheckedAdd(m->firstSector, first);
  return sector && m->disk->ReadSectors(buffer, *sector, count);
}

// ---------------------------------------------------------------------------
// Spanned: the members one after the other, by their offsets in the volume.

std::unique_ptr<CSpannedVolumeDevice> CSpannedVolumeDevice::Create(const DynamicVolumeInfo& info,
                                                                   std::vector<Member> members) {
  // One present disk is enough to open the volume. Pieces on absent members then read as zeros
  // through ReadSectors and fail through ReadStrict.
  if (!AnyDisk(members)) return nullptr;
  return std::unique_ptr<CSpannedVolumeDevice>(new CSpannedVolumeDevice(info, std::move(members)));
}

bool CSpannedVolumeDevice::ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count,
                                      bool strict) {
  std::uint64_t current = first;
  const std::uint64_t end = first + count;  // inside the volume: no wrap
  while (current < end) {
    const auto m = std::find_if(members_.begin(), members_.end(), [&](const Member& x) {
      return current >= x.offset && current - x.offset < x.sectorCount;
    });
    if (m == members_.end()) return false;  // a hole in the volume: not mapped
    // The piece ends at the request's end or the member's end, whichever comes first. With members
    // of 100 and 200 sectors, a read of 30 at 90 takes 10 from the first and 20 from the second.
    const std::uint64_t piece = std::min(end - current, m->sectorCount - (current - m->offset));
    const bool read = ReadPiece(*m, current - m->offset, piece, buffer + (current - first) * kSectorSize);
    if (strict && !read) return false;
    current += piece;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Striped: pieces of `stripe` sectors over the columns in turn.

std::unique_ptr<CStripedVolumeDevice> CStripedVolumeDevice::Create(const DynamicVolumeInfo& info,
                                                                   std::vector<Member> members,
                                                                   std::uint64_t stripeSectors,
                                                                   std::uint64_t columns) {
  columns = ColumnCount(members, columns);
  // The product of stripe size and column count is checked once here, because ReadMapped divides
  // by it on each piece and must meet neither a zero nor a wrapped value.
  if (!AnyDisk(members) || stripeSectors == 0 || columns == 0 || !CheckedMul(stripeSectors, columns))
    return nullptr;
  return std::unique_ptr<CStripedVolumeDevice>(
      new CStripedVolumeDevice(info, std::move(members), stripeSectors, columns));
}

bool CStripedVolumeDevice::ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count,
                                      bool strict) {
  const std::uint64_t end = first + count;
  // Each round handles at most the rest of one stripe piece. With a stripe of 128 and 3 columns,
  // sector 500 lies in stripe piece 3, so column 0, row 1, 116 sectors in; it is read at column
  // sector 244, and at most 12 sectors follow before the next column takes over.
  for (std::uint64_t x = first; x < end;) {
    const std::uint64_t column = (x / stripe_) % columns_;
    const std::uint64_t row = x / (stripe_ * columns_);
    const std::uint64_t within = x % stripe_;
    const std::uint64_t piece = std::min(end - x, stripe_ - within);
    if (column > UINT32_MAX) return false;
    // row * stripe + within <= x: no wrap.
    const PieceResult r = ReadColumn(static_cast<std::uint32_t>(column), row * stripe_ + within, piece,
                                     buffer + (x - first) * kSectorSize);
    // An unmapped piece means the extents do not cover the layout, which fails in both modes. An
    // unreadable piece fails only a strict read; otherwise its zeros stand and the read goes on.
    if (r == PieceResult::kUnmapped || (strict && r == PieceResult::kUnreadable)) return false;
    x += piece;
  }
  return true;
}

// ---------------------------------------------------------------------------
// RAID-5: rows of (columns - 1) data pieces and one parity piece, the parity
// rotating left-symmetrically from the last column.

std::unique_ptr<CRaid5VolumeDevice> CRaid5VolumeDevice::Create(const DynamicVolumeInfo& info,
                                                               std::vector<Member> members,
                                                               std::uint64_t stripeSectors, std::uint64_t columns) {
  columns = ColumnCount(members, columns);
  // At least two columns are needed, one of them for parity; with fewer, the data columns per row
  // would be 0 and ReadMapped would divide by it. The upper limit lets column numbers fit in 32
  // bits.
  if (stripeSectors == 0 || columns < 2 || columns > UINT32_MAX || !CheckedMul(stripeSectors, columns))
    return nullptr;
  std::uint64_t missing = 0;
  for (std::uint64_t c = 0; c < columns; ++c) {
    bool any = false;
    bool complete = true;
    for (const Member& m : members)
      if (m.column == c) {
        any = true;
        complete = complete && m.disk != nullptr;
      }
    // A column counts as missing when it has no extent at all or when even one of its extents
    // lacks a disk. Parity can stand in for one column per row, so a second missing column refuses
    // the volume.
    if (!any || !complete) ++missing;
  }
  if (missing > 1) return nullptr;
  return std::unique_ptr<CRaid5VolumeDevice>(new CRaid5VolumeDevice(info, std::move(members), stripeSectors, columns));
}

// The XOR of the other columns, parity included, gives the skipped one. If two data bytes are 5A
// and 3C in hex, their parity is 66, and 66 XOR 3C gives 5A back. One failed column among the
// others ends the rebuild, since a partial XOR is meaningless.
bool CRaid5VolumeDevice::Rebuild(std::uint32_t skip, std::uint64_t sector, std::uint64_t count,
                                 std::uint8_t* buffer) {
  // Must come first: the pieces are XORed into this buffer, and the failed direct read may have
  // left some data in it.
  std::memset(buffer, 0, count * kSectorSize);
  std::vector<std::uint8_t> other(std::min(count, kRebuildChunkSectors) * kSectorSize);
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t n = std::min(count - done, kRebuildChunkSectors);
    std::uint8_t* out = buffer + done * kSectorSize;
    for (std::uint32_t c = 0; c < columns_; ++c) {
      if (c == skip) continue;
      if (ReadColumn(c, sector + done, n, other.data()) != PieceResult::kRead) return false;
      for (std::size_t i = 0; i < n * kSectorSize; ++i) out[i] ^= other[i];
    }
    done += n;
  }
  return true;
}

bool CRaid5VolumeDevice::ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count, bool) {
  const std::uint64_t dataPerRow = (columns_ - 1) * stripe_;  // checked by Create
  const std::uint64_t end = first + count;
  // Example with 4 columns and a stripe of 128, so 384 data sectors per row: sector 900 is in row
  // 2, whose parity is in column 1. It belongs to data piece 1 of that row, and counting starts
  // after the parity column, so it is in column 3, at column sector 2 * 128 + 4 = 260.
  for (std::uint64_t x = first; x < end;) {
    const std::uint64_t row = x / dataPerRow;
    const std::uint64_t parity = columns_ - 1 - (row % columns_);
    const std::uint64_t index = (x / stripe_) % (columns_ - 1);
    const auto column = static_cast<std::uint32_t>((parity + 1 + index) % columns_);
    const std::uint64_t within = x % stripe_;
    const std::uint64_t piece = std::min(end - x, stripe_ - within);
    const std::uint64_t sector = row * stripe_ + within;  // <= x: no wrap
    std::uint8_t* out = buffer + (x - first) * kSectorSize;
    // A piece on a missing disk, unreadable or outside every extent comes
    // from the other columns.
    if (ReadColumn(column, sector, piece, out) != PieceResult::kRead && !Rebuild(column, sector, piece, out))
      return false;
    x += piece;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Mirror: chunks from the first plex that reads them whole, else sector by
// sector; sectors no plex can read stay zero. Always succeeds in range.

std::unique_ptr<CMirrorVolumeDevice> CMirrorVolumeDevice::Create(const DynamicVolumeInfo& info,
                                                                 std::vector<std::unique_ptr<CDynamicVolume>> plexes) {
  // A plex that could not be built arrives as null and is dropped here, so the read loops need no
  // null check. One remaining plex is enough to open the mirror.
  std::erase_if(plexes, [](const std::unique_ptr<CDynamicVolume>& p) { return p == nullptr; });
  if (plexes.empty()) return nullptr;
  return std::unique_ptr<CMirrorVolumeDevice>(new CMirrorVolumeDevice(info, std::move(plexes)));
}

void CMirrorVolumeDevice::GetMemberDisks(std::vector<Member>& list) const {
  // The extents belong to the plexes, so they are gathered from there in plex order, the order in
  // which MatchesVolume compares them.
  for (const auto& plex : plexes_) plex->GetMemberDisks(list);
}

bool CMirrorVolumeDevice::MatchesVolume(const LdmVolume& volume) const {
  std::vector<Member> mine;
  GetMemberDisks(mine);
  return SameMembers(info_.id, mine, volume);
}

bool CMirrorVolumeDevice::ReadMapped(std::uint8_t* buffer, std::uint64_t first, std::uint64_t count,
                                     bool strict) {
  // The plexes are read strictly: a plex that returned zeros for a piece it
  // could not read would hide the copy on the other plex.
  auto fromAnyPlex = [&](std::uint8_t* out, std::uint64_t sector, std::uint64_t n) {
    for (const auto& plex : plexes_)
      if (plex->ReadStrict(out, sector, n)) return true;
    // The last plex tried may have filled part of the buffer before it failed, so it is cleared
    // again.
    std::memset(out, 0, n * kSectorSize);
    return false;
  };
  const std::uint64_t end = first + count;
  // The step is cut to what is left, so chunk lands exactly on end and cannot wrap past it.
  for (std::uint64_t chunk = first; chunk < end; chunk += std::min(kMirrorChunkSectors, end - chunk)) {
    const std::uint64_t n = std::min(kMirrorChunkSectors, end - chunk);
    std::uint8_t* out = buffer + (chunk - first) * kSectorSize;
    if (fromAnyPlex(out, chunk, n)) continue;
    // A whole chunk fails on a plex for a single bad sector. If one plex cannot read sector 5 of a
    // chunk and the other cannot read sector 9, both fail the chunk, yet the single reads recover
    // both sectors.
    for (std::uint64_t s = 0; s < n; ++s)
      if (!fromAnyPlex(out + s * kSectorSize, chunk + s, 1) && strict) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The device list's entry point.

namespace {

// A disk whose LDM database could be read, together with what was read. The device belongs to the
// caller.
struct FoundDisk {
  IStorageDev* device;
  LdmDisk ldm;
};

// Where a disk's extents are found: the device, and the sector from which the database counts
// member starts.
struct DiskPlace {
  IStorageDev* device;
  std::uint64_t dataStart;
};

// Turns the database's extents into members with absolute disk sectors: a start of 2048 on a disk
// whose data begins at 63 becomes 2111. An extent whose disk was not found is kept, so the layout
// can still tell which part is missing; its sector is then based on fallbackDataStart.
std::vector<Member> MembersOf(const LdmComponent& component, const std::map<std::string, DiskPlace>& places,
                              std::uint64_t fallbackDataStart) {
  std::vector<Member> members;
  for (const LdmMember& lm : component.members) {
    Member m;
    std::uint64_t dataStart = fallbackDataStart;
    const auto place = places.find(lm.diskGuid);
    // An empty GUID identifies no disk, so it is not matched even if a disk with an empty GUID is
    // in the map.
    if (place != places.end() && !lm.diskGuid.empty()) {
      m.disk = place->second.device;
      dataStart = place->second.dataStart;
    }
    const std::optional<std::uint64_t> firstSector = CheckedAdd(dataStart, lm.start);
    if (!firstSector) m.disk = nullptr;  // a start that cannot be on any disk
    m.firstSector = firstSector.value_or(0);
    m.offset = lm.volumeOffset;
    m.sectorCount = lm.sectorCount;
    m.column = lm.column;
    m.diskGuid = lm.diskGuid;
    m.partitionStart = lm.start;
    members.push_back(std::move(m));
  }
  return members;
}

std::unique_ptr<CDynamicVolume> MakePlex(const DynamicVolumeInfo& info, const LdmComponent& component,
                                         std::vector<Member> members) {
  // Any component type other than striped is read as extents laid end to end, which also covers a
  // plex with a single extent. The plex takes the mirror's own info, so both check reads against
  // the same sector count.
  if (component.type == ldm::kComponentStriped)
    return CStripedVolumeDevice::Create(info, std::move(members), component.stripeSize, component.columns);
  return CSpannedVolumeDevice::Create(info, std::move(members));
}

std::unique_ptr<IDynamicDevice> MakeVolume(const LdmVolume& volume, const LdmDisk& source,
                                           const std::map<std::string, DiskPlace>& places) {
  if (volume.components.empty()) return nullptr;
  DynamicVolumeInfo info;
  info.id = volume.id;
  info.sectorCount = volume.sectorCount;
  info.description = MakeVolumeDescription(volume.name, source.database.diskGroupName,
                                           source.database.diskGroupGuid, volume.guid);
  info.value = volume.volumeNumber;
  info.partitionType = volume.partitionType;
  const std::uint64_t dataStart = source.header.dataStart;
  const LdmComponent& first = volume.components.front();
  // Only a mirror uses all the components, one plex for each; the other kinds are built from the
  // first. The result is null for an unknown kind or when Create refuses the members.
  switch (volume.kind) {
    case LdmVolumeKind::kSimple:
      return CSimpleVolumeDevice::Create(info, MembersOf(first, places, dataStart));
    case LdmVolumeKind::kSpanned:
      return CSpannedVolumeDevice::Create(info, MembersOf(first, places, dataStart));
    case LdmVolumeKind::kStriped:
      return CStripedVolumeDevice::Create(info, MembersOf(first, places, dataStart), first.stripeSize, first.columns);
    case LdmVolumeKind::kRaid5:
      return CRaid5VolumeDevice::Create(info, MembersOf(first, places, dataStart), first.stripeSize, first.columns);
    case LdmVolumeKind::kMirror: {
      std::vector<std::unique_ptr<CDynamicVolume>> plexes;
      for (const LdmComponent& c : volume.components) plexes.push_back(MakePlex(info, c, MembersOf(c, places, dataStart)));
      return CMirrorVolumeDevice::Create(info, std::move(plexes));
    }
    default: return nullptr;
  }
}

}  // namespace

std::vector<std::unique_ptr<IDynamicDevice>> OpenDynamicVolumes(const std::vector<IStorageDev*>& disks) {
  std::vector<FoundDisk> found;
  for (IStorageDev* disk : disks) {
    if (disk == nullptr) continue;
    disk->GetSectorCount();  // a whole disk reads nothing before its length is known
    if (!IsDynamicDisk(*disk)) continue;
    std::optional<LdmDisk> ldm = ReadLdmDisk(*disk);
    if (ldm) found.push_back({disk, std::move(*ldm)});
  }
  // The group GUID in the disk's own header comes first; the one in the database serves when the
  // header has none.
  auto groupOf = [](const FoundDisk& f) {
    return f.ldm.header.diskGroupGuid.empty() ? f.ldm.database.diskGroupGuid : f.ldm.header.diskGroupGuid;
  };
  std::vector<std::string> groups;
  for (const FoundDisk& f : found)
    if (std::find(groups.begin(), groups.end(), groupOf(f)) == groups.end()) groups.push_back(groupOf(f));

  std::vector<std::unique_ptr<IDynamicDevice>> devices;
  for (const std::string& group : groups) {
    // Every disk of a group holds the whole database; the one most recently
    // committed is read. Each disk is placed by the GUID in its own header.
    const FoundDisk* source = nullptr;
    std::map<std::string, DiskPlace> places;
    for (const FoundDisk& f : found) {
      if (groupOf(f) != group) continue;
      // The comparison is strict, so the first disk wins a tie: with sequences 41, 43 and 43 the
      // second disk is the source. It is never null after the loop, because each group name came
      // from a found disk.
      if (source == nullptr || f.ldm.database.committedSequence > source->ldm.database.committedSequence) source = &f;
      // emplace keeps the existing entry, so if two disks carry the same GUID, the one listed
      // first is used.
      places.emplace(f.ldm.header.diskGuid, DiskPlace{f.device, f.ldm.header.dataStart});
    }
    // A volume that cannot be built is left out of the list, and the others in the group are still
    // opened.
    for (const LdmVolume& volume : source->ldm.database.volumes)
      if (std::unique_ptr<IDynamicDevice> device = MakeVolume(volume, source->ldm, places))
        devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace tarnwick
