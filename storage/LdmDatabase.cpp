/*
 * Finds the LDM metadata that Windows keeps on a dynamic disk and turns it into volumes with their
 * components and members. ReadLdmDisk tries several sectors for a private header; the header leads
 * to a table of contents, the table to the config region, and ParseLdmConfig decodes that region.
 * There VBLK fragments are joined into records, the records are parsed into flat lists, and
 * AssembleVolumes links the lists by id. LDM numbers are big-endian, while the MBR and GPT fields
 * read here are little-endian. Damage narrows the result instead of ending the work: a bad sector
 * or table leads to the next candidate, and a bad record is dropped alone.
 */
#include "storage/LdmDatabase.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <map>
#include <set>

namespace tarnwick {

namespace {

// Text of a fixed-size, NUL-padded field (stops at the first NUL).
std::string FixedText(ByteView view, std::size_t offset, std::size_t length) {
  const ByteView field = view.Sub(offset, length);
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = static_cast<char>(field.data()[i]);
    if (c == '\0') break;
    text.push_back(c);
  }
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads the fields of a record one after the other. A field that does not
// lie wholly inside the record, or a number longer than 8 bytes, turns the
// reader bad; every later read then gives zeros and ok() stays false.
class FieldReader {
 public:
  // The position counts from the start of the joined record, which still carries the VBLK header
  // of its first fragment.
  FieldReader(ByteView record, std::size_t position) : record_(record), position_(position) {}

  bool ok() const { return ok_; }

  std::uint8_t Byte() {
    const std::optional<std::uint8_t> v = record_.u8(position_);
    if (!ok_ || !v) return Fail<std::uint8_t>();
    ++position_;
    return *v;
  }
  std::uint64_t Be64() {
    const std::optional<std::uint64_t> v = record_.be64(position_);
    if (!ok_ || !v) return Fail<std::uint64_t>();
    position_ += 8;
    return *v;
  }
  // The view points into the record and copies nothing, so it must not outlive the record's
  // buffer.
  ByteView Bytes(std::size_t length) {
    if (!ok_ || !record_.Has(position_, length)) return Fail<ByteView>();
    const ByteView v = record_.Sub(position_, length);
    position_ += length;
    return v;
  }
  void Skip(std::size_t length) { Bytes(length); }

