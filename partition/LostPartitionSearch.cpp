#include "partition/LostPartitionSearch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "fat/FatBootSector.h"
#include "fat/FatLayout.h"
#include "fat/FatVolumeLabel.h"
#include "fat/exfat/ExfatBootSector.h"
#include "fat/exfat/ExfatVolume.h"
#include "partition/BackupBootSector.h"
#include "partition/PartitionTable.h"
#include "platform/Log.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsMft.h"
#include "scan/ntfs/NtfsRecord.h"
#include "storage/BackupBootRegion.h"

namespace tarnwick {

namespace {

std::u16string CutLabel(const std::u16string& text) {
  return text.substr(0, std::min(text.size(), kMaxLostLabelLength));
}

// Sectors a find spans on the disk: the file system's own length, or what
// remains of the disk when that length is 0 or reaches past its end.
std::uint64_t SectorsOnDisk(std::uint64_t first, std::uint64_t ownLength, std::uint64_t diskSectors) {
  const std::uint64_t remaining = diskSectors > first ? diskSectors - first : 0;
  return ownLength == 0 || ownLength > remaining ? remaining : ownLength;
}

// Fills the record. The device spans the file system's own length (the
// sectors on the disk when it gives none).
void FillRecord(LostPartitionRecord& record, IStorageDev* disk, std::uint64_t first, std::uint64_t ownLength,
                std::uint64_t diskSectors, int type, const std::u16string& label) {
  record.firstSector = first;
  record.sectorCount = SectorsOnDisk(first, ownLength, diskSectors);
  record.type = type;
  record.label = CutLabel(label);
  record.device = std::make_unique<CPartitionDevice>(disk, first, ownLength != 0 ? ownLength : record.sectorCount);
  record.fromBackup = false;
  record.backupSector = 0;
}

// The sector at sector of the disk, when around (which starts at
// aroundFirst) holds it.
ByteView SectorAround(ByteView around, std::uint64_t aroundFirst, std::uint64_t sector) {
  if (sector < aroundFirst || (sector - aroundFirst) >= around.size() / kSectorSize) return {};
  return around.Sub(static_cast<std::size_t>(sector - aroundFirst) * kSectorSize, kSectorSize);
}

// Sector of cluster n of a volume at first; empty when it does not fit.
std::optional<std::uint64_t> ClusterStart(std::uint64_t first, std::uint64_t cluster, std::uint64_t sectorsPerCluster) {
  const std::optional<std::uint64_t> offset = CheckedMul(cluster, sectorsPerCluster);
  return offset ? CheckedAdd(first, *offset) : std::nullopt;
}

// The first four records of an MFT, in order.
constexpr std::array<std::u16string_view, 4> kFirstMftRecords = {u"$MFT", u"$MFTMirr", u"$LogFile", u"$Volume"};

// True when the four records at sector are valid file records named as the
// first four of an MFT.
bool HoldsFirstMftRecords(IStorageDev& disk, std::uint64_t sector, std::uint32_t recordBytes) {
  std::vector<std::uint8_t> buffer(std::size_t{4} * recordBytes);
  if (!disk.ReadSectors(buffer.data(), sector, buffer.size() / kSectorSize)) return false;
  for (std::size_t i = 0; i < kFirstMftRecords.size(); ++i) {
    const FileRecordView record(ByteView(buffer.data() + i * recordBytes, recordBytes));
    if (!record.IsValid()) return false;
    const std::optional<FileNameValue> name = FindFileName(record.Bytes(), 0);
    if (!name || name->name != kFirstMftRecords[i]) return false;
  }
  return true;
}

// The volume sector sizes a backup copy may count in, as 512-byte sectors.
constexpr std::array<std::uint64_t, 4> kVolumeSectorSizes = {1, 2, 4, 8};

// exFAT's boot region is 12 volume sectors; its copy follows it.
constexpr std::uint64_t kExfatBootRegionSectors = 12;

// A FAT32 FSInfo sector: its three signatures.
bool IsFsInfoSector(ByteView sector) {
  return sector.le32(0) == 0x41615252u && sector.le32(484) == 0x61417272u && sector.le32(508) == 0xAA550000u;
}

// The last 512 bytes of an exFAT extended boot sector: its signature ends
// them (00 00 55 AA).
bool EndsExfatExtendedBootSector(ByteView sector) { return sector.le32(508) == 0xAA550000u; }

}  // namespace

LostPartitionRecord CopyLostPartitionRecord(const LostPartitionRecord& record) {
  LostPartitionRecord copy;
  copy.firstSector = record.firstSector;
  copy.sectorCount = record.sectorCount;
  copy.type = record.type;
  copy.label = record.label;
  copy.fromBackup = record.fromBackup;
  copy.backupSector = record.backupSector;
  if (record.device)
    copy.device = std::make_unique<CPartitionDevice>(record.device->GetParent(), record.device->GetFirstSector(),
                                                     record.device->GetSectorCount());
  return copy;
}

// ---- progressions ----

CPartitionSearchCylinders::CPartitionSearchCylinders(std::uint64_t deviceSectors, std::uint64_t heads,
                                                     std::uint64_t sectorsPerTrack)
    : deviceSectors_(deviceSectors),
      heads_(std::max<std::uint64_t>(heads, 1)),
      sectorsPerTrack_(std::max<std::uint64_t>(sectorsPerTrack, 1)),
      step_(CheckedMul(heads_, sectorsPerTrack_).value_or(UINT64_MAX)) {}

std::uint64_t CPartitionSearchCylinders::GetStepCount() const { return deviceSectors_ / heads_ / sectorsPerTrack_; }

std::uint64_t CPartitionSearchCylinders::CurrentPosition() const {
  return CheckedMul(index_, step_).value_or(UINT64_MAX);
}

std::uint64_t CPartitionSearchCylinders::NextPosition() {
  const std::uint64_t position = CurrentPosition();
  // Once past 64 bits the position stays at UINT64_MAX, past every disk.
  if (position != UINT64_MAX) ++index_;
  return position;
}

// ---- FAT ----

namespace {

// A FAT volume at position described by boot (its own boot sector or the
// copy): the first FAT, after the reserved sectors, must start with the
// media markers. A count that points past the disk fails the read.
bool CheckFatVolume(IStorageDev& device, std::uint64_t deviceSectors, const FATBootSector& boot, std::uint64_t position,
                    LostPartitionRecord& record) {
  const std::optional<std::uint64_t> fat = CheckedAdd(position, boot.ReservedSectors());
  if (!fat) return false;
  std::array<std::uint8_t, kSectorSize> header{};
  if (!device.ReadSectors(header.data(), *fat, 1)) return false;
  if (!IsFATHeaderSector(ByteView(header.data(), header.size()))) return false;

  std::u16string label;
  ReadFATVolumeLabel(device, position, boot, label);
  FillRecord(record, &device, position, boot.TotalSectors(), deviceSectors, boot.GetType(), label);
  return true;
}

}  // namespace

bool CPartitionFATSearchController::CheckBootSector(ByteView sector, std::uint64_t position,
                                                    LostPartitionRecord& record) {
  if (!device_) return false;
  const FATBootSector boot(sector);
  if (!boot.IsFat()) return false;
  return CheckFatVolume(*device_, deviceSectors_, boot, position, record);
}

bool CPartitionFATSearchController::CheckBackupBootSector(ByteView around, std::uint64_t aroundFirst,
                                                          std::uint64_t candidate, LostPartitionRecord& record) {
  if (!device_) return false;
  const ByteView own = SectorAround(around, aroundFirst, candidate);
  if (own.empty() || FATBootSector(own).IsFat()) return false;
  std::array<std::uint8_t, kSectorSize> read{};
  for (const std::uint64_t k : kVolumeSectorSizes) {
    const std::uint64_t offset = fat::kBackupBootOffset * k;
    const std::optional<std::uint64_t> at = CheckedAdd(candidate, offset);
    if (!at) return false;
    ByteView copy = SectorAround(around, aroundFirst, *at);
    if (copy.empty()) {
      // Further on than the sectors read: worth a read only when the
      // volume's FSInfo sector stands in its second volume sector.
      if (!IsFsInfoSector(SectorAround(around, aroundFirst, candidate + k)) ||
          !device_->ReadSectors(read.data(), *at, 1))
        continue;
      copy = ByteView(read.data(), read.size());
    }
    if (!IsFat32BackupAt(copy, offset) || FATBootSector(copy).DeviceSectorsPerSector() != k) continue;
    const FATBootSector boot(copy);
    if (!CheckFatVolume(*device_, deviceSectors_, boot, candidate, record)) return false;
    record.fromBackup = true;
    record.backupSector = *at;
    return true;
  }
  return false;
}

// ---- NTFS ----

bool CPartitionNTFSSearchController::CheckBootSector(ByteView sector, std::uint64_t position,
                                                     LostPartitionRecord& record) {
  if (!device_ || !HasNtfsOemId(sector) || !IsNtfsBootSector(sector)) return false;
  const NtfsBootSector boot(sector);
  // The volume's length in 512-byte sectors, all 64 bits of the field (a
  // volume of 2 TiB or more does not fit in its low half).
  const std::uint64_t total = boot.TotalSectors();

  // The backup copy of the boot sector lies in the last sector of a volume,
  // total sectors after its start: when that start holds the same boot
  // sector, this is the backup and the volume was found (or will be) there.
  if (total != 0 && position >= total) {
    std::array<std::uint8_t, kSectorSize> primary{};
    if (device_->ReadSectors(primary.data(), position - total, 1)) {
      const ByteView view(primary.data(), primary.size());
      const NtfsBootSector other(view);
      if (HasNtfsOemId(view) && IsNtfsBootSector(view) && other.TotalSectors() == total &&
          other.VolumeSerial() == boot.VolumeSerial() && other.MftCluster() == boot.MftCluster())
        return false;
    }
  }

  // Otherwise it may be the copy of a volume whose own boot sector is gone.
  return CheckVolume(boot, position, total, record) || CheckCopy(boot, position, record);
}

bool CPartitionNTFSSearchController::CheckBackupBootSector(ByteView around, std::uint64_t aroundFirst,
                                                           std::uint64_t candidate, LostPartitionRecord& record) {
  if (!device_) return false;
  // The last volume sector before the candidate: 512 bytes, or 1, 2 or 4
  // KiB on a volume of larger sectors.
  for (const std::uint64_t k : {1, 2, 4, 8}) {
    if (candidate < k) break;
    const ByteView copy = SectorAround(around, aroundFirst, candidate - k);
    if (copy.empty() || !HasNtfsOemId(copy) || !IsNtfsBootSector(copy)) continue;
    const NtfsBootSector boot(copy);
    if (boot.DeviceSectorsPerSector() == k && CheckCopy(boot, candidate - k, record)) return true;
  }
  return false;
}

bool CPartitionNTFSSearchController::CheckCopy(const NtfsBootSector& boot, std::uint64_t at,
                                               LostPartitionRecord& record) {
  // The volume whose last (own) sector this is: the copy lies its total
  // sectors after the volume's start.
  const std::uint64_t total = boot.TotalSectors();
  if (total == 0 || total > at) return false;
  const std::uint64_t start = at - total;
  std::array<std::uint8_t, kSectorSize> own{};
  if (device_->ReadSectors(own.data(), start, 1) && IsNtfsBootSector(ByteView(own.data(), own.size()))) return false;
  // The volume's window keeps its copy.
  if (!CheckVolume(boot, start, total + boot.DeviceSectorsPerSector(), record)) return false;
  record.fromBackup = true;
  record.backupSector = at;
  return true;
}

bool CPartitionNTFSSearchController::CheckVolume(const NtfsBootSector& boot, std::uint64_t position,
                                                 std::uint64_t ownLength, LostPartitionRecord& record) {
  const std::uint32_t recordBytes = boot.GetUsableBytesPerFileRecord();
  const std::uint64_t spc = boot.SectorsPerCluster();
  if (recordBytes == 0 || !IsValidSectorsPerCluster(spc)) return false;
  const std::optional<std::uint64_t> mft = ClusterStart(position, boot.MftCluster(), spc);
  const std::optional<std::uint64_t> mirror = ClusterStart(position, boot.MftMirrCluster(), spc);
  if (!(mft && HoldsFirstMftRecords(*device_, *mft, recordBytes)) &&
      !(mirror && HoldsFirstMftRecords(*device_, *mirror, recordBytes)))
    return false;

  // The label is the name held by $Volume, record 3 of the MFT.
  std::u16string label;
  if (mft) {
    const std::optional<std::uint64_t> volume = CheckedAdd(*mft, 3 * (recordBytes / kSectorSize));
    std::vector<std::uint8_t> buffer(recordBytes);
    if (volume && device_->ReadSectors(buffer.data(), *volume, recordBytes / kSectorSize))
      ExtractVolumeLabel(ByteView(buffer.data(), buffer.size()), label, kMaxLostLabelLength);
  }
  FillRecord(record, device_, position, ownLength, deviceSectors_, kFsNtfs, label);
  return true;
}

// ---- exFAT ----

bool CPartitionExFATSearchController::CheckBootSector(ByteView sector, std::uint64_t position,
                                                      LostPartitionRecord& record) {
  if (!device_ || !IsExFatBootSector(sector)) return false;
  CVolumeDev volume(device_, position);
  ExfatVolumeInfo info;
  if (!ProbeExFatVolume(volume, 0, info)) return false;
  FillRecord(record, device_, position, info.sectorCount, deviceSectors_, kFsExFat, info.label);
  return true;
}

bool CPartitionExFATSearchController::CheckBackupBootSector(ByteView around, std::uint64_t aroundFirst,
                                                            std::uint64_t candidate, LostPartitionRecord& record) {
  if (!device_) return false;
  const ByteView own = SectorAround(around, aroundFirst, candidate);
  if (own.empty() || IsExFatBootSector(own)) return false;
  for (const std::uint64_t k : kVolumeSectorSizes) {
    const std::uint64_t offset = kExfatBootRegionSectors * k;
    const std::optional<std::uint64_t> at = CheckedAdd(candidate, offset);
    if (!at) return false;
    // A volume of 512-byte sectors: its copy's boot sector was read with
    // the candidate. Of larger sectors: the end of its first extended boot
    // sector was.
    const ByteView copy = SectorAround(around, aroundFirst, *at);
    if (k == 1 ? copy.empty() || !IsExFatBootSector(copy)
               : !EndsExfatExtendedBootSector(SectorAround(around, aroundFirst, candidate + 2 * k - 1)))
      continue;
    std::vector<std::uint8_t> region(static_cast<std::size_t>(offset) * kSectorSize);
    if (!device_->ReadSectors(region.data(), *at, offset) ||
        !IsExfatBackupRegionAt(ByteView(region.data(), region.size()), offset))
      continue;
    CVolumeDev volume(device_, candidate);
    CBackupBootRegionDev restored(volume, 0, offset, offset);
    ExfatVolumeInfo info;
    if (!ProbeExFatVolume(restored, 0, info)) return false;
    FillRecord(record, device_, candidate, info.sectorCount, deviceSectors_, kFsExFat, info.label);
    record.fromBackup = true;
    record.backupSector = *at;
    return true;
  }
  return false;
}

// ---- the searcher ----

void LostPartitionSearcher::SetDevice(IStorageDev* disk) {
  disk_ = disk;
  diskSectors_ = disk ? disk->GetSectorCount() : 0;
}

void LostPartitionSearcher::AddFileSystemController(std::unique_ptr<IPartitionFileSystemSearchController> controller) {
  if (controller) controllers_.push_back(std::move(controller));
}

void LostPartitionSearcher::SetGeometry(std::uint32_t tracksPerCylinder, std::uint32_t sectorsPerTrack) {
  algorithms_.push_back(std::make_unique<CPartitionSearchAccordingTo255Head>(diskSectors_));
  algorithms_.push_back(std::make_unique<CPartitionSearchAccordingTo240Head>(diskSectors_));
  // A geometry without sectors per track has no cylinders to walk.
  if (tracksPerCylinder != 0 && sectorsPerTrack != 0)
    algorithms_.push_back(
        std::make_unique<CPartitionSearchCustomTracksAndSectors>(diskSectors_, tracksPerCylinder, sectorsPerTrack));
  algorithms_.push_back(std::make_unique<CPartitionSearchMiBAligned>(diskSectors_));
}

bool LostPartitionSearcher::Run(IPartitionSearchCallback& callback) {
  try {
    std::thread worker([this, &callback] { Search(callback); });
    worker.join();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void LostPartitionSearcher::Report(IPartitionSearchCallback& callback) {
  if (!record_.fromBackup && record_.sectorCount != 0) {
    std::uint64_t& end = volumes_[record_.firstSector];
    end = std::max(end, record_.firstSector + record_.sectorCount);  // cut to the disk: no overflow
  }
  if (reported_.insert(record_.firstSector).second) callback.OnPartitionFound(record_);
}

bool LostPartitionSearcher::InsideFoundVolume(std::uint64_t first, std::uint64_t end) const {
  // Volumes are found in increasing order of their first sector; any of
  // them may hold the range.
  for (const auto& [volumeFirst, volumeEnd] : volumes_) {
    if (volumeFirst >= first) break;
    if (end <= volumeEnd) return true;
  }
  return false;
}

void LostPartitionSearcher::Probe(std::uint64_t position, IPartitionSearchCallback& callback) {
  // The candidate with the sectors around it in one read (as quick as one
  // sector on a disk); when that fails, the candidate alone. Inside a
  // volume found already, the candidate alone: the sectors around it are
  // that volume's.
  const std::uint64_t first = position >= kBackupProbeBefore ? position - kBackupProbeBefore : 0;
  const std::uint64_t end = std::min(diskSectors_, position + kBackupProbeAfter + 1);
  std::array<std::uint8_t, (kBackupProbeBefore + 1 + kBackupProbeAfter) * kSectorSize> around{};
  ++probed_;
  ByteView aroundView(around.data(), (end - first) * kSectorSize);
  ByteView view = aroundView.Sub((position - first) * kSectorSize, kSectorSize);
  if (InsideFoundVolume(first, end) || !disk_->ReadSectors(around.data(), first, end - first)) {
    aroundView = ByteView();
    if (!disk_->ReadSectors(around.data(), position, 1)) return;  // unreadable: skipped
    view = ByteView(around.data(), kSectorSize);
  }
  for (const auto& controller : controllers_) {
    if (!controller->CheckBootSector(view, position, record_)) continue;
    Report(callback);
    return;
  }
  if (aroundView.empty()) return;
  for (const auto& controller : controllers_) {
    if (!controller->CheckBackupBootSector(aroundView, first, position, record_)) continue;
    Report(callback);
    return;
  }
}

void LostPartitionSearcher::Search(IPartitionSearchCallback& callback) {
  done_ = false;
  reported_.clear();
  volumes_.clear();
  probed_ = 0;
  if (disk_ == nullptr) {
    done_ = true;
    return;
  }
  const CPartitionSearchCustomTracksAndSectors* custom = nullptr;
  for (const auto& controller : controllers_) controller->SetDevice(disk_);
  for (const auto& algorithm : algorithms_)
    if (algorithm->GetAlgorithmKind() == kSearchKindCustom)
      custom = static_cast<const CPartitionSearchCustomTracksAndSectors*>(algorithm.get());
  for (const auto& controller : controllers_) controller->BeginSearch();

  std::uint64_t total = 0;
  for (const auto& algorithm : algorithms_) total = CheckedAdd(total, algorithm->GetStepCount()).value_or(UINT64_MAX);
  callback.SetRange(0, total);
  callback.SetStep(1);

  std::optional<std::uint64_t> previous;  // none before the first candidate
  while (!algorithms_.empty()) {
    if (callback.IsCancelled()) break;
    callback.Step();
    callback.PumpMessages();

    // The next candidate is the smallest position past the previous one over
    // all progressions (the first in list order on ties), so a sector that
    // lies on several progressions is visited once.
    IPartitionSearchAlgorithm* next = nullptr;
    for (const auto& algorithm : algorithms_) {
      if (previous)
        while (algorithm->CurrentPosition() <= *previous && algorithm->CurrentPosition() != UINT64_MAX)
          algorithm->NextPosition();
      if (next == nullptr || algorithm->CurrentPosition() < next->CurrentPosition()) next = algorithm.get();
    }
    const std::uint64_t position = next->NextPosition();
    previous = position;
    if (position >= diskSectors_) break;

    Probe(position, callback);
    callback.PumpMessages();
    // The first partition of a disk usually begins on the second track of
    // its cylinder (a MiB boundary has no second track).
    if (custom && next->GetAlgorithmKind() != kSearchKindMiB) {
      const std::optional<std::uint64_t> second = CheckedAdd(position, custom->GetSectorsPerTrack());
      if (second && *second < diskSectors_) Probe(*second, callback);
    }
  }
  for (const auto& controller : controllers_) controller->EndSearch();
  WriteLog(2, "lost-partition search: %llu candidate sectors read of %llu", static_cast<unsigned long long>(probed_),
           static_cast<unsigned long long>(diskSectors_));
  done_ = true;
}

// ---- the whole operation ----

namespace {

// Passes the progress on and keeps a copy of every find.
class CollectingCallback : public IPartitionSearchCallback {
 public:
  CollectingCallback(IPartitionSearchCallback& progress, LostPartitionList& finds)
      : progress_(progress), finds_(finds) {}
  void PumpMessages() override { progress_.PumpMessages(); }
  void Step() override { progress_.Step(); }
  bool IsCancelled() override { return progress_.IsCancelled(); }
  void SetStep(std::uint64_t step) override { progress_.SetStep(step); }
  void StepOne() override { progress_.StepOne(); }
  void SetRange(std::uint64_t low, std::uint64_t high) override { progress_.SetRange(low, high); }
  void SetPosition(std::uint64_t position) override { progress_.SetPosition(position); }
  void Refresh() override { progress_.Refresh(); }
  void OnPartitionFound(const LostPartitionRecord& record) override {
    finds_.push_back(CopyLostPartitionRecord(record));
    progress_.OnPartitionFound(record);
  }

 private:
  IPartitionSearchCallback& progress_;
  LostPartitionList& finds_;
};

}  // namespace

std::size_t SearchLostPartitions(IStorageDev& disk, const DiskGeometry& geometry, LostPartitionSearcher& searcher,
                                 IPartitionSearchCallback& progress, LostPartitionList& out) {
  searcher.SetDevice(&disk);
  searcher.AddFileSystemController(std::make_unique<CPartitionFATSearchController>());
  searcher.AddFileSystemController(std::make_unique<CPartitionNTFSSearchController>());
  searcher.AddFileSystemController(std::make_unique<CPartitionExFATSearchController>());
  searcher.SetGeometry(geometry.tracksPerCylinder, geometry.sectorsPerTrack);

  LostPartitionList finds;
  CollectingCallback collector(progress, finds);
  if (!searcher.Run(collector)) searcher.Search(collector);

  PartitionEntryList table;
  CPartitionTableAnalyze::AnalyzePartitionTable(disk, table);
  std::size_t appended = 0;
  for (LostPartitionRecord& find : finds) {
    const bool known = std::any_of(table.begin(), table.end(), [&](const std::unique_ptr<PartitionEntry>& entry) {
      return entry && entry->firstSector == find.firstSector;
    });
    if (known) continue;
    out.push_back(std::move(find));
    ++appended;
  }
  return appended;
}

std::size_t SearchLostPartitions(CDiskDev& disk, LostPartitionSearcher& searcher, IPartitionSearchCallback& progress,
                                 LostPartitionList& out) {
  DiskGeometry geometry;
  if (!disk.GetGeometry(geometry)) geometry = DiskGeometry{};
  return SearchLostPartitions(static_cast<IStorageDev&>(disk), geometry, searcher, progress, out);
}

}  // namespace tarnwick
