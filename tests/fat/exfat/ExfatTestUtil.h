// Builders of exFAT structures as bytes for the parser tests, and of small
// synthetic volumes in memory: boot region with its checksum, FAT, cluster
// heap and directory entry sets.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fat/exfat/ExfatBootSector.h"

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void PutLe(Bytes& b, std::size_t offset, std::uint64_t value, std::size_t width) {
  if (b.size() < offset + width) b.resize(offset + width);
  PutLe(b.data() + offset, value, width);
}
inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- directory entries ----

// 2024-05-17 13:45:30 as an exFAT timestamp (DOS date in the high half).
inline constexpr std::uint32_t kSampleTimestamp = (((2024u - 1980) << 9 | 5 << 5 | 17) << 16) | (13 << 11 | 45 << 5 | 15);

inline Bytes FileEntry(std::uint8_t secondaries, std::uint16_t attributes, bool inUse = true,
                       std::uint32_t created = kSampleTimestamp, std::uint32_t modified = kSampleTimestamp,
                       std::uint32_t accessed = kSampleTimestamp) {
  Bytes e(32, 0);
  e[0] = inUse ? 0x85 : 0x05;
  e[1] = secondaries;
  PutLe(e, 4, attributes, 2);
  PutLe(e, 8, created, 4);
  PutLe(e, 12, modified, 4);
  PutLe(e, 16, accessed, 4);
  return e;
}

inline Bytes StreamEntry(std::uint32_t firstCluster, std::uint64_t length, bool noFatChain, bool inUse = true,
                         std::uint8_t nameLength = 0) {
  Bytes e(32, 0);
  e[0] = inUse ? 0xC0 : 0x40;
  e[1] = static_cast<std::uint8_t>(0x01 | (noFatChain ? 0x02 : 0));
  e[3] = nameLength;
  PutLe(e, 8, length, 8);
  PutLe(e, 20, firstCluster, 4);
  PutLe(e, 24, length, 8);
  return e;
}

// Name entries for name, 15 characters each (the last one zero-padded).
inline Bytes NameEntries(std::u16string_view name, bool inUse = true) {
  Bytes out;
  std::size_t at = 0;
  do {
    Bytes e(32, 0);
    e[0] = inUse ? 0xC1 : 0x41;
    for (std::size_t i = 0; i < 15 && at < name.size(); ++i, ++at) PutLe(e, 2 + 2 * i, name[at], 2);
    out.insert(out.end(), e.begin(), e.end());
  } while (at < name.size());
  return out;
}

inline std::uint8_t NameEntryCount(std::u16string_view name) {
  return static_cast<std::uint8_t>(name.empty() ? 1 : (name.size() + 14) / 15);
}

// A whole file entry set.
inline Bytes EntrySet(std::u16string_view name, std::uint16_t attributes, std::uint32_t firstCluster,
                      std::uint64_t length, bool noFatChain, bool inUse = true) {
  const std::uint8_t names = NameEntryCount(name);
  return Join({FileEntry(static_cast<std::uint8_t>(1 + names), attributes, inUse),
               StreamEntry(firstCluster, length, noFatChain, inUse, static_cast<std::uint8_t>(name.size())),
               NameEntries(name, inUse)});
}

// A whole entry set with its checksum, summed while it was in use;
// deleting it then clears the in-use bit of every entry, as a driver does.
inline Bytes SealedEntrySet(std::u16string_view name, std::uint16_t attributes, std::uint32_t firstCluster,
                            std::uint64_t length, bool noFatChain, bool deleted = false) {
  Bytes set = EntrySet(name, attributes, firstCluster, length, noFatChain);
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < set.size(); ++i)
    if (i != 2 && i != 3) sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
  PutLe(set, 2, sum, 2);
  if (deleted)
    for (std::size_t i = 0; i < set.size(); i += 32) set[i] = static_cast<std::uint8_t>(set[i] & 0x7F);
  return set;
}

inline Bytes TableEntry(std::uint8_t type, std::uint32_t firstCluster, std::uint64_t length) {
  Bytes e(32, 0);
  e[0] = type;
  PutLe(e, 20, firstCluster, 4);
  PutLe(e, 24, length, 8);
  return e;
}
inline Bytes BitmapEntry(std::uint32_t firstCluster, std::uint64_t length) { return TableEntry(0x81, firstCluster, length); }
inline Bytes UpcaseEntry(std::uint32_t firstCluster, std::uint64_t length) { return TableEntry(0x82, firstCluster, length); }
inline Bytes LabelEntry(std::u16string_view label, std::uint8_t count) {
  Bytes e(32, 0);
  e[0] = 0x83;
  e[1] = count;
  for (std::size_t i = 0; i < label.size() && i < 15; ++i) PutLe(e, 2 + 2 * i, label[i], 2);
  return e;
}

// ---- volumes ----

// A small exFAT volume: boot region (12 sectors) and its backup, one FAT,
// then the cluster heap. Cluster 2 is the root (one cluster, end of chain),
// 3 the allocation bitmap and 4 the up-case table; the rest is free for the
// test. Sectors are 512 bytes unless a larger shift is given.
class ExfatImage {
 public:
  static constexpr std::uint32_t kFatOffset = 24;  // in volume sectors
  static constexpr std::uint32_t kRootCluster = 2;
  static constexpr std::uint32_t kBitmapCluster = 3;
  static constexpr std::uint32_t kUpcaseCluster = 4;
  static constexpr std::uint32_t kFirstFreeCluster = 5;