  // A length byte, then a big-endian number of that many bytes (0 to 8).
  std::uint64_t Number() {
    // The bytes 02 08 00 give length 2 and the value 0x0800 = 2048; a length byte of 0 gives 0 and
    // leaves the reader good.
    const std::uint8_t length = Byte();
    if (!ok_ || length > 8) return Fail<std::uint64_t>();
    const ByteView bytes = Bytes(length);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) value = (value << 8) | bytes.data()[i];
    return value;
  }
  // A length byte, then that many bytes of text.
  std::string Text() {
    const std::uint8_t length = Byte();
    const ByteView bytes = Bytes(length);
    // Returns early so that no string is built from the pointer of an empty view; this covers both
    // an empty text and a failed read.
    if (bytes.empty()) return {};
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void SkipPrefixed() { Bytes(Byte()); }

 private:
  // Marks the reader bad and gives the zero value of the type asked for. Since ok_ is never set
  // back, a parser can read all its fields in a row and test ok() once at the end.
  template <typename T>
  T Fail() {
    ok_ = false;
    return T{};
  }

  ByteView record_;
  std::size_t position_;
  bool ok_ = true;
};

struct VolumeRecord {
  std::uint64_t id = 0;
  std::string name;
  std::string typeText;
  std::uint64_t size = 0;
  std::uint8_t partitionType = 0;
  std::uint8_t number = 0;
  std::string guid;
  std::string hint;
};

struct ComponentRecord {
  std::uint64_t id = 0;
  std::string name;
  std::uint8_t type = 0;
  std::uint64_t parent = 0;
  std::uint64_t stripe = 0;
  std::uint64_t columns = 0;
};

struct PartitionRecord {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t volumeOffset = 0;
  std::uint64_t size = 0;
  std::uint64_t parent = 0;
  std::uint64_t disk = 0;
  std::uint64_t index = 0;
};

// The records as they were read, linked only by ids: a component's parent is a volume id, a
// partition's parent is a component id, and a partition's disk is a disk record's id.
struct Records {
  std::vector<VolumeRecord> volumes;
  std::vector<ComponentRecord> components;
  std::vector<PartitionRecord> partitions;
  std::vector<LdmDiskRecord> disks;
  std::string groupName;
  std::string groupGuid;
};

// The fields have no fixed offsets, because names and numbers vary in length. Each one must
// therefore be read or skipped in turn, even when its value is not kept.
void ParseVolume(ByteView rec, std::uint8_t flags, Records& out) {
  FieldReader r(rec, ldm::kRecordFields);
  VolumeRecord v;
  v.id = r.Number();
  v.name = r.Text();
  v.typeText = r.Text();
  r.SkipPrefixed();  // a zero byte (newer versions: the drive-letter switch as a field)
  r.Skip(14);        // volume state ("ACTIVE"), NUL padded
  r.Skip(2);         // volume type (3 normal, 4 RAID), a byte that is always 1
  v.number = r.Byte();
  r.Skip(3 + 1);     // zeros, flags
  r.Number();        // number of children (components); counted from their records
  r.Skip(8 + 8);     // log commit id, an id or zeros
  v.size = r.Number();
  r.Skip(4);
  v.partitionType = r.Byte();
  v.guid = GuidText(r.Bytes(16));
  // Everything up to here is required, so a record cut short before this point gives no volume.
  if (!r.ok()) return;
  // Optional fields, in this order when their flags are set; a damaged tail
  // only loses the hint.
  FieldReader tail = r;
  // The unused numbers are still read, since the hint's position depends on their lengths. The
  // tail is a copy of the reader with its own position and state, so a failure here does not reach
  // r.
  if (flags & ldm::kVolumeFlagId1) tail.Number();
  if (flags & ldm::kVolumeFlagId2) tail.Number();
  if (flags & ldm::kVolumeFlagSize) tail.Number();
  if (flags & ldm::kVolumeFlagHint) {
    std::string hint = tail.Text();
    if (tail.ok()) v.hint = std::move(hint);
  }
  out.volumes.push_back(std::move(v));
}

void ParseComponent(ByteView rec, std::uint8_t flags, Records& out) {
  FieldReader r(rec, ldm::kRecordFields);
  ComponentRecord c;
  c.id = r.Number();
  c.name = r.Text();
  r.Text();  // state
  c.type = r.Byte();
  r.Skip(4);
  r.Number();  // number of children (partitions)
  r.Skip(8 + 8);
  c.parent = r.Number();
  r.Skip(1);
  // Without the flag the record ends before these two numbers, and stripe and columns stay 0.
  if (flags & ldm::kComponentFlagStripe) {
    c.stripe = r.Number();
    c.columns = r.Number();
  }
  if (r.ok()) out.components.push_back(std::move(c));
}

void ParsePartition(ByteView rec, std::uint8_t flags, Records& out) {
  FieldReader r(rec, ldm::kRecordFields);
  PartitionRecord p;
  p.id = r.Number();
  p.name = r.Text();
  r.Skip(4 + 8);  // zeros, log commit id
  // The start and the volume offset are plain 8-byte numbers, whereas the size and the ids after
  // them carry a length byte.
  p.start = r.Be64();
  p.volumeOffset = r.Be64();
  p.size = r.Number();
  p.parent = r.Number();
  p.disk = r.Number();
  // The index is the member's column; without the flag it stays 0.
  if (flags & ldm::kPartitionFlagIndex) p.index = r.Number();
  if (r.ok()) out.partitions.push_back(std::move(p));
}

void ParseDisk(ByteView rec, std::uint8_t type, Records& out) {
  FieldReader r(rec, ldm::kRecordFields);
  LdmDiskRecord d;
  d.id = r.Number();
  d.name = r.Text();
  // One record type stores the GUID as text, the other as 16 raw bytes. Both end up as lower-case
  // text, so GUIDs from either form can be compared as strings.
  d.guid = type == ldm::kTypeDisk3 ? Lower(r.Text()) : GuidText(r.Bytes(16));
  if (r.ok()) out.disks.push_back(std::move(d));
}

void ParseDiskGroup(ByteView rec, std::uint8_t type, Records& out) {
  FieldReader r(rec, ldm::kRecordFields);
  r.Number();
  std::string name = r.Text();
  std::string guid = type == ldm::kTypeDiskGroup3 ? Lower(r.Text()) : GuidText(r.Bytes(16));
  // The name and GUID are replaced together or not at all, so a damaged record leaves an earlier
  // good one in place.
  if (!r.ok()) return;
  out.groupName = std::move(name);
  out.groupGuid = std::move(guid);
}

// Unknown record types are passed over without an effect on the rest.
void ParseRecord(ByteView rec, Records& out) {
  const std::optional<std::uint8_t> type = rec.u8(ldm::kRecordType);
  const std::optional<std::uint8_t> flags = rec.u8(ldm::kRecordFlags);
  if (!type || !flags) return;
  switch (*type) {
    case ldm::kTypeVolume: ParseVolume(rec, *flags, out); break;
    case ldm::kTypeComponent: ParseComponent(rec, *flags, out); break;
    case ldm::kTypePartition: ParsePartition(rec, *flags, out); break;
    case ldm::kTypeDisk3:
    case ldm::kTypeDisk4: ParseDisk(rec, *type, out); break;
    case ldm::kTypeDiskGroup3:
    case ldm::kTypeDiskGroup4: ParseDiskGroup(rec, *type, out); break;
    default: break;
  }
}

struct Fragment {
  std::uint32_t group;
  std::uint16_t index;
  std::uint16_t count;
  std::size_t offset;  // of the VBLK in the config region
};

// Joins the fragments of every record (same group number; indices 0 to
// count - 1, each once) and parses the records. A record with a missing,
// doubled or inconsistent fragment is dropped.
void CollectRecords(ByteView config, std::size_t firstVblk, std::size_t vblkSize, std::uint64_t lastSequence,
                    Records& out) {
  std::vector<Fragment> fragments;
  // Slots are numbered from the start of the config region, not from the first VBLK: with a first
  // VBLK at 512 and a size of 128 the first number is 4. The last sequence is compared on that
  // scale, and slots past it are not read.
  std::uint64_t sequence = firstVblk / vblkSize;
  for (std::size_t offset = firstVblk; config.Has(offset, vblkSize); offset += vblkSize, ++sequence) {
    if (sequence > lastSequence) break;
    if (!config.Equals(offset + ldm::kVblkMagic, "VBLK")) continue;
    const std::uint32_t group = config.be32(offset + ldm::kVblkGroup).value_or(0);
    const std::uint16_t index = config.be16(offset + ldm::kVblkFragment).value_or(0);
    const std::uint16_t count = config.be16(offset + ldm::kVblkFragments).value_or(0);
    if (group == 0 || count == 0 || index >= count) continue;  // an unused slot
    fragments.push_back({group, index, count, offset});
  }
  // Fragments of one record can lie anywhere in the region. Sorting puts them side by side with
  // rising indices, which the check below depends on.
  std::sort(fragments.begin(), fragments.end(), [](const Fragment& a, const Fragment& b) {
    return a.group != b.group ? a.group < b.group : a.index < b.index;
  });
  const std::size_t dataPerFragment = vblkSize - ldm::kVblkHeaderSize;
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < fragments.size();) {
    // Finds the run [i, end) of fragments with the same group number.
    std::size_t end = i;
    while (end < fragments.size() && fragments[end].group == fragments[i].group) ++end;
    // The run must be as long as the count says, and the fragment at place n must have index n.
    // Three fragments of count 3 with indices 0, 1, 1 pass the length test but fail at the third
    // place, so the record is dropped.
    bool whole = end - i == fragments[i].count;
    for (std::size_t k = i; whole && k < end; ++k)
      whole = fragments[k].count == fragments[i].count && fragments[k].index == k - i;
    if (whole) {
      // The first fragment is taken with its VBLK header, because the record offsets used by the
      // parsers count from the start of the VBLK. Later fragments add only the bytes after their
      // headers.
      joined.assign(config.data() + fragments[i].offset, config.data() + fragments[i].offset + vblkSize);
      for (std::size_t k = i + 1; k < end; ++k) {
        const std::uint8_t* data = config.data() + fragments[k].offset + ldm::kVblkHeaderSize;
        joined.insert(joined.end(), data, data + dataPerFragment);
      }
      ParseRecord(ByteView(joined.data(), joined.size()), out);
    }
    // The loop header has no step of its own; this moves on to the next group whether or not the
    // record was whole.
    i = end;
  }
}

// A partition whose disk id has no disk record still becomes a member, but without a disk GUID and
// name.
LdmMember MakeMember(const PartitionRecord& p, const std::map<std::uint64_t, const LdmDiskRecord*>& disks) {
  LdmMember m;
  const auto disk = disks.find(p.disk);
  if (disk != disks.end()) {
    m.diskGuid = disk->second->guid;
    m.diskName = disk->second->name;
  }
  m.partitionName = p.name;
  m.start = p.start;
  m.volumeOffset = p.volumeOffset;
  m.sectorCount = p.size;
  // The cast loses nothing, since AssembleVolumes leaves out partitions whose index exceeds 32
  // bits.
  m.column = static_cast<std::uint32_t>(p.index);
  return m;
}

// The order of the tests matters. The type text "raid5" wins over everything, then more than one
// component means a mirror whatever the components' types are, and only a single component is
// judged by its own type. A spanned component with one member counts as simple, with any other
// number as spanned.
LdmVolumeKind KindOf(const VolumeRecord& v, const std::vector<LdmComponent>& components) {
  if (Lower(v.typeText) == "raid5") return LdmVolumeKind::kRaid5;
  if (components.size() > 1) return LdmVolumeKind::kMirror;
  if (components.empty()) return LdmVolumeKind::kUnknown;
  switch (components.front().type) {
    case ldm::kComponentStriped: return LdmVolumeKind::kStriped;
    case ldm::kComponentRaid: return LdmVolumeKind::kRaid5;
    case ldm::kComponentSpanned:
      return components.front().members.size() == 1 ? LdmVolumeKind::kSimple : LdmVolumeKind::kSpanned;
    default: return LdmVolumeKind::kUnknown;
  }
}

// Sorts the volume list in place and links the records through maps of pointers into the other
// lists, so those lists must not change while this runs.
std::vector<LdmVolume> AssembleVolumes(Records& recs) {
  std::map<std::uint64_t, const LdmDiskRecord*> disks;
  // emplace keeps the first entry, so of two disk records with one id the earlier is used.
  for (const LdmDiskRecord& d : recs.disks) disks.emplace(d.id, &d);
  std::multimap<std::uint64_t, const ComponentRecord*> componentsOf;
  for (const ComponentRecord& c : recs.components) componentsOf.emplace(c.parent, &c);
  std::multimap<std::uint64_t, const PartitionRecord*> partitionsOf;
  for (const PartitionRecord& p : recs.partitions)
    if (p.index <= std::numeric_limits<std::uint32_t>::max()) partitionsOf.emplace(p.parent, &p);

  // Gives the volumes in order of id and puts records with the same id next to each other, which
  // the comparison with the previous element below needs.
  std::sort(recs.volumes.begin(), recs.volumes.end(),
            [](const VolumeRecord& a, const VolumeRecord& b) { return a.id < b.id; });
  std::vector<LdmVolume> volumes;
  // Shared by all volumes: a component id is used once, by the volume with the lowest id that
  // claims it. A doubled component would otherwise bring its partitions in twice and make a
  // one-component volume look like a mirror.
  std::set<std::uint64_t> seenComponents;
  for (std::size_t i = 0; i < recs.volumes.size(); ++i) {
    const VolumeRecord& v = recs.volumes[i];
    // The volume id is kept in 32 bits; a larger one is left out, as cutting it could make it
    // equal to another volume's id.
    if (v.id > std::numeric_limits<std::uint32_t>::max()) continue;
    if (i > 0 && recs.volumes[i - 1].id == v.id) continue;  // a second record of one id
    LdmVolume vol;
    vol.id = static_cast<std::uint32_t>(v.id);
    vol.name = v.name;
    vol.guid = v.guid;
    vol.typeText = v.typeText;
    vol.sectorCount = v.size;
    vol.partitionType = v.partitionType;
    vol.volumeNumber = v.number;
    vol.driveHint = v.hint;
    const auto [cFirst, cLast] = componentsOf.equal_range(v.id);
    for (auto c = cFirst; c != cLast; ++c) {
      if (!seenComponents.insert(c->second->id).second) continue;  // a doubled component id
      LdmComponent comp;
      comp.id = c->second->id;
      comp.name = c->second->name;
      comp.type = c->second->type;
      comp.stripeSize = c->second->stripe;
      comp.columns = c->second->columns;
      const auto [pFirst, pLast] = partitionsOf.equal_range(comp.id);
      for (auto p = pFirst; p != pLast; ++p) comp.members.push_back(MakeMember(*p->second, disks));
      // Members come out column by column, and within a column by their offset in it.
      std::sort(comp.members.begin(), comp.members.end(), [](const LdmMember& a, const LdmMember& b) {
        return a.column != b.column ? a.column < b.column : a.volumeOffset < b.volumeOffset;
      });
      vol.components.push_back(std::move(comp));
    }
    // A fixed order by id also decides which component is the front one used below.
    std::sort(vol.components.begin(), vol.components.end(),
              [](const LdmComponent& a, const LdmComponent& b) { return a.id < b.id; });
    // The kind depends on the number of components and members, so it is worked out after they are
    // all attached.
    vol.kind = KindOf(v, vol.components);
    if (!vol.components.empty()) {
      // The volume takes its stripe values from the component with the lowest id.
      vol.stripeSize = vol.components.front().stripeSize;
      vol.columns = vol.components.front().columns;
    }
    volumes.push_back(std::move(vol));
  }
  return volumes;
}

// The GPT type of the LDM metadata partition, 5808C8AA-7E8F-42E0-85D2-E1E90434CFB3,
// as stored (first three fields little-endian).
constexpr std::array<std::uint8_t, 16> kLdmMetadataType = {0xAA, 0xC8, 0x08, 0x58, 0x8F, 0x7E, 0xE0, 0x42,
                                                           0x85, 0xD2, 0xE1, 0xE9, 0x04, 0x34, 0xCF, 0xB3};
constexpr std::uint8_t kMbrTypeLdm = 0x42;
constexpr std::uint8_t kMbrTypeGptProtective = 0xEE;
// Limits the memory that a table size read from the disk can ask for. The usual 128 entries of 128
// bytes need 16384 bytes.
constexpr std::uint64_t kMaxGptEntryBytes = 256 * 1024;

struct MbrScan {
  bool ldm = false;
  bool protective = false;
};

// An unreadable sector or a missing boot signature gives the same answer as a disk with neither
// partition type: both flags false.
MbrScan ScanMbr(IStorageDev& disk) {
  std::array<std::uint8_t, kSectorSize> sector{};
  MbrScan scan;
  if (!disk.ReadSectors(sector.data(), 0, 1)) return scan;
  const ByteView mbr(sector.data(), sector.size());
  if (mbr.le16(510).value_or(0) != 0xAA55) return scan;
  for (std::size_t entry = 0; entry < 4; ++entry) {
    // The table starts at byte 446 with 16 bytes per entry and the type at byte 4 of each, so the
    // types are at 450, 466, 482 and 498.
    const std::uint8_t type = mbr.u8(446 + entry * 16 + 4).value_or(0);
    if (type == kMbrTypeLdm) scan.ldm = true;
    if (type == kMbrTypeGptProtective) scan.protective = true;
  }
  return scan;
}

// Last sector of the LDM metadata partition of a GPT disk.
std::optional<std::uint64_t> GptMetadataLastSector(IStorageDev& disk) {
  std::array<std::uint8_t, kSectorSize> sector{};
  if (!disk.ReadSectors(sector.data(), 1, 1)) return std::nullopt;
  const ByteView header(sector.data(), sector.size());
  if (!header.Equals(0, "EFI PART")) return std::nullopt;
  const std::uint64_t entriesAt = header.le64(0x48).value_or(0);
  const std::uint32_t count = header.le32(0x50).value_or(0);
  const std::uint32_t entrySize = header.le32(0x54).value_or(0);
  // The fields read below reach to byte 0x30 of an entry, and 128 is the smallest entry size GPT
  // allows.
  if (entrySize < 128 || entriesAt == 0) return std::nullopt;
  const std::optional<std::uint64_t> bytes = CheckedMul(count, entrySize);
  if (!bytes || *bytes == 0 || *bytes > kMaxGptEntryBytes) return std::nullopt;
  // Rounds up to whole sectors, so an entry that ends inside the last sector is still read in
  // full.
  const std::uint64_t sectors = (*bytes + kSectorSize - 1) / kSectorSize;
  std::vector<std::uint8_t> table(sectors * kSectorSize);
  if (!disk.ReadSectors(table.data(), entriesAt, sectors)) return std::nullopt;
  const ByteView entries(table.data(), table.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView entry = entries.Sub(i * entrySize, entrySize);
    if (!entry.Equals(0, kLdmMetadataType)) continue;
    const std::uint64_t first = entry.le64(0x20).value_or(0);
    const std::uint64_t last = entry.le64(0x28).value_or(0);
    // An entry of the right type with an impossible range is passed over and the search goes on.
    if (last >= first && first > 0) return last;
  }
  return std::nullopt;
}

// The first table of contents that leads to a config region which parses wins; each failure on the
// way moves on to the next one.
std::optional<LdmDatabase> ReadConfig(IStorageDev& disk, const LdmPrivateHeader& ph) {
  std::array<std::uint8_t, kSectorSize> sector{};
  std::vector<std::uint64_t> tocs;
  // All positions are relative to configStart. The header's own two come first, with sectors 1 and
  // 2 as a fallback. With the positions 1 and 2045 in a config area of 2048 sectors, the order is
  // 1, 2045, 2.
  for (std::uint64_t at : {ph.primaryToc, ph.secondaryToc, std::uint64_t{1}, std::uint64_t{2}})
    if (at < ph.configSize && std::find(tocs.begin(), tocs.end(), at) == tocs.end()) tocs.push_back(at);
  for (std::uint64_t toc : tocs) {
    // The sum cannot overflow: toc is below configSize, and ParsePrivateHeader has checked
    // configStart + configSize.
    if (!disk.ReadSectors(sector.data(), ph.configStart + toc, 1)) continue;
    const std::optional<LdmRegion> region = ParseTocBlock(ByteView(sector.data(), sector.size()));
    if (!region || region->length == 0) continue;
    // The region must lie inside the config area, and the checked sum keeps a huge start or length
    // from wrapping round to a small end.
    const std::optional<std::uint64_t> end = CheckedAdd(region->start, region->length);
    if (!end || *end > ph.configSize) continue;
    // Of a longer region only the first kMaxConfigSectors are read, so records beyond them are not
    // seen.
    const std::uint64_t length = std::min(region->length, ldm::kMaxConfigSectors);
    std::vector<std::uint8_t> config(length * kSectorSize);
    if (!disk.ReadSectors(config.data(), ph.configStart + region->start, length)) continue;
    std::optional<LdmDatabase> db = ParseLdmConfig(ByteView(config.data(), config.size()));
    if (db) return db;
  }
  return std::nullopt;
}

}  // namespace

