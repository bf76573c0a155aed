// The search for lost partitions: partitions that are no longer in the
// disk's table but whose boot sector still lies where the partition began.
//
// Partitioning tools of the cylinder era started partitions on cylinder
// boundaries of a conventional geometry (255 or 240 heads of 63 sectors) or,
// for the first partition, on the second track of cylinder 0. The search
// visits only those candidate sectors (one progression per geometry, each
// sector once), asks a FAT and an NTFS checker whether a believable boot
// sector sits there, and reports every find to a callback as it comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/ByteView.h"
#include "scan/FileSystemType.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "storage/StorageDev.h"

namespace tarnwick {

// ---- candidate sectors ----

// One arithmetic progression of candidate sectors 0, step, 2 * step, ...
class IPartitionSearchAlgorithm {
 public:
  virtual ~IPartitionSearchAlgorithm() = default;
  // Device sectors / heads / sectors per track (integer divisions in that
  // order): the number of cylinders, i.e. of steps over the device.
  virtual std::uint64_t GetStepCount() const = 0;
  // The position of the current index, then moves to the next index.
  virtual std::uint64_t NextPosition() = 0;
  virtual int GetAlgorithmKind() const = 0;
  // The position of the current index (index * step; UINT64_MAX once that
  // no longer fits in 64 bits).
  virtual std::uint64_t CurrentPosition() const = 0;
};

// Kind codes of the progressions.
inline constexpr int kSearchKind255Head = 0;
inline constexpr int kSearchKind240Head = 1;
inline constexpr int kSearchKindCustom = 3;
inline constexpr int kSearchKindMiB = 4;

// A progression over a geometry of heads x sectors per track; the step is
// one cylinder. A head or sector count of 0 is taken as 1, so that the step
// is never 0 and the divisions are defined.
class CPartitionSearchCylinders : public IPartitionSearchAlgorithm {
 public:
  CPartitionSearchCylinders(std::uint64_t deviceSectors, std::uint64_t heads, std::uint64_t sectorsPerTrack);

  std::uint64_t GetStepCount() const override;
  std::uint64_t NextPosition() override;
  std::uint64_t CurrentPosition() const override;

  std::uint64_t GetHeads() const { return heads_; }
  std::uint64_t GetSectorsPerTrack() const { return sectorsPerTrack_; }
  std::uint64_t GetStep() const { return step_; }

 private:
  std::uint64_t deviceSectors_;
  std::uint64_t heads_;
  std::uint64_t sectorsPerTrack_;
  std::uint64_t step_;
  std::uint64_t index_ = 0;
};

// 255 heads x 63 sectors: every 16065 sectors.
class CPartitionSearchAccordingTo255Head : public CPartitionSearchCylinders {
 public:
  explicit CPartitionSearchAccordingTo255Head(std::uint64_t deviceSectors)
      : CPartitionSearchCylinders(deviceSectors, 255, 63) {}
  int GetAlgorithmKind() const override { return kSearchKind255Head; }
};

// 240 heads x 63 sectors: every 15120 sectors.
class CPartitionSearchAccordingTo240Head : public CPartitionSearchCylinders {
 public:
  explicit CPartitionSearchAccordingTo240Head(std::uint64_t deviceSectors)
      : CPartitionSearchCylinders(deviceSectors, 240, 63) {}
  int GetAlgorithmKind() const override { return kSearchKind240Head; }
};

// The disk's own geometry (tracks per cylinder x sectors per track). The
// searcher also probes the second track of each of its cylinders.
class CPartitionSearchCustomTracksAndSectors : public CPartitionSearchCylinders {
 public:
  CPartitionSearchCustomTracksAndSectors(std::uint64_t deviceSectors, std::uint64_t tracksPerCylinder,
                                         std::uint64_t sectorsPerTrack)
      : CPartitionSearchCylinders(deviceSectors, tracksPerCylinder, sectorsPerTrack) {}
  int GetAlgorithmKind() const override { return kSearchKindCustom; }
};

// Every 2048 sectors: partitioning tools have started partitions on 1 MiB
// boundaries for years, which the cylinder progressions miss. One sector
// per MiB is read.
class CPartitionSearchMiBAligned : public CPartitionSearchCylinders {
 public:
  explicit CPartitionSearchMiBAligned(std::uint64_t deviceSectors)
      : CPartitionSearchCylinders(deviceSectors, 1, 2048) {}
  int GetAlgorithmKind() const override { return kSearchKindMiB; }
};

// ---- finds ----

inline constexpr std::size_t kMaxLostLabelLength = 100;

// One partition found by the search.
struct LostPartitionRecord {
  std::uint64_t firstSector = 0;
  // Sectors the partition spans on the disk: the file system's own length,
  // cut to the sectors that remain on the disk.
  std::uint64_t sectorCount = 0;
  int type = kFsUnknown;  // FileSystemType code
  std::u16string label;   // at most kMaxLostLabelLength characters
  // Window of the disk over the file system's own length (which may reach
  // past the disk's end: reads there fail). The disk must outlive it.
  std::unique_ptr<CPartitionDevice> device;
  // Found by the backup copy of its boot sector (the boot sector at
  // firstSector fails its test); the length and the window then include
  // that copy.
  bool fromBackup = false;
  // Then: the disk sector where the copy begins.
  std::uint64_t backupSector = 0;
};

using LostPartitionList = std::list<LostPartitionRecord>;

// A copy of a record with a device of its own over the same window.
LostPartitionRecord CopyLostPartitionRecord(const LostPartitionRecord& record);

// ---- boot-sector checkers ----

class IPartitionFileSystemSearchController {
 public:
  virtual ~IPartitionFileSystemSearchController() = default;
  // The disk being searched (not owned); its length is read here.
  virtual void SetDevice(IStorageDev* device) = 0;
  virtual void BeginSearch() {}
  virtual void EndSearch() {}
  // True when sector (512 bytes read at position) is the boot sector of a
  // file system this checker knows; record is then filled.
  virtual bool CheckBootSector(ByteView sector, std::uint64_t position, LostPartitionRecord& record) = 0;
  // True when the sectors around a candidate sector hold the backup copy of
  // the boot sector of a volume this checker knows whose own boot sector is
  // gone; record is then filled (fromBackup set). around holds the sectors
  // from aroundFirst on (kBackupProbeBefore before the candidate, the
  // candidate, and kBackupProbeAfter after it, fewer at the disk's ends).
  virtual bool CheckBackupBootSector(ByteView /*around*/, std::uint64_t /*aroundFirst*/, std::uint64_t /*candidate*/,
                                     LostPartitionRecord& /*record*/) {
    return false;
  }
};

// A checker that keeps the disk it was given and the disk's length.
class CPartitionSearchControllerOnDisk : public IPartitionFileSystemSearchController {
 public:
  void SetDevice(IStorageDev* device) override {
    device_ = device;
    deviceSectors_ = device ? device->GetSectorCount() : 0;
  }

