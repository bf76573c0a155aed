// Fuzz targets of the FAT and exFAT parsers: boot sectors, FAT tables,
// directory entries and long names, the exFAT boot region and entry sets.

#include <algorithm>
#include <vector>

#include "core/ByteView.h"
#include "fat/FatBootSector.h"
#include "fat/FatDirEntry.h"
#include "fat/FatFullScan.h"
#include "fat/FatTable.h"
#include "fat/FatTreeBuilder.h"
#include "fat/exfat/ExfatBootSector.h"
#include "fat/exfat/ExfatDirectory.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzTargets.h"
#include "scan/FileSystemType.h"

namespace tarnwick::fuzz {

namespace {

template <typename T>
void Use(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

// Follows a chain as the tree builder does, at most `limit` links.
template <typename Table>
void FollowChain(const Table& table, std::uint32_t first, int limit) {
  std::uint32_t cluster = first;
  for (int i = 0; i < limit && IsDataCluster(cluster); ++i) cluster = table.NextCluster(cluster);
  Use(cluster);
}

}  // namespace

void FuzzFatBootAndTable(const std::uint8_t* data, std::size_t size) {
  // Byte 0 chooses the FAT type of the table; byte 1 which copies are read;
  // from byte 2 on the input is a volume whose first sector is the boot
  // sector and whose FATs lie where it says.
  if (size < 2) return;
  const int fatType = data[0] % 3;  // kFsFat12, kFsFat16, kFsFat32
  const bool useFirst = (data[1] & 1) != 0;
  const bool useSecond = (data[1] & 2) != 0;
  const ByteView volume(data + 2, size - 2);
  const ByteView sector = volume.Sub(0, 512).empty() ? volume : volume.Sub(0, 512);
  Use(ClassifyFATBootSector(sector));
  Use(ReservedSectorsOf(sector));
  Use(HasBootSignature(sector));
  Use(IsFATHeaderSector(sector));
  FatProbe probe;
  Use(ProbeFatVolume(sector, probe));
  BytesDev device(data + 2, size - 2);
  const FATBootRecord boot(sector);
  if (boot.IsFat()) {
    Use(GetFirstDataSector(0, boot));
    Use(GetClusterSector(0, boot, 2));
    Use(GetClusterSector(0, boot, 0xFFFFFFF));
    Use(GetRootDirectoryStart(0, boot));
    Use(GetRootDirectorySectors(boot));
    FatVolumeLayout layout;
    Use(ComputeFatLayout(0, boot, layout));
    Use(AcceptFatBootSector(device, 0, boot));
  }
  // The FAT tables: at the reserved sectors the boot sector gives, as long
  // as the boot sector says (the loaders bound what they read).
  const std::uint32_t reserved = std::max<std::uint32_t>(ReservedSectorsOf(sector), 1);
  const std::uint32_t fatSectors = boot.IsFat() ? boot.FatSize() : static_cast<std::uint32_t>(device.GetSectorCount());
  std::unique_ptr<CFATTable> one = LoadFATTable(device, reserved, fatType, fatSectors);
  if (one) {
    Use(one->Validate());
    FollowChain(*one, 2, 4096);
    FollowChain(*one, one->GetEntryCount() > 0 ? one->GetEntryCount() - 1 : 0, 16);
  }
  std::unique_ptr<CTwoFATTable> pair = MakeFATTablePair(device, reserved, fatType, fatSectors, useFirst, useSecond);
  if (pair) {
    FollowChain(*pair, 2, 4096);
    FollowChain(*pair, 3, 4096);
  }
}

void FuzzFatDirEntries(const std::uint8_t* data, std::size_t size) {
  // Byte 0 sets the entry checks; the rest is a directory, 32 bytes an entry.
  if (size < 1) return;
  const FatEntryChecks checks{(data[0] & 1) != 0, (data[0] & 2) != 0};
  const ByteView directory(data + 1, size - 1);
  std::u16string longName;
  for (std::size_t at = 0; directory.Has(at, 32); at += 32) {
    const ByteView entry = directory.Sub(at, 32);
    Use(IsVolumeLabelEntry(entry));
    Use(IsDirectoryEntry(entry));
    Use(IsDeletedEntry(entry));
    Use(IsDotEntry(entry, 1));
    Use(IsDotEntry(entry, 2));
    Use(EntryFirstCluster(entry));
    Use(EntryFileSize(entry));
    Use(PassesRelaxedEntryTest(entry, checks));
    Use(PassesStrictEntryTest(entry, checks));
    if (IsLongNameEntry(entry)) {
      // Pieces come last first; the builder bounds what it gathers.
      if (longName.size() < FATTreeBuilder::kMaxLongName) longName.insert(0, LongNamePiece(entry));
    } else {
      Use(IsUsableLongName(longName));
      Use(ShortEntryName(entry, true));
      Use(ShortEntryName(entry, false));
      longName.clear();
    }
  }
  // Each 512-byte sector as the full scan tests it.
  for (std::size_t at = 0; directory.Has(at, 512); at += 512)
    Use(TestFatDirectorySector(directory.Sub(at, 512), checks));
  if (directory.size() < 512) Use(TestFatDirectorySector(directory, checks));
}

void FuzzExfatBootAndEntries(const std::uint8_t* data, std::size_t size) {
  // Byte 0 selects the use of the rest: even, a boot region (twelve sectors,
  // the last holding the checksum); odd, a directory whose settings come
  // from bytes 1 and 2 and whose entries follow.
  if (size < 3) return;
  if ((data[0] & 1) == 0) {
    const ByteView region(data + 1, size - 1);
    ExfatBootSector boot;
    Use(IsExFatBootSector(region));
    if (CheckExfatBootSector(region, &boot) == ExfatBootCheck::kOk) {
      Use(boot.ClusterSize());
      Use(boot.LastCluster());
      Use(VerifyExfatBootRegion(region, boot.BytesPerSector()));
    }
    for (std::uint32_t sectorSize : {512U, 4096U, 3U, 0U}) Use(ExfatBootChecksum(region, sectorSize));
    return;
  }
  ExfatDirectoryParser::Settings settings;
  settings.clusterSize = 512U << (data[1] % 8);
  settings.clusterCount = static_cast<std::uint32_t>(data[2]) << (data[1] / 8 % 24);
  settings.directoryDeleted = (data[0] & 2) != 0;
  settings.volumeEntries = (data[0] & 4) != 0;
  const ExfatDirectoryContent content = ParseExfatDirectory(ByteView(data + 3, size - 3), settings);
  std::size_t names = 0;
  for (const auto& node : content.nodes) names += node->name.size() + (node->IsDirectory() ? 1 : 0);
  Use(names);
}

void FuzzFatFullScan(const std::uint8_t* data, std::size_t size) {
  // The FAT controller of the full scan over a device, then the tree of each
  // candidate it found (at most a few: each build walks the device again).
  ImageDev device(data, size, kMaxFullScanSectors);
  CFATSearchController fat;
  SearchAndBuildTrees(fat, device);
}

}  // namespace tarnwick::fuzz
