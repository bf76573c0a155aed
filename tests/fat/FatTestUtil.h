// Builders of FAT structures as bytes for the tests: boot sectors, directory
// entries (short and long-name), and small FAT12/16/32 volumes in memory
// whose allocation tables and directories the tests write entry by entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scan/FileSystemType.h"

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe(std::uint8_t* at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void PutLe(Bytes& b, std::size_t offset, std::uint64_t value, std::size_t width) {
  if (b.size() < offset + width) b.resize(offset + width);
  PutLe(b.data() + offset, value, width);
}

// Dates and times as entries store them.
constexpr std::uint16_t DosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

struct EntryTimes {
  std::uint16_t writeDate = DosDate(2025, 1, 1);
  std::uint16_t writeTime = DosTime(12, 0, 0);
};

// A short entry. name11 is the 11 name bytes ("README  TXT"); a first byte
// 0xE5 makes it deleted.
inline Bytes ShortEntryBytes(std::string_view name11, std::uint8_t attributes, std::uint32_t cluster,
                             std::uint32_t size, EntryTimes times = {}) {
  Bytes e(32, 0);
  for (std::size_t i = 0; i < 11; ++i) e[i] = i < name11.size() ? static_cast<std::uint8_t>(name11[i]) : ' ';
  e[11] = attributes;
  PutLe(e, 14, DosTime(10, 0, 0), 2);
  PutLe(e, 16, DosDate(2024, 6, 1), 2);
  PutLe(e, 18, DosDate(2025, 2, 1), 2);
  PutLe(e, 20, cluster >> 16, 2);
  PutLe(e, 22, times.writeTime, 2);
  PutLe(e, 24, times.writeDate, 2);
  PutLe(e, 26, cluster & 0xFFFF, 2);
  PutLe(e, 28, size, 4);
  return e;
}

// The checksum of an 8.3 name (11 bytes) that its long-name entries carry.
inline std::uint8_t ShortNameSum(std::string_view name11) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    const std::uint8_t b = i < name11.size() ? static_cast<std::uint8_t>(name11[i]) : ' ';
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  }
  return sum;
}