// Writes the bytes in the order they are stored, without swapping the first three fields, as
// groups of 8, 4, 4, 4 and 12 digits. Any length but 16 gives an empty text, which is also what a
// failed read by FieldReader leads to.
std::string GuidText(ByteView bytes) {
  if (bytes.size() != 16) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes.data()[i] >> 4]);
    text.push_back(kHex[bytes.data()[i] & 0x0F]);
  }
  return text;
}

const char* LdmVolumeKindText(LdmVolumeKind kind) {
  switch (kind) {
    case LdmVolumeKind::kSimple: return "simple";
    case LdmVolumeKind::kSpanned: return "spanned";
    case LdmVolumeKind::kStriped: return "striped";
    case LdmVolumeKind::kMirror: return "mirror";
    case LdmVolumeKind::kRaid5: return "raid5";
    default: return "unknown";
  }
}

// Goes component by component, so for a mirror the members of one plex follow those of the other.
std::vector<LdmMember> LdmVolume::AllMembers() const {
  std::vector<LdmMember> all;
  for (const LdmComponent& c : components) all.insert(all.end(), c.members.begin(), c.members.end());
  return all;
}

std::optional<LdmPrivateHeader> ParsePrivateHeader(ByteView s) {
  // The size test comes first because the numbers below are taken without a check of their own;
  // this relies on every header offset lying within one sector.
  if (!s.Has(0, kSectorSize) || !s.Equals(ldm::kPrivMagic, "PRIVHEAD")) return std::nullopt;
  LdmPrivateHeader ph;
  ph.sequence = *s.be64(ldm::kPrivSequence);
  ph.diskGuid = Lower(FixedText(s, ldm::kPrivDiskGuid, ldm::kPrivGuidLength));
  ph.hostGuid = Lower(FixedText(s, ldm::kPrivHostGuid, ldm::kPrivGuidLength));
  ph.diskGroupGuid = Lower(FixedText(s, ldm::kPrivGroupGuid, ldm::kPrivGuidLength));
  ph.diskGroupName = FixedText(s, ldm::kPrivGroupName, ldm::kPrivGroupNameLength);
  ph.dataStart = *s.be64(ldm::kPrivDataStart);
  ph.dataSize = *s.be64(ldm::kPrivDataSize);
  ph.configStart = *s.be64(ldm::kPrivConfigStart);
  ph.configSize = *s.be64(ldm::kPrivConfigSize);
  ph.primaryToc = *s.be64(ldm::kPrivPrimaryToc);
  ph.secondaryToc = *s.be64(ldm::kPrivSecondaryToc);
  // Later sums of configStart and a position inside the config area depend on this check.
  if (ph.configSize == 0 || !CheckedAdd(ph.configStart, ph.configSize)) return std::nullopt;
  if (ph.diskGuid.empty()) return std::nullopt;
  return ph;
}

