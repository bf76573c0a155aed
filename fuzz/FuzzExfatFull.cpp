// Fuzz targets of the exFAT full scan: the parsers it runs at every 32-byte
// slot (entry sets, a root's volume entries, a FAT's first sector), and the
// controller over a whole device with the trees of its candidates.

#include <algorithm>

#include "core/ByteView.h"
#include "fat/exfat/ExfatEntrySet.h"
#include "fat/exfat/ExfatFullScan.h"
#include "fuzz/FuzzDevice.h"
#include "fuzz/FuzzTargets.h"
#include "raw/FileTypeRegistry.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanCounters.h"

namespace tarnwick::fuzz {

namespace {

template <typename T>
void Use(const T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

}  // namespace

void FuzzExfatEntrySets(const std::uint8_t* data, std::size_t size) {
  // Every slot of the input as the scan sees it: a set may begin anywhere
  // and run on past the end of its sector.
  const ByteView all(data, size);
  std::size_t found = 0;
  for (std::size_t offset = 0; offset < size; offset += 32) {
    if (offset % 512 == 0) {
      if (auto root = ParseExfatRootEntries(all.Sub(offset, 512))) found += root->label.size() + 1;
      found += IsExfatFatStart(all.From(offset)) ? 1 : 0;
    }
    if (auto set = ParseExfatEntrySet(all.From(offset))) {
      found += set->name.size() + set->Bytes();
      Use(ExfatEntrySetChecksum(all.From(offset), set->Bytes() / 32, set->deleted));
    }
  }
  Use(found);
}

void FuzzExfatFullScan(const std::uint8_t* data, std::size_t size) {
  // The exFAT controller over a device, then the trees of its first
  // candidates. Sectors that begin as a JPEG stand for carved photos, so
  // that the grid vote and the "Raw Files" of a tree have files to use.
  ImageDev device(data, size, kMaxFullScanSectors);
  const std::uint64_t total = device.GetSectorCount();
  RawFileSet carved;
  const FileTypeEntry* jpeg = FindFileTypeOfName(u"x.jpg");
  std::uint8_t sector[512];
  for (std::uint64_t s = 0; s < total && jpeg && carved.size() < 256; ++s) {
    if (!device.ReadSectors(sector, s, 1) || sector[0] != 0xFF || sector[1] != 0xD8 || sector[2] != 0xFF) continue;
    auto file = std::make_unique<CRawFileInfo>();
    file->startSector = s;
    file->size = ByteView(sector, sizeof sector).le32(4).value_or(0) % (1 << 24);
    file->type = jpeg->type;
    carved.insert(std::move(file));
  }
  CRawFileSetIterator iterator(&carved);
  CExfatSearchController exfat;
  exfat.SetRawFileIterator(&iterator);
  SearchAndBuildTrees(exfat, device);
}

}  // namespace tarnwick::fuzz
