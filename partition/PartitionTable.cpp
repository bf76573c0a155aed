#include "partition/PartitionTable.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <vector>

#include "fat/FatBootSector.h"
#include "fat/FatVolumeLabel.h"
#include "fat/exfat/ExfatVolume.h"
#include "partition/BackupBootSector.h"
#include "partition/PartitionRecords.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsMft.h"
#include "storage/BackupBootRegion.h"

namespace tarnwick {
namespace {

// The published GPT partition type GUIDs a listed partition must carry. Two
// appear twice (basic data is also Linux data; ZFS is also Solaris /usr):
// only membership matters.
constexpr std::array<const char*, 52> kKnownGptTypes = {
    "024DEE41-33E7-11D3-9D69-0008C781F39F",  // MBR partition scheme
    "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",  // EFI system partition
    "21686148-6449-6E6F-744E-656564454649",  // BIOS boot partition
    "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",  // Microsoft reserved partition
    "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",  // Basic data partition
    "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",  // LDM metadata partition
    "AF9B60A0-1431-4F62-BC68-3311714A69AD",  // LDM data partition
    "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC",  // Windows recovery environment
    "37AFFC90-EF7D-4E96-91C3-2D7AE055B174",  // IBM GPFS
    "75894C1E-3AEB-11D3-B7C1-7B03A0000000",  // HP-UX data
    "E2A1E728-32E3-11D6-A682-7B03A0000000",  // HP-UX service
    "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",  // Linux data (same as basic data)
    "A19D880F-05FC-4D3B-A006-743F0F84911E",  // Linux RAID
    "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F",  // Linux swap
    "E6D6D379-F507-44C2-A23C-238F2A3DF928",  // LVM
    "8DA63339-0007-60C0-C436-083AC8230908",  // Linux reserved
    "83BD6B9D-7F41-11DC-BE0B-001560B84F0F",  // FreeBSD boot
    "516E7CB4-6ECF-11D6-8FF8-00022D09712B",  // FreeBSD data
    "516E7CB5-6ECF-11D6-8FF8-00022D09712B",  // FreeBSD swap
    "516E7CB6-6ECF-11D6-8FF8-00022D09712B",  // UFS
    "516E7CB8-6ECF-11D6-8FF8-00022D09712B",  // Vinum volume manager
    "516E7CBA-6ECF-11D6-8FF8-00022D09712B",  // ZFS (FreeBSD)
    "48465300-0000-11AA-AA11-00306543ECAC",  // HFS
    "55465300-0000-11AA-AA11-00306543ECAC",  // Apple UFS
    "6A898CC3-1DD2-11B2-99A6-080020736631",  // ZFS
    "52414944-0000-11AA-AA11-00306543ECAC",  // Apple RAID
    "52414944-5F4F-11AA-AA11-00306543ECAC",  // Apple RAID offline
    "426F6F74-0000-11AA-AA11-00306543ECAC",  // Apple boot
    "4C616265-6C00-11AA-AA11-00306543ECAC",  // Apple label
    "5265636F-7665-11AA-AA11-00306543ECAC",  // Apple TV recovery
    "6A82CB45-1DD2-11B2-99A6-080020736631",  // Solaris boot
    "6A85CF4D-1DD2-11B2-99A6-080020736631",  // Solaris root
    "6A87C46F-1DD2-11B2-99A6-080020736631",  // Solaris swap
    "6A8B642B-1DD2-11B2-99A6-080020736631",  // Solaris backup
    "6A898CC3-1DD2-11B2-99A6-080020736631",  // Solaris /usr (same as ZFS)
    "6A8EF2E9-1DD2-11B2-99A6-080020736631",  // Solaris /var
    "6A90BA39-1DD2-11B2-99A6-080020736631",  // Solaris /home
    "6A9283A5-1DD2-11B2-99A6-080020736631",  // Solaris alternate sector
    "6A945A3B-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "6A9630D1-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "6A980767-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "6A96237F-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "6A8D2AC7-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "49F48D32-B10E-11DC-B99B-0019D1879648",  // NetBSD swap
    "49F48D5A-B10E-11DC-B99B-0019D1879648",  // NetBSD FFS
    "49F48D82-B10E-11DC-B99B-0019D1879648",  // NetBSD LFS
    "49F48DAA-B10E-11DC-B99B-0019D1879648",  // NetBSD RAID
    "2DB519C4-B10F-11DC-B99B-0019D1879648",  // NetBSD concatenated
    "2DB519EC-B10F-11DC-B99B-0019D1879648",  // NetBSD encrypted
    "FE3A2A5D-4F32-41A7-B725-ACCC3285A309",  // ChromeOS kernel
    "3CB8E202-3B7E-47DD-8A3C-7FF2A13CFCEC",  // ChromeOS rootfs
    "2E0A753D-9E48-43B0-8337-B15192CB1B5E",  // ChromeOS reserved
};

// OEM fields of BitLocker volumes ("MSWIN4.1" is what BitLocker To Go
// writes), each compared with the NUL byte that follows it.
constexpr std::size_t kBootOemId = 3;
constexpr std::array<std::uint8_t, 9> kBitLockerOem = {'-', 'F', 'V', 'E', '-', 'F', 'S', '-', 0};
constexpr std::array<std::uint8_t, 9> kMsWinOem = {'M', 'S', 'W', 'I', 'N', '4', '.', '1', 0};

// The logical sector sizes a partition table may count in.
bool IsLogicalSectorSize(std::uint32_t bytes) { return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096; }

// The FAT probe reads this many sectors for the boot-sector view.
constexpr std::uint64_t kFatProbeSectors = 4;

std::u16string Cut(const std::u16string& text, std::size_t max) { return text.substr(0, std::min(text.size(), max)); }

bool ProbeNtfs(IStorageDev& device, std::uint64_t s, FileSystemProbe& out) {
  NtfsBootSector boot;
  if (!ReadNtfsBootSector(device, s, boot)) return false;
  out.type = kFsNtfs;
  // The whole 64-bit total-sector field: taking only its low half would cut
  // the length of a volume of 2 TiB or more.
  out.sectorCount = boot.TotalSectors();
  out.sectorsPerCluster = boot.SectorsPerCluster();
  out.label.clear();
  std::u16string label;
  ReadVolumeLabel(device, s, boot, label);
  out.label = Cut(label, kMaxProbeLabelLength);
  return true;
}

bool ProbeFat(IStorageDev& device, std::uint64_t s, FileSystemProbe& out) {
  std::array<std::uint8_t, kFatProbeSectors * kSectorSize> buffer{};
  if (!device.ReadSectors(buffer.data(), s, kFatProbeSectors)) return false;
  const FATBootSector boot(ByteView(buffer.data(), buffer.size()));
  if (!boot.IsFat()) return false;
  out.type = boot.GetType();
  out.sectorCount = boot.TotalSectors();
  out.sectorsPerCluster = 0;
  out.label.clear();
  std::u16string label;
  ReadFATVolumeLabel(device, s, boot, label);
  out.label = Cut(label, kMaxProbeLabelLength);
  return true;
}

bool ProbeExFat(IStorageDev& device, std::uint64_t s, FileSystemProbe& out) {
  CVolumeDev volume(&device, s);
  ExfatVolumeInfo info;
  if (!ProbeExFatVolume(volume, 0, info)) return false;
  out.type = kFsExFat;
  // In 512-byte sectors: the boot sector counts the volume's own sectors,
  // which are larger on a 4 KiB-sector volume.
  out.sectorCount = info.sectorCount;
  out.sectorsPerCluster = 0;
  out.label = Cut(info.label, kMaxProbeLabelLength);
  return true;
}

bool ProbeBitLocker(IStorageDev& device, std::uint64_t s, FileSystemProbe& out) {
  std::array<std::uint8_t, kSectorSize> buffer{};
  if (!device.ReadSectors(buffer.data(), s, 1)) return false;
  const ByteView sector(buffer.data(), buffer.size());
  if (!sector.Equals(kBootOemId, kBitLockerOem) && !sector.Equals(kBootOemId, kMsWinOem)) return false;
  out.type = kFsBitLocker;
  out.sectorCount = 0;
  out.sectorsPerCluster = 0;
  out.label.clear();
  return true;
}

// One analysis of one disk: appends to the caller's list and remembers the
// first sectors the list holds (for the loop guard of extended chains).
//
// The tables count in the disk's logical sectors, each scale_ 512-byte
// sectors of disk_; every sector number is turned into 512-byte sectors as
// soon as it is read, so the loop guard, the probes and the entries all
// count in those.
class TableReader {
 public:
  TableReader(IStorageDev& disk, PartitionEntryList& list, std::uint64_t diskSectors, std::uint32_t scale)
      : disk_(disk), list_(list), diskSectors_(diskSectors), scale_(scale) {
    for (const auto& e : list_)
      if (e) listed_.insert(e->firstSector);
  }

