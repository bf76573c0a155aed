/*
 * Tests raw sectors for NTFS structures and turns a recognised structure into candidates for the
 * volume that holds it. The page and block tests expect bytes as they lie on disk, with the
 * update-sequence number still in the sector ends, so they must see a buffer before its fix-ups
 * are applied. MakeNtfsCandidate works back from a structure's sector and cluster number to a
 * volume start, and MakeNtfsCandidates repeats that for each cluster size. NtfsCandidateScore
 * weighs the flags and match counts a candidate carries. The functions share no state between
 * calls.
 */
#include "ntfsfull/NtfsEvidence.h"

#include <algorithm>

#include "scan/FileSystemType.h"

namespace tarnwick {

namespace {

// A power of two has a single bit set, which e & (e - 1) clears: 8 & 7 is 0, but 12 & 11 is 8. The
// range test keeps out 0, which would pass the bit test.
bool IsPowerOfTwoUpTo128(int e) { return e >= 1 && e <= 128 && (e & (e - 1)) == 0; }

// The last word of each of the count 512-byte sectors equals the word at
// usaOffset.
bool SectorEndsMatch(ByteView bytes, std::size_t usaOffset, std::size_t sectors) {
  const auto usn = bytes.le16(usaOffset);
  if (!usn) return false;
  for (std::size_t k = 0; k < sectors; ++k) {
    // A word that cannot be read counts as a mismatch, so a buffer shorter than the sectors asked
    // for fails.
    const auto end = bytes.le16(k * 512 + 510);
    if (!end || *end != *usn) return false;
  }
  return true;
}

bool HasMagic(ByteView bytes, const char* magic) {
  if (!bytes.Has(0, 4)) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (bytes.u8(i).value_or(0) != static_cast<std::uint8_t>(magic[i])) return false;
  return true;
}

}  // namespace

std::unique_ptr<CSearchedNTFSPartitionInfo> MakeNtfsCandidate(std::int64_t sector, std::int64_t cluster, int e,
                                                              int evidence, std::uint64_t deviceSectors) {
  if (!IsPowerOfTwoUpTo128(e) || sector < 0 || cluster < 0) return nullptr;
  // Sector 6293504, cluster 786432 and e 8 give offset 6291456 and start 2048. An offset that
  // overflows or exceeds the sector would put the start before the device.
  const auto offset = CheckedMul(static_cast<std::uint64_t>(cluster), static_cast<std::uint64_t>(e));
  if (!offset || *offset > static_cast<std::uint64_t>(sector)) return nullptr;
  const std::int64_t start = sector - static_cast<std::int64_t>(*offset);
  // This asks for an offset of at least 8 sectors: cluster 1 with e 8 passes, cluster 7 with e 1
  // does not.
  if (start > sector - kNtfsMinStructureOffset) return nullptr;
  auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
  c->fileSystemType = kFsNtfs;
  c->sectorsPerCluster = e;
  c->firstSector = start;
  const std::uint64_t n = deviceSectors;
  // The candidate reaches to the end of the device in whole clusters: 80003 sectors after start
  // with e 8 give 10000 clusters and a sectorCount of 80000.
  c->clusterCount =
      n > static_cast<std::uint64_t>(start)
          ? static_cast<std::int64_t>((n - static_cast<std::uint64_t>(start)) / static_cast<std::uint64_t>(e))
          : 0;
  c->sectorCount = c->clusterCount * e;
  c->evidence = evidence;
  c->rawFileMatches = 0;
  c->indexMatches = 0;
  return c;
}

std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>> MakeNtfsCandidates(std::int64_t sector, std::int64_t cluster,
                                                                            int evidence, std::uint64_t deviceSectors) {
  std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>> out;
  // Sector 100 and cluster 20 leave three candidates, e 1, 2 and 4 (offsets 20, 40 and 80); from e
  // 8 on the offset passes the sector.
  for (int e = 1; e <= 128; e *= 2)
    if (auto c = MakeNtfsCandidate(sector, cluster, e, evidence, deviceSectors)) out.push_back(std::move(c));
  return out;
}

std::int64_t NtfsCandidateScore(const CSearchedNTFSPartitionInfo& c) {
  std::int64_t score = 0;
  for (int flag : {kNtfsEvidenceBootSector, kNtfsEvidenceBackupBoot, kNtfsEvidenceMftRecord, kNtfsEvidenceMftMirrRecord,
                   kNtfsEvidenceRestartPage1, kNtfsEvidenceRestartPage2})
    if (c.evidence & flag) score += 10;
  if (c.evidence & kNtfsEvidenceMftPairAgrees) score += 30;
  // Negative counts (never counted) weigh nothing.
  auto part = [](std::int64_t matches, std::int64_t unit) {
    // The integer division makes this all or nothing: 255 matches of 256 give 0, 256 give 10, and
    // higher counts are capped at 10.
    return matches <= 0 ? std::int64_t{0} : std::min<std::int64_t>(10, (matches / unit) * 10);
  };
  score += part(c.upCaseMatches, 256);
  score += part(c.logFileMatches, 10000);
  score += part(c.attrDefMatches, 5);
  return score;
}

bool IsNtfsRestartPage(ByteView bytes) {
  if (bytes.size() < 4096 || !HasMagic(bytes, "RSTR")) return false;
  static constexpr char16_t kName[] = u"NTFS";
  for (std::size_t i = 0; i < 4; ++i)
    if (bytes.le16(0x90 + 2 * i).value_or(0) != kName[i]) return false;
  // The restart area (offset at 0x18) gives its own length at +0x14.
  const auto areaOffset = bytes.le16(0x18);
  if (!areaOffset) return false;
  const auto areaLength = bytes.le16(static_cast<std::size_t>(*areaOffset) + 0x14);
  if (!areaLength || *areaLength < 152) return false;
  return SectorEndsMatch(bytes, 0x1E, 8);
}

bool IsNtfsLogPage(ByteView bytes) {
  if (bytes.size() < kNtfsLogPageBytes || !HasMagic(bytes, "RCRD")) return false;
  // Nine entries are the sequence number itself and one saved word for each of the 8 sectors.
  if (bytes.le16(4).value_or(0) != 40 || bytes.le16(6).value_or(0) != 9) return false;
  return SectorEndsMatch(bytes, 40, 8);
}

std::optional<NtfsIndexBlockInfo> TestNtfsIndexBlock(ByteView bytes) {
  if (!HasMagic(bytes, "INDX")) return std::nullopt;
  const std::size_t available = std::min(bytes.size(), kNtfsIndexBlockBytes);
  const auto entriesOffset = bytes.le32(0x18);
  const auto entriesSize = bytes.le32(0x1C);
  const auto allocated = bytes.le32(0x20);
  const auto usaOffset = bytes.le16(4);
  const auto usaCount = bytes.le16(6);
  if (!entriesOffset || !entriesSize || !allocated || !usaOffset || !usaCount) return std::nullopt;
  if (available < *allocated || *allocated < *entriesSize) return std::nullopt;
  if (*usaCount == 0 || *usaCount > 16 || *usaOffset < 40 || *usaOffset > 256) return std::nullopt;
  const std::size_t usaEnd = *usaOffset + 2u * *usaCount;
  const std::size_t covered = 512u * (*usaCount - 1u);
  // These limits keep the direct indexing below inside the copy. usaCount is at least 1 here, so
  // covered cannot wrap around.
  if (usaEnd > available || covered > available) return std::nullopt;
  // An allocated size of 4072 and an entries offset of 40 give 4112 / 512 = 8, plus 1 is 9.
  if (static_cast<std::uint64_t>(*usaCount) != (std::uint64_t{*allocated} + *entriesOffset) / 512 + 1)
    return std::nullopt;
  // Fix-ups, on a private copy: the sector ends must carry the sequence
  // number; the array then gives back the real last words.
  std::vector<std::uint8_t> copy(bytes.data(), bytes.data() + available);
  const std::uint16_t usn = static_cast<std::uint16_t>(copy[*usaOffset] | (copy[*usaOffset + 1u] << 8));
  // The array ends at byte 288 at the latest, before the first sector end at 510, so restoring a
  // word cannot overwrite saved words still to be read.
  for (std::size_t k = 0; k + 1 < *usaCount; ++k) {
    std::uint8_t* end = copy.data() + k * 512 + 510;
    if (static_cast<std::uint16_t>(end[0] | (end[1] << 8)) != usn) return std::nullopt;
    end[0] = copy[*usaOffset + 2 * (k + 1)];
    end[1] = copy[*usaOffset + 2 * (k + 1) + 1];
  }
  const ByteView block(copy.data(), copy.size());

  NtfsIndexBlockInfo info;
  info.lsn = static_cast<std::int64_t>(block.le64(8).value_or(0));
  info.vcn = static_cast<std::int64_t>(block.le64(16).value_or(0));
  // Both values count from 0x18, not from the start of the block.
  const auto start = CheckedAdd(0x18, *entriesOffset);
  const auto end = CheckedAdd(0x18, *entriesSize);
  if (!start || !end) return std::nullopt;
  std::uint64_t at = *start;
  bool first = true;
  std::uint64_t parentReference = 0;
  while (at < *end) {
    const auto length = block.le16(at + 8);
    const auto flags = block.le16(at + 12);
    if (!length || !flags) return std::nullopt;
    if (*flags & 0x02) break;  // the last entry carries no key
    // A zero length would keep the walk on the same entry forever.
    if (*length == 0) return std::nullopt;
    if (*flags != 0x01) {
      const auto keyLength = block.le16(at + 10);
      const std::uint64_t key = at + 16;
      const auto reference = block.le64(key);
      const auto keyAllocated = block.le64(key + 0x28);
      const auto keyData = block.le64(key + 0x30);
      const auto nameLength = block.u8(key + 0x40);
      // The fixed part of a file-name key takes 0x42 bytes; the name follows it with two bytes per
      // character.
      if (!keyLength || *keyLength < 0x42 || !reference || !keyAllocated || !keyData || !nameLength ||
          *nameLength == 0 || !block.Has(key + 0x42, 2u * *nameLength))
        return std::nullopt;
      if (static_cast<std::int64_t>(*keyAllocated) < static_cast<std::int64_t>(*keyData)) return std::nullopt;
      if (first) {
        // The whole 64-bit reference is kept for the comparison, so an equal record number with
        // another sequence number is refused too.
        parentReference = *reference;
        first = false;
      } else if (*reference != parentReference) {
        return std::nullopt;
      }
    }
    at += *length;
  }
  // Without a keyed entry, as in an empty folder, there is no parent to report.
  if (first) return std::nullopt;
  // The low 48 bits are the record number and the top 16 the sequence number: 0x0005000000000005
  // is record 5, sequence 5.
  info.parent = static_cast<std::int64_t>(parentReference & 0x0000FFFFFFFFFFFFULL);
  info.parentSequence = static_cast<std::uint16_t>(parentReference >> 48);
  return info;
}

}  // namespace tarnwick
