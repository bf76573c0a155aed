// Partition candidates of the full scan: where a file system may begin and
// how strongly the evidence supports it. Controllers make them; whoever
// receives them from GetFoundPartitions owns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan/FileSystemType.h"

namespace tarnwick {

// GetKind answers.
inline constexpr int kCandidateNtfs = 0;
inline constexpr int kCandidateFat = 1;
inline constexpr int kCandidateExfat = 2;
inline constexpr int kCandidateBase = 3;

class CSearchedPartitionInfo {
 public:
  CSearchedPartitionInfo() = default;
  CSearchedPartitionInfo(const CSearchedPartitionInfo&) = default;
  CSearchedPartitionInfo& operator=(const CSearchedPartitionInfo&) = default;
  virtual ~CSearchedPartitionInfo() = default;
  virtual int GetKind() const { return kCandidateBase; }

  int fileSystemType = kFsUnknown;
  // Only the low byte is meaningful.
  int sectorsPerCluster = 0;
  // Absolute on the device.
  std::int64_t firstSector = 0;
  // Set to firstSector when the scan keeps the candidate (NTFS); the
  // partition start where the boot sector is or would be (FAT).
  std::int64_t originalFirstSector = 0;
  // First tally: matches with files found by signature.
  std::int64_t rawFileMatches = 0;
  // Second tally: folder structures found on the candidate's cluster grid.
  std::int64_t indexMatches = 0;
  std::int64_t sectorCount = 0;
  std::int64_t score = 1;
};

// NTFS evidence flags.
inline constexpr int kNtfsEvidenceBootSector = 0x01;      // boot sector at the start
inline constexpr int kNtfsEvidenceBackupBoot = 0x02;      // backup boot sector at the end
inline constexpr int kNtfsEvidenceMftPairAgrees = 0x04;   // $MFT and $MFTMirr agree on the start
inline constexpr int kNtfsEvidenceMftRecord = 0x08;       // an $MFT record implies this start
inline constexpr int kNtfsEvidenceMftMirrRecord = 0x10;   // an $MFTMirr record implies it
inline constexpr int kNtfsEvidenceIndexBlocks = 0x20;     // folder index blocks imply it
inline constexpr int kNtfsEvidenceRestartPage1 = 0x40;    // first $LogFile restart page in place
inline constexpr int kNtfsEvidenceRestartPage2 = 0x80;    // second one in place

class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
 public:
  int GetKind() const override { return kCandidateNtfs; }

  std::int64_t volumeSerial = 0;
  int sectorsPerRecord = 2;
  int evidence = 0;
  // Tree-building options copied from the scan options at the end of the scan.
  int attachToMftStores = 0;
  int requireMftStore = 0;
  std::int64_t clusterCount = -1;
  // Sectors found where this candidate expects $LogFile pages, $AttrDef and
  // $UpCase data.
  std::int64_t logFileMatches = -1;
  std::int64_t attrDefMatches = -1;
  std::int64_t upCaseMatches = -1;
  // Absolute sector of this volume's $MFT record (record 0), and of the
  // records whose data the matches above were counted against.
  std::int64_t mftRecordSector = -1;
  std::int64_t logFileRecordSector = -1;
  std::int64_t attrDefRecordSector = -1;
  std::int64_t upCaseRecordSector = -1;
  // Clusters covered by the $Bitmap times sectors per cluster.
  std::int64_t bitmapSectors = -1;
};

// FAT evidence flags.
inline constexpr std::uint32_t kFatEvidenceFat12Boot = 0x001;
inline constexpr std::uint32_t kFatEvidenceFat16Boot = 0x002;
inline constexpr std::uint32_t kFatEvidenceFat32Boot = 0x004;
inline constexpr std::uint32_t kFatEvidenceFat32BackupBoot = 0x008;  // at partition start + 6
inline constexpr std::uint32_t kFatEvidenceDirectory = 0x010;        // "." and ".." on the grid
inline constexpr std::uint32_t kFatEvidenceFirstFat = 0x040;
inline constexpr std::uint32_t kFatEvidenceUseFirstFat = 0x080;
inline constexpr std::uint32_t kFatEvidenceSecondFat = 0x100;
inline constexpr std::uint32_t kFatEvidenceUseSecondFat = 0x200;

// FAT candidate. The base members as the FAT scan fills them: firstSector is
// the sector of cluster 2 (the data start), originalFirstSector the partition
// start.
class CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  // Longest volume label kept, in characters.
  static constexpr std::size_t kMaxVolumeLabelLength = 16;

  int GetKind() const override { return kCandidateFat; }

  std::u16string volumeLabel;
  std::uint16_t reservedSectors = 0;
  std::int64_t fatSectors = 0;  // size of one FAT
  std::int64_t clusterCount = 0;
  // FAT12/16: root directory sectors; FAT32: root cluster.
  std::uint32_t root = 0;
  std::uint32_t evidence = 0;
};

// exFAT evidence flags.
inline constexpr std::uint32_t kExfatEvidenceBoot = 0x01;        // a boot region with its checksum at the start
inline constexpr std::uint32_t kExfatEvidenceBackupBoot = 0x02;  // the backup boot region 12 sectors on
inline constexpr std::uint32_t kExfatEvidenceFat = 0x04;         // the FAT's first sector where expected
inline constexpr std::uint32_t kExfatEvidenceRoot = 0x08;        // a root folder's volume entries on the grid
inline constexpr std::uint32_t kExfatEvidenceFolders = 0x10;     // the grid inferred from the clusters folders name

// exFAT candidate. The base members as the exFAT scan fills them:
// firstSector is the sector of cluster 2 (the cluster heap),
// originalFirstSector the volume start (where its boot sector is; without
// one, the first sector of its FAT, else the heap), sectorsPerCluster the
// cluster size in 512-byte sectors (also above 255).
class CExfatSearchedPartitionInfo : public CSearchedPartitionInfo {
 public:
  int GetKind() const override { return kCandidateExfat; }

  std::u16string volumeLabel;
  std::int64_t fatFirstSector = -1;  // absolute; -1 when no FAT is known
  std::int64_t clusterCount = 0;
  std::uint32_t rootCluster = 0;  // 0 when no root is known
  std::uint32_t evidence = 0;
};

}  // namespace tarnwick