  void ReadMbrDisk() {
    FileSystemProbe probe;
    // Sector 0 of an MBR disk is its table; a damaged volume there (no
    // table) may still be read through its backup boot sector.
    if (CPartitionTableAnalyze::DetectFileSystem(disk_, 0, diskSectors_, probe)) {
      std::uint64_t count = WithBackup(probe, probe.sectorCount);
      if (count == 0 || count > diskSectors_) count = diskSectors_;
      Append(0, count, &probe);
    }

    std::array<std::uint8_t, kSectorSize> sector{};
    if (!disk_.ReadSectors(sector.data(), 0, 1)) return;
    const ByteView view(sector.data(), sector.size());
    if (!IsPartitionTableRecord(view)) return;
    const MbrEntries entries = ParseMbrEntries(view);
    for (const MbrEntry& e : entries) {
      if (e.empty || e.type == kMbrTypeDynamic) continue;
      // 32-bit fields times at most 8: no overflow.
      if (IsExtendedPartitionType(e.type))
        FollowChain(Scaled(e.firstSector), false);
      else
        AddPartition(Scaled(e.firstSector), Scaled(e.sectorCount));
    }
    // The logical partitions of Linux extended partitions, after every row
    // listed before, so that those keep their numbers.
    for (const MbrEntry& e : entries)
      if (!e.empty && e.type == kMbrTypeExtendedLinux) FollowChain(Scaled(e.firstSector), true);
  }

