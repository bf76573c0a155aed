#include "partition/LostPartitionSearch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "fat/FatBootSector.h"
#include "fat/FatVolumeLabel.h"
#include "partition/PartitionTable.h"
#include "platform/Log.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsMft.h"
#include "scan/ntfs/NtfsRecord.h"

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

}  // namespace

LostPartitionRecord CopyLostPartitionRecord(const LostPartitionRecord& record) {
  LostPartitionRecord copy;
  copy.firstSector = record.firstSector;
  copy.sectorCount = record.sectorCount;
  copy.type = record.type;
  copy.label = record.label;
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

void CPartitionFATSearchController::SetDevice(IStorageDev* device) {
  device_ = device;
  deviceSectors_ = device ? device->GetSectorCount() : 0;
}

bool CPartitionFATSearchController::CheckBootSector(ByteView sector, std::uint64_t position,
                                                    LostPartitionRecord& record) {
  if (!device_) return false;
  const FATBootSector boot(sector);
  if (!boot.IsFat()) return false;
  // The first FAT follows the reserved sectors; a count that points past
  // the disk fails the read.
  const std::optional<std::uint64_t> fat = CheckedAdd(position, boot.ReservedSectors());
  if (!fat) return false;
  std::array<std::uint8_t, kSectorSize> header{};
  if (!device_->ReadSectors(header.data(), *fat, 1)) return false;
  if (!IsFATHeaderSector(ByteView(header.data(), header.size()))) return false;

  std::u16string label;
  ReadFATVolumeLabel(*device_, position, boot, label);
  FillRecord(record, device_, position, boot.TotalSectors(), deviceSectors_, boot.GetType(), label);
  return true;
}

// ---- NTFS ----

void CPartitionNTFSSearchController::SetDevice(IStorageDev* device) {
  device_ = device;
  deviceSectors_ = device ? device->GetSectorCount() : 0;
}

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
  FillRecord(record, device_, position, total, deviceSectors_, kFsNtfs, label);
  return true;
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

void LostPartitionSearcher::Probe(std::uint64_t position, IPartitionSearchCallback& callback) {
  std::array<std::uint8_t, kSectorSize> sector{};
  ++probed_;
  if (!disk_->ReadSectors(sector.data(), position, 1)) return;  // unreadable: skipped
  const ByteView view(sector.data(), sector.size());
  for (const auto& controller : controllers_) {
    if (!controller->CheckBootSector(view, position, record_)) continue;
    if (reported_.insert(record_.firstSector).second) callback.OnPartitionFound(record_);
    return;
  }
}

void LostPartitionSearcher::Search(IPartitionSearchCallback& callback) {
  done_ = false;
  reported_.clear();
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
