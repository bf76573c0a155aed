#include "fat/FatTable.h"

#include <algorithm>
#include <new>

#include "fat/FatBootSector.h"
#include "fat/FatLayout.h"
#include "scan/FileSystemType.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace fat;

namespace {

// Entry and chain tests of a FAT16 or FAT32 copy with count entries.
// entry(i) reads entry i; badMark is 0xFFF7 / 0x0FFFFFF7, the first value
// that is not a cluster number.
//
// Entry test: no entry from 2 on is 1, names itself, or names a cluster the
// table does not hold.
// Chain test: no two entries name the same cluster (two chains join), and
// no chain closes on itself. Every entry is read once for each test, and
// every chain is walked once, so the time is linear in the table size even
// for chains stored backwards.
template <typename Entry>
bool EntryAndChainTests(std::uint32_t count, std::uint32_t badMark, Entry entry) {
  for (std::uint32_t i = 2; i < count; ++i) {
    const std::uint32_t v = entry(i);
    if (v == 1 || v == i || (v >= count && v < badMark)) return false;
  }
  auto follows = [&](std::uint32_t v) { return v >= 2 && v < badMark && v < count; };
  std::vector<std::uint32_t> predecessor;
  std::vector<bool> walked;
  try {
    predecessor.assign(count, 0);
    walked.assign(count, false);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::uint32_t i = 2; i < count; ++i) {
    const std::uint32_t v = entry(i);
    if (!follows(v)) continue;
    if (predecessor[v] != 0 && predecessor[v] != i) return false;
    predecessor[v] = i;
  }
  // With at most one predecessor per cluster, the chains are disjoint paths
  // and closed loops. Walking every path from its head reaches every
  // cluster that is not on a loop.
  for (std::uint32_t i = 2; i < count; ++i) {
    if (predecessor[i] != 0) continue;
    for (std::uint32_t c = i;;) {
      walked[c] = true;
      const std::uint32_t v = entry(c);
      if (!follows(v) || walked[v]) break;
      c = v;
    }
  }
  for (std::uint32_t i = 2; i < count; ++i)
    if (!walked[i]) return false;
  return true;
}

}  // namespace

CFATTable::CFATTable(IStorageDev& device, std::uint64_t firstSector, std::uint32_t fatSectors, std::uint32_t minSectors,
                     std::uint32_t maxSectors)
    : device_(&device), firstSector_(firstSector), fatSectors_(fatSectors) {
  if (fatSectors < minSectors || fatSectors > maxSectors) return;
  try {
    buffer_.assign(static_cast<std::size_t>(fatSectors) * kSectorBytes, 0);
  } catch (const std::bad_alloc&) {
    buffer_.clear();
    return;
  }
  // What a failed read leaves in the buffer is undefined: keep zeros, which
  // fail every header test, so that the other copy is used.
  if (!device.ReadSectors(buffer_.data(), firstSector, fatSectors)) std::fill(buffer_.begin(), buffer_.end(), 0);
}

// ---- FAT12 ----

CFAT12Table::CFAT12Table(IStorageDev& device, std::uint64_t firstSector, std::uint32_t fatSectors)
    : CFATTable(device, firstSector, fatSectors, 1, 12) {
  entryCount_ = static_cast<std::uint32_t>(std::uint64_t{fatSectors} * kSectorBytes * 2 / 3);
}

std::uint32_t CFAT12Table::NextCluster(std::uint32_t cluster) const {
  if (!HasBuffer()) return 0;
  const std::uint64_t offset = std::uint64_t{cluster} * 3 / 2;
  // An entry whose second byte lies beyond the copy is not held.
  const auto word = Buffer().le16(static_cast<std::size_t>(std::min<std::uint64_t>(offset, SIZE_MAX)));
  if (!word) return 0;
  const std::uint32_t v = (cluster & 1) ? (*word >> 4) : (*word & 0x0FFFU);
  if (v == 0xFFF) return kAllOnes;
  if (v < 0xFF8) return v;
  return kEndOfChain;
}