  void ReadGptDisk() {
    // The header at logical sector 1 with its entries, when their CRCs
    // hold; else the backup header in the disk's last logical sector with
    // its entries; else the 128 entries from logical sector 2, unchecked.
    GptHeader header;
    std::vector<std::uint8_t> array;
    gptCopy_ = GptHeaderCopy::kPrimary;
    if (!ReadCheckedGpt(1, header, array)) {
      gptCopy_ = GptHeaderCopy::kBackup;
      const std::uint64_t logicalSectors = diskSectors_ / scale_;
      if (logicalSectors < 2 || !ReadCheckedGpt(logicalSectors - 1, header, array)) {
        gptCopy_ = GptHeaderCopy::kUnchecked;
        header = GptHeader{};
        header.entryCount = kGptEntryCount;
        header.entrySize = kGptEntrySize;
        // The array starts at logical sector 2; its 16 KiB are read whatever
        // the sector size.
        array.assign(kGptEntryArraySectors * kSectorSize, 0);
        if (!disk_.ReadSectors(array.data(), Scaled(kGptEntryArrayFirstSector), kGptEntryArraySectors)) return;
      }
    }
    const ByteView view(array.data(), array.size());
    // Entries of the known types first, in array order; then, after them,
    // the entries of other types, so that the rows of the known ones keep
    // their numbers.
    for (const bool known : {true, false}) {
      for (std::size_t i = 0; i < header.entryCount; ++i) {
        GptEntry e;
        if (!ParseGptEntry(view, i, header.entrySize, e) || IsUnusedGptEntry(e)) continue;
        if (CPartitionTableAnalyze::IsKnownGptType(e.typeGuid) != known) continue;
        AddGptPartition(e);
      }
    }
  }

  GptHeaderCopy GptCopy() const { return gptCopy_; }

