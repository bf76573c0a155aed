// The pieces of NTFS evidence the full scan recognises, as tests on bytes,
// and the arithmetic of NTFS partition candidates: where a structure found
// at a sector puts the start of its volume, and how much the evidence
// gathered for a candidate weighs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/ByteView.h"
#include "scan/SearchedPartitionInfo.h"

namespace tarnwick {

// Bytes of a folder index block, a $LogFile restart page and a log page.
inline constexpr std::size_t kNtfsIndexBlockBytes = 4096;
inline constexpr std::size_t kNtfsLogPageBytes = 4096;
// A structure lies at least this many sectors into its volume.
inline constexpr std::int64_t kNtfsMinStructureOffset = 8;

// A candidate for the volume in which the structure at sector S is cluster
// L, with clusters of e sectors: start S - L * e, type NTFS, cluster count
// (N - start) / e over a device of N sectors, the given evidence. Null when
// the start would lie before the device or fewer than 8 sectors before S,
// or e is not 1 to 128.
std::unique_ptr<CSearchedNTFSPartitionInfo> MakeNtfsCandidate(std::int64_t sector, std::int64_t cluster, int e,
                                                              int evidence, std::uint64_t deviceSectors);
// The same for a structure whose volume's cluster size is not known: one
// candidate for each of 1, 2, 4, ..., 128 that can be made, in that order.
std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>> MakeNtfsCandidates(std::int64_t sector, std::int64_t cluster,
                                                                            int evidence, std::uint64_t deviceSectors);

// 10 for each of the flags 0x01, 0x02, 0x08, 0x10, 0x40, 0x80, 30 for
// 0x04, nothing for 0x20; plus 10 for a whole $UpCase (256 matching
// sectors), 10 for 10000 log-page sectors and 10 for a whole $AttrDef (5).
std::int64_t NtfsCandidateScore(const CSearchedNTFSPartitionInfo& candidate);

// A $LogFile restart page: at least 4096 bytes, "RSTR", the UTF-16 text
// "NTFS" at 0x90 (the client name), a restart area of at least 152 bytes,
// and the last word of each of its 8 sectors equal to the update-sequence
// number at 0x1E.
bool IsNtfsRestartPage(ByteView bytes);
// A $LogFile log page: "RCRD", update-sequence array at 0x28 with 9
// entries, and the last word of each of its 8 sectors equal to the
// update-sequence number.
bool IsNtfsLogPage(ByteView bytes);

// What a valid folder index block says about itself.
struct NtfsIndexBlockInfo {
  std::int64_t lsn = 0;
  std::int64_t vcn = 0;
  // The folder the entries belong to: record number and sequence number of
  // the parent reference of the first entry.
  std::int64_t parent = -1;
  std::uint16_t parentSequence = 0;
};
// An "INDX" block of a folder index (bytes: what is available of it, at
// most 4096): allocated size at 0x20 within the bytes and not below the
// entries size at 0x1C; an update-sequence array at 40..256 of at most 16
// entries, inside the bytes, whose count is (allocated size + entries
// offset) / 512 + 1 and whose fix-ups verify; and entries up to the last
// one (flag 0x02) that all carry a file-name key (allocated size not below
// data size) of one parent folder, bare sub-node entries (flags exactly
// 0x01) aside. The bytes are not changed.
std::optional<NtfsIndexBlockInfo> TestNtfsIndexBlock(ByteView bytes);

}  // namespace tarnwick