// The long-name entries of name, in the order they stand on disk (last
// part first), for the 8.3 name shortName11 (as it was before a deletion).
// deleted marks them as a deletion does.
inline Bytes LongNameEntries(std::u16string_view name, std::string_view shortName11, bool deleted = false) {
  const std::size_t parts = (name.size() + 12) / 13;
  Bytes out;
  for (std::size_t p = parts; p-- > 0;) {
    Bytes e(32, 0);
    e[0] = deleted ? 0xE5 : static_cast<std::uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = ShortNameSum(shortName11);
    static constexpr std::size_t kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i) {
      const std::size_t at = p * 13 + i;
      const std::uint16_t c = at < name.size() ? name[at] : (at == name.size() ? 0 : 0xFFFF);
      PutLe(e, kSlots[i], c, 2);
    }
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

inline Bytes DotEntries(std::uint32_t self, std::uint32_t parent) {
  Bytes out = ShortEntryBytes(".", 0x10, self, 0);
  const Bytes dotDot = ShortEntryBytes("..", 0x10, parent, 0);
  out.insert(out.end(), dotDot.begin(), dotDot.end());
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A FAT boot sector that the type decision accepts.
struct BootFields {
  int type = kFsFat16;
  std::uint8_t sectorsPerCluster = 1;
  std::uint16_t reserved = 1;
  std::uint8_t fats = 2;
  std::uint16_t rootEntries = 512;
  std::uint32_t fatSectors = 16;
  std::uint32_t totalSectors = 0;
  std::uint32_t rootCluster = 2;
};
inline Bytes BootSectorBytes(const BootFields& f) {
  Bytes b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(b.data() + 3, "MSWIN4.1", 8);
  PutLe(b, 11, 512, 2);
  b[13] = f.sectorsPerCluster;
  PutLe(b, 14, f.reserved, 2);
  b[16] = f.fats;
  b[21] = 0xF8;
  if (f.type == kFsFat32) {
    PutLe(b, 32, f.totalSectors, 4);
    PutLe(b, 36, f.fatSectors, 4);
    PutLe(b, 44, f.rootCluster, 4);
    std::memcpy(b.data() + 82, "FAT32   ", 8);
  } else {
    PutLe(b, 17, f.rootEntries, 2);
    if (f.totalSectors < 0x10000)
      PutLe(b, 19, f.totalSectors, 2);
    else
      PutLe(b, 32, f.totalSectors, 4);
    PutLe(b, 22, f.fatSectors, 2);
    std::memcpy(b.data() + 54, f.type == kFsFat12 ? "FAT12   " : "FAT16   ", 8);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// A small volume in memory: boot sector, two FATs with their header
// entries, the fixed root directory (FAT12/16) and the data clusters. The
// FAT32 root directory is cluster 2, marked as a chain of one.
class FatImage {
 public:
  FatImage(int type, std::uint8_t sectorsPerCluster, std::uint32_t clusters) {
    fields_.type = type;
    fields_.sectorsPerCluster = sectorsPerCluster;
    if (type == kFsFat12) {
      fields_.reserved = 1;
      fields_.fatSectors = 2;
      fields_.rootEntries = 224;
    } else if (type == kFsFat16) {
      fields_.reserved = 1;
      fields_.fatSectors = 16;
      fields_.rootEntries = 512;
    } else {
      fields_.reserved = 32;
      fields_.fatSectors = 256;
      fields_.rootEntries = 0;
    }
    dataStart_ = fields_.reserved + 2ULL * fields_.fatSectors + fields_.rootEntries * 32ULL / 512;
    fields_.totalSectors = static_cast<std::uint32_t>(dataStart_ + std::uint64_t{clusters} * sectorsPerCluster);
    bytes_.assign(std::size_t{fields_.totalSectors} * 512, 0);
    const Bytes boot = BootSectorBytes(fields_);
    std::memcpy(bytes_.data(), boot.data(), boot.size());
    if (type == kFsFat12) {
      SetNext(0, 0xFF8);
      SetNext(1, 0xFFF);
    } else if (type == kFsFat16) {
      SetNext(0, 0xFFF8);
      SetNext(1, 0xFFFF);
    } else {
      SetNext(0, 0x0FFFFFF8);
      SetNext(1, 0x0FFFFFFF);
      SetNext(2, 0x0FFFFFFF);
    }
  }

  Bytes& bytes() { return bytes_; }
  const BootFields& fields() const { return fields_; }
  int type() const { return fields_.type; }
  std::uint64_t FatStart(int copy) const { return fields_.reserved + std::uint64_t(copy) * fields_.fatSectors; }
  std::uint64_t RootStart() const { return fields_.reserved + 2ULL * fields_.fatSectors; }
  std::uint64_t DataStart() const { return dataStart_; }
  std::uint32_t ClusterBytes() const { return fields_.sectorsPerCluster * 512U; }
  std::uint8_t* Sector(std::uint64_t s) { return bytes_.data() + s * 512; }
  std::uint8_t* Cluster(std::uint32_t c) {
    return Sector(dataStart_ + std::uint64_t{c - 2} * fields_.sectorsPerCluster);
  }

  // Writes FAT entry cluster in the given copies (bit 0 first, bit 1 second).
  void SetNext(std::uint32_t cluster, std::uint32_t value, int copies = 3) {
    for (int copy = 0; copy < 2; ++copy) {
      if (!(copies & (1 << copy))) continue;
      std::uint8_t* fat = Sector(FatStart(copy));
      if (fields_.type == kFsFat12) {
        std::uint8_t* at = fat + cluster * 3 / 2;
        std::uint16_t word = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
        if (cluster & 1)
          word = static_cast<std::uint16_t>((word & 0x000F) | ((value & 0xFFF) << 4));
        else
          word = static_cast<std::uint16_t>((word & 0xF000) | (value & 0xFFF));
        PutLe(at, word, 2);
      } else if (fields_.type == kFsFat16) {
        PutLe(fat + cluster * 2, value, 2);
      } else {
        PutLe(fat + cluster * 4, value, 4);
      }
    }
  }
  // Links clusters into a chain ending with the width's end mark.
  void Chain(const std::vector<std::uint32_t>& clusters, int copies = 3) {
    const std::uint32_t end = fields_.type == kFsFat12 ? 0xFFF : fields_.type == kFsFat16 ? 0xFFFF : 0x0FFFFFFF;
    for (std::size_t i = 0; i < clusters.size(); ++i)
      SetNext(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : end, copies);
  }
  // Writes entries into the fixed root directory (FAT12/16) or cluster 2.
  void WriteRoot(const Bytes& entries) {
    std::uint8_t* at = fields_.type == kFsFat32 ? Cluster(2) : Sector(RootStart());
    std::memcpy(at, entries.data(), entries.size());
  }
  // Spreads entries over the given clusters, in order.
  void WriteDirectory(const std::vector<std::uint32_t>& clusters, const Bytes& entries) {
    std::size_t done = 0;
    for (std::uint32_t c : clusters) {
      const std::size_t n = std::min<std::size_t>(ClusterBytes(), entries.size() - std::min(done, entries.size()));
      if (n) std::memcpy(Cluster(c), entries.data() + done, n);
      done += n;
    }
  }
  // Fills a cluster with a recognisable byte.
  void FillCluster(std::uint32_t c, std::uint8_t value) { std::memset(Cluster(c), value, ClusterBytes()); }

 private:
  BootFields fields_;
  std::uint64_t dataStart_ = 0;
  Bytes bytes_;
};

}  // namespace tarnwick::test