 private:
  // Reads the header at logical sector lba and its entry array; true when
  // the header says it lies there and both CRCs hold.
  bool ReadCheckedGpt(std::uint64_t lba, GptHeader& header, std::vector<std::uint8_t>& array) {
    std::vector<std::uint8_t> sector(std::size_t{scale_} * kSectorSize);
    if (!disk_.ReadSectors(sector.data(), Scaled(lba), scale_)) return false;
    const std::optional<GptHeader> parsed = ParseGptHeader(ByteView(sector.data(), sector.size()));
    if (!parsed || parsed->currentLba != lba) return false;
    const std::optional<std::uint64_t> first = CheckedMul(parsed->entryLba, std::uint64_t{scale_});
    if (!first) return false;
    const std::uint64_t sectors = (parsed->EntryArrayBytes() + kSectorSize - 1) / kSectorSize;
    const std::optional<std::uint64_t> end = CheckedAdd(*first, sectors);
    if (!end || *end > diskSectors_) return false;
    array.assign(sectors * kSectorSize, 0);
    if (!disk_.ReadSectors(array.data(), *first, sectors)) return false;
    if (!GptEntriesMatch(ByteView(array.data(), array.size()), *parsed)) return false;
    header = *parsed;
    return true;
  }

  void AddGptPartition(const GptEntry& e) {
    // A last sector before the first describes no sectors at all.
    if (e.lastSector < e.firstSector) return;
    // A start that does not fit in 512-byte sectors lies past any disk.
    const std::optional<std::uint64_t> first = CheckedMul(e.firstSector, std::uint64_t{scale_});
    if (!first) return;
    const std::uint64_t span = e.lastSector - e.firstSector;
    // A span of all 2^64 sectors, or one that does not fit once scaled,
    // runs past any disk; AddPartition cuts it to the disk.
    const std::optional<std::uint64_t> count =
        span == UINT64_MAX ? std::nullopt : CheckedMul(span + 1, std::uint64_t{scale_});
    AddPartition(*first, count.value_or(UINT64_MAX));
  }

  // One extended boot record being worked through.
  struct ChainRecord {
    std::uint64_t sector = 0;
    MbrEntries entries;
    std::size_t next = 0;
  };

  // The chain of the extended partition starting at sector extendedFirst.
  // A record's link is followed before the record's following entries are
  // taken, as a recursion would; the pending records are kept on a stack of
  // our own, so a long chain cannot exhaust the thread's stack, and a record
  // already read in this chain is not read again, so a chain of links that
  // comes back to itself ends even where no partition trips the loop guard.
  // In the chain of a Linux extended partition (linuxChain), links of its type
  // are followed too.
  void FollowChain(std::uint64_t extendedFirst, bool linuxChain) {
    std::unordered_set<std::uint64_t> visited;
    std::vector<ChainRecord> pending;
    auto open = [&](std::uint64_t sector) {
      if (!visited.insert(sector).second) return;
      std::array<std::uint8_t, kSectorSize> buffer{};
      if (!disk_.ReadSectors(buffer.data(), sector, 1)) return;
      const ByteView view(buffer.data(), buffer.size());
      if (!IsPartitionTableRecord(view)) return;
      pending.push_back(ChainRecord{sector, ParseMbrEntries(view), 0});
    };

    open(extendedFirst);
    while (!pending.empty()) {
      ChainRecord& record = pending.back();
      if (record.next == kMbrEntryCount) {
        pending.pop_back();
        continue;
      }
      const MbrEntry e = record.entries[record.next++];
      if (e.empty) continue;
      const std::uint64_t base = record.sector;
      // Both terms come from 32-bit fields times at most 8 (a record lies
      // at most 2^36 sectors in), so these sums cannot overflow.
      const std::uint64_t first = base + Scaled(e.firstSector);
      if (listed_.count(first) != 0) {
        pending.pop_back();  // loop guard: this record is done with
        continue;
      }
      if (e.type == kMbrTypeDynamic) continue;
      if (IsExtendedPartitionType(e.type) || (linuxChain && e.type == kMbrTypeExtendedLinux)) {
        // A record with nothing after its link need not wait for it.
        if (std::all_of(record.entries.begin() + static_cast<std::ptrdiff_t>(record.next), record.entries.end(),
                        [](const MbrEntry& rest) { return rest.empty; }))
          pending.pop_back();
        open(extendedFirst + Scaled(e.firstSector));
        continue;
      }
      AddPartition(first, Scaled(e.sectorCount));
    }
  }