 protected:
  IStorageDev* device_ = nullptr;
  std::uint64_t deviceSectors_ = 0;
};

// The sectors read around each candidate for the backup copies: the eight
// before it (the last sector of a volume that ends there, of 512 bytes to 4
// KiB: an NTFS copy) and the fifteen after it (FAT32's copy at 6, exFAT's
// boot region copy at 12, on volumes of 512-byte sectors; on volumes of
// larger sectors, whose copies lie further on, the second volume sector: a
// FAT32 FSInfo sector, or the end of exFAT's first extended boot sector).
// With the candidate that is 24 sectors, three pages of 4 KiB.
inline constexpr std::uint64_t kBackupProbeBefore = 8;
inline constexpr std::uint64_t kBackupProbeAfter = 15;

// A FAT12/16/32 boot sector whose first FAT, after the reserved sectors,
// starts with the media markers.
class CPartitionFATSearchController : public CPartitionSearchControllerOnDisk {
 public:
  bool CheckBootSector(ByteView sector, std::uint64_t position, LostPartitionRecord& record) override;
  // A FAT32 copy 6 volume sectors after the candidate: in the sectors read
  // around it, or (a volume of 1 to 4 KiB sectors) read when they show the
  // volume's FSInfo sector in its second volume sector.
  bool CheckBackupBootSector(ByteView around, std::uint64_t aroundFirst, std::uint64_t candidate,
                             LostPartitionRecord& record) override;
};

// An NTFS boot sector that is not the backup copy at the end of a volume,
// and whose MFT (or its mirror) begins with $MFT, $MFTMirr, $LogFile and
// $Volume.
class CPartitionNTFSSearchController : public CPartitionSearchControllerOnDisk {
 public:
  bool CheckBootSector(ByteView sector, std::uint64_t position, LostPartitionRecord& record) override;
  // A copy in the volume sector before the candidate: the volume begins its
  // total-sector count before that, and its own boot sector there fails
  // the test (else it is found there, or is a volume of the table).
  bool CheckBackupBootSector(ByteView around, std::uint64_t aroundFirst, std::uint64_t candidate,
                             LostPartitionRecord& record) override;