  explicit ExfatImage(std::uint32_t clusterCount = 64, std::uint8_t sectorsPerClusterShift = 3,
                      std::uint8_t bytesPerSectorShift = 9)
      : clusterCount_(clusterCount), spcShift_(sectorsPerClusterShift), bpsShift_(bytesPerSectorShift) {
    fatLength_ = static_cast<std::uint32_t>(((clusterCount + 2) * 4 + SectorSize() - 1) / SectorSize());
    heapOffset_ = kFatOffset + fatLength_;
    bytes_.assign(std::size_t{heapOffset_} * SectorSize() + std::size_t{clusterCount} * ClusterSize(), 0);
    SetFat(0, 0xFFFFFFF8);
    SetFat(1, 0xFFFFFFFF);
    SetFat(kRootCluster, 0xFFFFFFFF);
    SetFat(kBitmapCluster, 0xFFFFFFFF);
    SetFat(kUpcaseCluster, 0xFFFFFFFF);
    // Root: label, bitmap, up-case.
    rootEntries_ = Join({LabelEntry(u"Synthetic", 9), BitmapEntry(kBitmapCluster, (clusterCount + 7) / 8),
                         UpcaseEntry(kUpcaseCluster, 128)});
  }

  std::uint32_t SectorSize() const { return 1U << bpsShift_; }
  // In 512-byte sectors.
  std::uint32_t SectorsPerCluster() const { return ClusterSize() / 512; }
  std::uint32_t ClusterSize() const { return SectorSize() << spcShift_; }
  // In volume sectors.
  std::uint32_t HeapOffset() const { return heapOffset_; }
  // In 512-byte sectors.
  std::uint64_t HeapSector() const { return std::uint64_t{heapOffset_} * SectorSize() / 512; }
  std::uint32_t ClusterCount() const { return clusterCount_; }
  std::size_t ClusterByte(std::uint32_t cluster) const {
    return std::size_t{heapOffset_} * SectorSize() + std::size_t{cluster - 2} * ClusterSize();
  }

  void SetFat(std::uint32_t cluster, std::uint32_t value) {
    PutLe(bytes_, std::size_t{kFatOffset} * SectorSize() + 4 * std::size_t{cluster}, value, 4);
  }
  // Links clusters into a chain that ends with the end-of-chain mark.
  void Chain(std::initializer_list<std::uint32_t> clusters) {
    const std::uint32_t* c = clusters.begin();
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i) SetFat(c[i], c[i + 1]);
    SetFat(c[clusters.size() - 1], 0xFFFFFFFF);
  }
  // Writes bytes from the start of cluster on (they may spill into the next clusters).
  void Write(std::uint32_t cluster, const Bytes& data) {
    std::memcpy(bytes_.data() + ClusterByte(cluster), data.data(), data.size());
  }
  // Fills a cluster with one byte value (to tell clusters apart when read back).
  void Fill(std::uint32_t cluster, std::uint8_t value) {
    std::memset(bytes_.data() + ClusterByte(cluster), value, ClusterSize());
  }
  // Entries of the root after label, bitmap and up-case.
  void AddRootEntries(const Bytes& entries) { rootEntries_.insert(rootEntries_.end(), entries.begin(), entries.end()); }
  void SetRootEntries(const Bytes& entries) { rootEntries_ = entries; }
  void SetRootCluster(std::uint32_t cluster) { rootCluster_ = cluster; }

  // Boot sector and checksum written, root entries placed.
  Bytes Build(std::uint8_t numberOfFats = 1, std::uint8_t versionMajor = 1, std::uint8_t versionMinor = 0) const {
    Bytes b = bytes_;
    if (!rootEntries_.empty())
      std::memcpy(b.data() + ClusterByte(kRootCluster), rootEntries_.data(),
                  std::min<std::size_t>(rootEntries_.size(), b.size() - ClusterByte(kRootCluster)));
    std::uint8_t* boot = b.data();
    boot[0] = 0xEB;
    boot[1] = 0x76;
    boot[2] = 0x90;
    std::memcpy(boot + 3, "EXFAT   ", 8);
    PutLe(boot + 72, heapOffset_ + (std::uint64_t{clusterCount_} << spcShift_), 8);
    PutLe(boot + 80, kFatOffset, 4);
    PutLe(boot + 84, fatLength_, 4);
    PutLe(boot + 88, heapOffset_, 4);
    PutLe(boot + 92, clusterCount_, 4);
    PutLe(boot + 96, rootCluster_, 4);
    PutLe(boot + 100, 0x12345678, 4);
    boot[104] = versionMinor;
    boot[105] = versionMajor;
    boot[108] = bpsShift_;
    boot[109] = spcShift_;
    boot[110] = numberOfFats;
    boot[111] = 0x80;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    SealBootRegion(b, SectorSize());
    return b;
  }

  // Writes the checksum sector (sector 11) for the first 11 sectors of b.
  static void SealBootRegion(Bytes& b, std::uint32_t sectorSize = 512) {
    const std::uint32_t sum = ExfatBootChecksum(ByteView(b.data(), 11 * std::size_t{sectorSize}), sectorSize);
    for (std::size_t i = 0; i < sectorSize; i += 4) PutLe(b.data() + 11 * std::size_t{sectorSize} + i, sum, 4);
  }

 private:
  std::uint32_t clusterCount_;
  std::uint8_t spcShift_;
  std::uint8_t bpsShift_;
  std::uint32_t fatLength_ = 0;
  std::uint32_t heapOffset_ = 0;
  std::uint32_t rootCluster_ = kRootCluster;
  Bytes bytes_;
  Bytes rootEntries_;
};

}  // namespace tarnwick::test