  // A partition of count sectors from sector first, cut to the disk, its
  // length taken from its file system when that fits the disk.
  void AddPartition(std::uint64_t first, std::uint64_t count) {
    // A partition starting at or past the end of the disk has no sector on it.
    if (first >= diskSectors_) return;
    const std::uint64_t room = diskSectors_ - first;
    if (count == 0 || count > room) count = room;
    FileSystemProbe probe;
    const bool found = CPartitionTableAnalyze::DetectFileSystem(disk_, first, count, probe);
    const std::uint64_t own = found ? WithBackup(probe, probe.sectorCount) : 0;
    if (own != 0 && own < room) count = own;
    Append(first, count, found ? &probe : nullptr);
  }

  void Append(std::uint64_t first, std::uint64_t count, const FileSystemProbe* probe) {
    if (count == 0) return;
    auto entry = std::make_unique<PartitionEntry>();
    entry->firstSector = first;
    entry->sectorCount = count;
    if (probe) {
      entry->type = probe->type;
      entry->fromBackup = probe->fromBackup;
      if (probe->fromBackup) entry->backupSector = first + probe->backupSector;
      entry->label = Cut(probe->label, kMaxEntryLabelLength);
    }
    entry->device = std::make_unique<CPartitionDevice>(&disk_, first, count);
    listed_.insert(first);
    list_.push_back(std::move(entry));
  }

  // A volume read through its backup boot sector keeps that sector inside
  // its window (an NTFS copy lies just past the volume's own length), so
  // that the volume's reader finds it again.
  static std::uint64_t WithBackup(const FileSystemProbe& probe, std::uint64_t length) {
    if (!probe.fromBackup || length == 0) return length;
    return std::max(length, probe.backupSector + probe.backupRegionSectors);
  }

  // A sector number or count of the tables in 512-byte sectors; callers
  // pass 32-bit fields, which cannot overflow.
  std::uint64_t Scaled(std::uint64_t logical) const { return logical * scale_; }