// Returns the region as stored; the caller has to check its start and length against the config
// area.
std::optional<LdmRegion> ParseTocBlock(ByteView s) {
  if (!s.Equals(ldm::kTocMagic, "TOCBLOCK")) return std::nullopt;
  for (std::size_t at = ldm::kTocFirstRegion; s.Has(at, ldm::kTocRegionSize); at += ldm::kTocRegionSize) {
    if (FixedText(s, at + ldm::kTocRegionName, 8) != "config") continue;
    return LdmRegion{*s.be64(at + ldm::kTocRegionStart), *s.be64(at + ldm::kTocRegionLength)};
  }
  return std::nullopt;
}

// Once the VMDB header is accepted, a database is returned even if no record could be parsed; its
// volume list is then empty.
std::optional<LdmDatabase> ParseLdmConfig(ByteView config) {
  if (!config.Equals(ldm::kVmdbMagic, "VMDB")) return std::nullopt;
  const std::uint32_t lastSequence = config.be32(ldm::kVmdbLastSequence).value_or(0);
  const std::uint32_t vblkSize = config.be32(ldm::kVmdbVblkSize).value_or(0);
  const std::uint32_t firstVblk = config.be32(ldm::kVmdbFirstVblk).value_or(0);
  // A VBLK holds at least its own header and a record header; 64 KiB is far
  // beyond any size Windows uses (128).
  if (vblkSize < ldm::kRecordFields + 8 || vblkSize > 65536 || firstVblk == 0) return std::nullopt;
  LdmDatabase db;
  db.diskGroupName = FixedText(config, ldm::kVmdbGroupName, ldm::kPrivGroupNameLength);
  db.diskGroupGuid = Lower(FixedText(config, ldm::kVmdbGroupGuid, ldm::kPrivGuidLength));
  db.committedSequence = config.be64(ldm::kVmdbCommitted).value_or(0);
  Records recs;
  CollectRecords(config, firstVblk, vblkSize, lastSequence, recs);
  // The disk-group record takes precedence over the copy in the VMDB header, which stays in use
  // when there is no such record.
  if (!recs.groupName.empty()) db.diskGroupName = recs.groupName;
  if (!recs.groupGuid.empty()) db.diskGroupGuid = recs.groupGuid;
  // Must run before the disks are moved out, because it looks up each member's disk in recs.disks.
  db.volumes = AssembleVolumes(recs);
  db.disks = std::move(recs.disks);
  return db;
}