 private:
  // boot, read at sector at, as the copy in the last sector of a volume
  // whose own boot sector fails the test.
  bool CheckCopy(const NtfsBootSector& boot, std::uint64_t at, LostPartitionRecord& record);
  // The MFT test and the record of a volume at position described by boot.
  bool CheckVolume(const NtfsBootSector& boot, std::uint64_t position, std::uint64_t ownLength,
                   LostPartitionRecord& record);
};

// An exFAT boot region that mounts (boot checks, checksum sector, FAT,
// bitmap, up-case table and root folder).
class CPartitionExFATSearchController : public CPartitionSearchControllerOnDisk {
 public:
  bool CheckBootSector(ByteView sector, std::uint64_t position, LostPartitionRecord& record) override;
  // The boot region's copy 12 volume sectors after the candidate: read when
  // its boot sector lies in the sectors read around the candidate (512-byte
  // sectors), or when they show the signature that ends the first extended
  // boot sector of a volume of 1 to 4 KiB sectors.
  bool CheckBackupBootSector(ByteView around, std::uint64_t aroundFirst, std::uint64_t candidate,
                             LostPartitionRecord& record) override;
};

// ---- progress and finds ----

// Told about the search's progress and its finds, on the search's thread.
// Every operation does nothing by default.
class IPartitionSearchCallback {
 public:
  virtual ~IPartitionSearchCallback() = default;
  // Called twice per candidate: a chance to keep a user interface alive.
  virtual void PumpMessages() {}
  // Once per candidate.
  virtual void Step() {}
  // Asked before each candidate; true ends the search.
  virtual bool IsCancelled() { return false; }
  // Once, with 1.
  virtual void SetStep(std::uint64_t /*step*/) {}
  // Not called by the search.
  virtual void StepOne() {}
  // Once, with 0 and the total number of steps of all progressions.
  virtual void SetRange(std::uint64_t /*low*/, std::uint64_t /*high*/) {}
  // Not called by the search.
  virtual void SetPosition(std::uint64_t /*position*/) {}
  // Not called by the search.
  virtual void Refresh() {}
  // For each find. The record is the searcher's own buffer, overwritten by
  // the next find: keep a copy (CopyLostPartitionRecord).
  virtual void OnPartitionFound(const LostPartitionRecord& /*record*/) {}
};

// ---- the search ----

class LostPartitionSearcher {
 public:
  // The whole disk to search (not owned); its length is read here.
  void SetDevice(IStorageDev* disk);
  // Checkers are asked in the order they were added.
  void AddFileSystemController(std::unique_ptr<IPartitionFileSystemSearchController> controller);
  // Adds the 255-head and the 240-head progressions, then, when both values
  // are non-zero, the disk's own geometry.
  void SetGeometry(std::uint32_t tracksPerCylinder, std::uint32_t sectorsPerTrack);
  // Runs the search on a thread of its own and waits for it. False when the
  // thread could not be started (nothing was searched).
  bool Run(IPartitionSearchCallback& callback);
  // The search itself, on the calling thread.
  void Search(IPartitionSearchCallback& callback);
  bool IsDone() const { return done_; }
  // Candidate sectors the last search read (the checkers read a few more
  // where a boot sector looks right).
  std::uint64_t GetSectorsProbed() const { return probed_; }

  const std::vector<std::unique_ptr<IPartitionSearchAlgorithm>>& Algorithms() const { return algorithms_; }

 private:
  // Reads the sector at position and asks the checkers, then, when none
  // knows it, asks them about the backup copies around it; reports a find.
  void Probe(std::uint64_t position, IPartitionSearchCallback& callback);
  void Report(IPartitionSearchCallback& callback);

  IStorageDev* disk_ = nullptr;
  std::uint64_t diskSectors_ = 0;
  std::vector<std::unique_ptr<IPartitionFileSystemSearchController>> controllers_;
  std::vector<std::unique_ptr<IPartitionSearchAlgorithm>> algorithms_;
  LostPartitionRecord record_;
  // First sectors already reported: the second-track probe of an odd
  // geometry can land on a sector that a progression visits too.
  std::set<std::uint64_t> reported_;
  // First sector -> end of the volumes found by their own boot sectors: a
  // candidate whose surroundings lie wholly inside one is not looked at for
  // backup copies (those sectors are the volume's own).
  std::map<std::uint64_t, std::uint64_t> volumes_;
  bool InsideFoundVolume(std::uint64_t first, std::uint64_t end) const;
  std::atomic<std::uint64_t> probed_ = 0;
  std::atomic<bool> done_ = false;
};

// The whole operation: searches disk (with the FAT, the NTFS and the exFAT
// checker added to searcher, and the given drive geometry), then appends to out the
// finds whose first sector no partition of the disk's table has. progress
// sees the search's progress and every find, including those dropped
// afterwards. Returns the number of records appended.
std::size_t SearchLostPartitions(IStorageDev& disk, const DiskGeometry& geometry, LostPartitionSearcher& searcher,
                                 IPartitionSearchCallback& progress, LostPartitionList& out);
// The same with the disk's own drive geometry (none when it reports none).
std::size_t SearchLostPartitions(CDiskDev& disk, LostPartitionSearcher& searcher, IPartitionSearchCallback& progress,
                                 LostPartitionList& out);

}  // namespace tarnwick
