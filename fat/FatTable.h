// The file allocation table: one whole FAT copy held in memory per entry
// width, its plausibility checks, and the pair of copies the scanners ask
// for the cluster that follows another.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteView.h"

namespace tarnwick {

class IStorageDev;

// What the scanners ask.
class IFATTable {
 public:
  IFATTable() = default;
  IFATTable(const IFATTable&) = delete;
  IFATTable& operator=(const IFATTable&) = delete;
  virtual ~IFATTable() = default;
  // The entry of cluster as the table's width gives it (see CFATTable).
  virtual std::uint32_t NextCluster(std::uint32_t cluster) const = 0;
};

// One FAT copy, read whole when made and never changed afterwards. A copy
// whose size in sectors lies outside its width's window holds no buffer:
// it reads nothing, answers 0 for every cluster and fails Validate.
//
// NextCluster answers 0 for a free cluster or an entry the copy does not
// hold, all ones for the FAT12/16 end marks 0xFFF / 0xFFFF, 0x0FFFFFF8 for
// the other FAT12/16 end marks, and the raw 32-bit entry on FAT32 (upper
// four bits included).
class CFATTable {
 public:
  CFATTable(const CFATTable&) = delete;
  CFATTable& operator=(const CFATTable&) = delete;
  virtual ~CFATTable() = default;

  virtual std::uint32_t NextCluster(std::uint32_t cluster) const = 0;
  // Whether the loaded copy is believable (see the subclasses).
  virtual bool Validate() const = 0;

  std::uint64_t GetFirstSector() const { return firstSector_; }
  std::uint32_t GetFatSectors() const { return fatSectors_; }
  std::uint32_t GetEntryCount() const { return entryCount_; }
  bool HasBuffer() const { return !buffer_.empty(); }

 protected:
  // Reads the copy when fatSectors lies in [minSectors, maxSectors]. A copy
  // that cannot be read whole is kept as zeros (its header test then fails).
  CFATTable(IStorageDev& device, std::uint64_t firstSector, std::uint32_t fatSectors, std::uint32_t minSectors,
            std::uint32_t maxSectors);

  ByteView Buffer() const { return ByteView(buffer_.data(), buffer_.size()); }

  IStorageDev* device_;
  std::uint64_t firstSector_;
  std::uint32_t fatSectors_;
  std::uint32_t entryCount_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// 12-bit entries, 1.5 bytes each; the copy is held when it has 1 to 12
// sectors. Validate: the FAT12 header test.
class CFAT12Table : public CFATTable {
 public:
  CFAT12Table(IStorageDev& device, std::uint64_t firstSector, std::uint32_t fatSectors);
  std::uint32_t NextCluster(std::uint32_t cluster) const override;
  bool Validate() const override;
};

// 16-bit entries; held with 12 to 256 sectors. Validate: header, entry and
// chain tests.
class CFAT16Table : public CFATTable {
 public:
  CFAT16Table(IStorageDev& device, std::uint64_t firstSector, std::uint32_t fatSectors);
  std::uint32_t NextCluster(std::uint32_t cluster) const override;
  bool Validate() const override;
};

// 32-bit entries; held with 256 to 128,000 sectors (62.5 MiB at most).
// Validate: header, entry and chain tests.
class CFAT32Table : public CFATTable {
 public:
  CFAT32Table(IStorageDev& device, std::uint64_t firstSector, std::uint32_t fatSectors);
  std::uint32_t NextCluster(std::uint32_t cluster) const override;
  bool Validate() const override;
};

// Up to two copies; the first one present answers every question, the
// two are never merged. Without any copy every answer is 0.
class CTwoFATTable : public IFATTable {
 public:
  CTwoFATTable(std::unique_ptr<CFATTable> first, std::unique_ptr<CFATTable> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  std::uint32_t NextCluster(std::uint32_t cluster) const override;

  const CFATTable* First() const { return first_.get(); }
  const CFATTable* Second() const { return second_.get(); }

 private:
  std::unique_ptr<CFATTable> first_;
  std::unique_ptr<CFATTable> second_;
};

// The copy of the given type (kFsFat12/16/32) at firstSector, loaded and
// validated; null when the type is not FAT or the copy fails Validate.
std::unique_ptr<CFATTable> LoadFATTable(IStorageDev& device, std::uint64_t firstSector, int fatType,
                                        std::uint32_t fatSectors);

// The table pair of a volume whose first FAT copy starts at firstFatSector.
// With useFirst the first copy is loaded; with useSecond the second copy
// (at firstFatSector + fatSectors) is loaded when the first is absent or
// failed validation. Never null; possibly empty.
std::unique_ptr<CTwoFATTable> MakeFATTablePair(IStorageDev& device, std::uint64_t firstFatSector, int fatType,
                                               std::uint32_t fatSectors, bool useFirst, bool useSecond);

}  // namespace tarnwick