  IStorageDev& disk_;
  PartitionEntryList& list_;
  std::uint64_t diskSectors_;
  std::uint32_t scale_;
  std::unordered_set<std::uint64_t> listed_;
  GptHeaderCopy gptCopy_ = GptHeaderCopy::kNoGpt;
};

}  // namespace

std::size_t CPartitionTableAnalyze::AnalyzePartitionTable(IStorageDev& disk, PartitionEntryList& list) {
  return AnalyzePartitionTable(disk, list, DetectLogicalSectorSize(disk));
}

std::uint32_t CPartitionTableAnalyze::DetectLogicalSectorSize(IStorageDev& disk) {
  // Asked first: a disk device learns its length here, and bounds its reads
  // by it.
  disk.GetSectorCount();
  if (auto* whole = dynamic_cast<CDiskDev*>(&disk)) {
    DiskGeometry geometry;
    if (whole->GetGeometry(geometry) && IsLogicalSectorSize(geometry.bytesPerSector) &&
        geometry.bytesPerSector != kSectorSize)
      return geometry.bytesPerSector;
  }
  std::array<std::uint8_t, kSectorSize> sector{};
  if (!disk.ReadSectors(sector.data(), 0, 1)) return kSectorSize;
  const ByteView mbr(sector.data(), sector.size());
  if (!HasMbrSignature(mbr) || ParseMbrEntries(mbr)[0].type != kMbrTypeGptProtective) return kSectorSize;
  const auto headerAt = [&](std::uint64_t bytes) {
    return disk.ReadSectors(sector.data(), bytes / kSectorSize, 1) &&
           ByteView(sector.data(), sector.size()).Equals(0, kGptHeaderSignature);
  };
  if (headerAt(kSectorSize)) return kSectorSize;
  for (const std::uint32_t size : {4096U, 2048U, 1024U})
    if (headerAt(size)) return size;
  return kSectorSize;
}

std::size_t CPartitionTableAnalyze::AnalyzePartitionTable(IStorageDev& disk, PartitionEntryList& list,
                                                          std::uint32_t logicalSectorBytes) {
  PartitionTableReport report;
  return AnalyzePartitionTable(disk, list, logicalSectorBytes, report);
}

std::size_t CPartitionTableAnalyze::AnalyzePartitionTable(IStorageDev& disk, PartitionEntryList& list,
                                                          PartitionTableReport& report) {
  return AnalyzePartitionTable(disk, list, DetectLogicalSectorSize(disk), report);
}

std::size_t CPartitionTableAnalyze::AnalyzePartitionTable(IStorageDev& disk, PartitionEntryList& list,
                                                          std::uint32_t logicalSectorBytes,
                                                          PartitionTableReport& report) {
  report = PartitionTableReport{};
  if (!IsLogicalSectorSize(logicalSectorBytes)) logicalSectorBytes = kSectorSize;
  // Asked first: a disk device learns its length here, and bounds its reads
  // by it.
  const std::uint64_t diskSectors = disk.GetSectorCount();
  std::array<std::uint8_t, kSectorSize> sector{};
  const bool readable = disk.ReadSectors(sector.data(), 0, 1);
  const ByteView view(sector.data(), sector.size());
  const MbrEntries entries = ParseMbrEntries(view);
  if (readable && std::any_of(entries.begin(), entries.end(),
                              [](const MbrEntry& e) { return e.type == kMbrTypeDynamic; }))
    return 0;  // dynamic disk: its volumes come from the disk's own database

  TableReader reader(disk, list, diskSectors, logicalSectorBytes / kSectorSize);
  if (readable && HasMbrSignature(view) && entries[0].type == kMbrTypeGptProtective)
    reader.ReadGptDisk();
  else
    reader.ReadMbrDisk();
  report.gptHeader = reader.GptCopy();
  return list.size();
}

bool CPartitionTableAnalyze::DetectFileSystem(IStorageDev& device, std::uint64_t firstSector, FileSystemProbe& out) {
  const std::uint64_t deviceSectors = device.GetSectorCount();
  return DetectFileSystem(device, firstSector, deviceSectors > firstSector ? deviceSectors - firstSector : 0, out);
}

bool CPartitionTableAnalyze::DetectFileSystem(IStorageDev& device, std::uint64_t firstSector,
                                              std::uint64_t volumeSectors, FileSystemProbe& out) {
  out.fromBackup = false;
  out.backupSector = 0;
  out.backupRegionSectors = 0;
  if (ProbeNtfs(device, firstSector, out) || ProbeFat(device, firstSector, out) ||
      ProbeExFat(device, firstSector, out) || ProbeBitLocker(device, firstSector, out))
    return true;
  if (volumeSectors == 0) return false;
  // The boot sector is damaged or gone: its backup copy, read in its place.
  CVolumeDev volume(&device, firstSector);
  const std::optional<BackupBootRegion> backup = FindBackupBootRegion(volume, volumeSectors);
  if (!backup) return false;
  CBackupBootRegionDev restored(volume, 0, backup->regionSectors, backup->backupSector);
  if (!ProbeNtfs(restored, 0, out) && !ProbeFat(restored, 0, out) && !ProbeExFat(restored, 0, out)) return false;
  out.fromBackup = true;
  out.backupSector = backup->backupSector;
  out.backupRegionSectors = backup->regionSectors;
  return true;
}

const char* CPartitionTableAnalyze::GetFileSystemName(int code) {
  switch (code) {
    case kFsFat12: return "FAT12";
    case kFsFat16: return "FAT16";
    case kFsFat32: return "FAT32";
    case kFsNtfs: return "NTFS";
    case kFsRaw: return "RAW";
    case kFsExFat: return "exFAT";
    case kFsBitLocker: return "BITLOCKER";
    default: return "UNKNOWN";
  }
}

int CPartitionTableAnalyze::MapMbrTypeToFileSystem(std::uint8_t type) {
  switch (type) {
    case 0x01:
    case 0x11:
      return kFsFat12;
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x14:
    case 0x16:
    case 0x1E:
      return kFsFat16;
    case 0x0B:
    case 0x0C:
    case 0x1B:
      return kFsFat32;
    case 0x07:
    case 0x17:
      return kFsNtfs;
    default:
      return kFsUnknown;
  }
}

std::string CPartitionTableAnalyze::FormatGuid(ByteView bytes, std::size_t offset) {
  return FormatGuidText(bytes, offset);
}

bool CPartitionTableAnalyze::IsKnownGptType(const std::string& guidText) {
  return std::any_of(kKnownGptTypes.begin(), kKnownGptTypes.end(),
                     [&](const char* known) { return guidText == known; });
}

}  // namespace tarnwick