bool CFAT12Table::Validate() const { return HasBuffer() && IsFAT12Header(Buffer()); }

// ---- FAT16 ----

CFAT16Table::CFAT16Table(IStorageDev& device, std::uint64_t firstSector, std::uint32_t fatSectors)
    : CFATTable(device, firstSector, fatSectors, 12, 256) {
  entryCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{fatSectors} * 256, UINT32_MAX));
}

std::uint32_t CFAT16Table::NextCluster(std::uint32_t cluster) const {
  if (!HasBuffer() || cluster / 256 >= fatSectors_) return 0;
  const std::uint16_t v = Buffer().le16(std::size_t{cluster} * 2).value_or(0);
  if (v == 0xFFFF) return kAllOnes;
  if (v < 0xFFF8) return v;
  return kEndOfChain;
}

bool CFAT16Table::Validate() const {
  if (!HasBuffer() || !IsFAT16Header(Buffer())) return false;
  const ByteView fat = Buffer();
  return EntryAndChainTests(entryCount_, 0xFFF7,
                            [&](std::uint32_t i) -> std::uint32_t { return fat.le16(std::size_t{i} * 2).value_or(0); });
}

// ---- FAT32 ----

CFAT32Table::CFAT32Table(IStorageDev& device, std::uint64_t firstSector, std::uint32_t fatSectors)
    : CFATTable(device, firstSector, fatSectors, 256, 128000) {
  entryCount_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{fatSectors} * 128, UINT32_MAX));
}

std::uint32_t CFAT32Table::NextCluster(std::uint32_t cluster) const {
  if (!HasBuffer() || cluster / 128 >= fatSectors_) return 0;
  return Buffer().le32(std::size_t{cluster} * 4).value_or(0);
}

bool CFAT32Table::Validate() const {
  if (!HasBuffer() || !IsFAT32Header(Buffer())) return false;
  const ByteView fat = Buffer();
  return EntryAndChainTests(entryCount_, 0x0FFFFFF7,
                            [&](std::uint32_t i) -> std::uint32_t { return fat.le32(std::size_t{i} * 4).value_or(0); });
}

// ---- pair ----

std::uint32_t CTwoFATTable::NextCluster(std::uint32_t cluster) const {
  if (first_) return first_->NextCluster(cluster);
  if (second_) return second_->NextCluster(cluster);
  return 0;
}

std::unique_ptr<CFATTable> LoadFATTable(IStorageDev& device, std::uint64_t firstSector, int fatType,
                                        std::uint32_t fatSectors) {
  std::unique_ptr<CFATTable> table;
  try {
    switch (fatType) {
      case kFsFat12:
        table = std::make_unique<CFAT12Table>(device, firstSector, fatSectors);
        break;
      case kFsFat16:
        table = std::make_unique<CFAT16Table>(device, firstSector, fatSectors);
        break;
      case kFsFat32:
        table = std::make_unique<CFAT32Table>(device, firstSector, fatSectors);
        break;
      default:
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!table->Validate()) return nullptr;
  return table;
}

std::unique_ptr<CTwoFATTable> MakeFATTablePair(IStorageDev& device, std::uint64_t firstFatSector, int fatType,
                                               std::uint32_t fatSectors, bool useFirst, bool useSecond) {
  std::unique_ptr<CFATTable> first;
  std::unique_ptr<CFATTable> second;
  if (useFirst) first = LoadFATTable(device, firstFatSector, fatType, fatSectors);
  if (useSecond && !first) {
    if (const auto at = CheckedAdd(firstFatSector, fatSectors)) second = LoadFATTable(device, *at, fatType, fatSectors);
  }
  return std::make_unique<CTwoFATTable>(std::move(first), std::move(second));
}

}  // namespace tarnwick
