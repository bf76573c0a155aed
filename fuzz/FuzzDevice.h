#pragma once

// In-memory devices the fuzz targets read their input through.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/StorageDev.h"

namespace tarnwick {
class IFileSystemSearchController;
}

namespace tarnwick::fuzz {

// A device over the bytes as given, padded with zeros to whole sectors.
class BytesDev : public IStorageDev {
 public:
  BytesDev(const std::uint8_t* data, std::size_t size);
  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override { return bytes_.size() / kSectorSize; }
  int GetDeviceKind() const override { return kDevKindDisk; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A disk image in a compact form, so that a 40 MiB file system fits in an
// input of a few hundred KiB and keeps its layout while it is mutated.
//
// The input is a run of 512-byte sectors (a short last one is padded with
// zeros). A sector that begins with the eight bytes "FUZZFILL" stands for
// le32 at byte 8 sectors (at least one) that are all the byte at offset 12.
// Every other sector is itself. The device ends after maxSectors sectors
// whatever the counts say, so that no input describes an unbounded device.
inline constexpr std::uint8_t kFillMagic[8] = {'F', 'U', 'Z', 'Z', 'F', 'I', 'L', 'L'};

class ImageDev : public IStorageDev {
 public:
  ImageDev(const std::uint8_t* data, std::size_t size, std::uint64_t maxSectors);
  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override { return sectors_; }
  int GetDeviceKind() const override { return kDevKindDisk; }

 private:
  struct Piece {
    std::uint64_t first = 0;  // first sector of the device it covers
    std::uint64_t count = 0;
    std::size_t offset = 0;  // input offset of a copied sector
    int fill = -1;           // the byte of a filled run; -1 for a copied sector
  };
  const std::uint8_t* data_;
  std::size_t size_;
  std::vector<Piece> pieces_;
  std::uint64_t sectors_ = 0;
};

// A full-scan controller over the whole device, block by block as the
// combined scan hands them out, then the trees of its first few candidates
// (only a few: each build walks the device again).
void SearchAndBuildTrees(IFileSystemSearchController& controller, IStorageDev& device);

}  // namespace tarnwick::fuzz