// Looks only at the partition tables. An LDM entry in the MBR is enough, while a GPT disk needs
// both the protective entry and a metadata partition; that a database can be read is not checked.
bool IsDynamicDisk(IStorageDev& disk) {
  const MbrScan scan = ScanMbr(disk);
  if (scan.ldm) return true;
  return scan.protective && GptMetadataLastSector(disk).has_value();
}

std::optional<LdmDisk> ReadLdmDisk(IStorageDev& disk) {
  const std::uint64_t total = disk.GetSectorCount();
  std::vector<std::uint64_t> candidates;
  // Keeps the order in which sectors are added and drops repeats, so no sector is tried twice.
  auto add = [&](std::uint64_t s) {
    if (std::find(candidates.begin(), candidates.end(), s) == candidates.end()) candidates.push_back(s);
  };
  // A sector count of 0 is taken as an unknown size: there is no last sector to try, and the range
  // checks below are left out.
  if (total > 0) add(total - 1);
  add(ldm::kPrivAfterMbr);
  add(ldm::kPrivGptDefault);
  if (ScanMbr(disk).protective)
    if (const std::optional<std::uint64_t> last = GptMetadataLastSector(disk)) add(*last);

  std::array<std::uint8_t, kSectorSize> sector{};
  for (std::uint64_t at : candidates) {
    if (total > 0 && at >= total) continue;
    if (!disk.ReadSectors(sector.data(), at, 1)) continue;
    std::optional<LdmPrivateHeader> ph = ParsePrivateHeader(ByteView(sector.data(), sector.size()));
    if (!ph) continue;
    // A header whose config area runs past the end of the disk is refused before anything is read
    // from it.
    if (total > 0 && ph->configStart + ph->configSize > total) continue;  // sum checked by the parser
    ph->sector = at;
    std::optional<LdmDatabase> db = ReadConfig(disk, *ph);
    // A header counts only together with a database that parses; otherwise the next candidate is
    // tried.
    if (db) return LdmDisk{std::move(*ph), std::move(*db)};
  }
  return std::nullopt;
}

}  // namespace tarnwick
