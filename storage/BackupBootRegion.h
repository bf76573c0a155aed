// A device that reads a volume's boot region from its backup copy: the
// sectors [regionFirst, regionFirst + regionSectors) of the inner device are
// answered with those at backupFirst, every other sector is passed through.
// A volume whose boot sector was damaged is then read by the ordinary
// readers as if the backup stood in its place.
#pragma once

#include <cstdint>

#include "storage/StorageDev.h"

namespace tarnwick {

class CBackupBootRegionDev : public IStorageDev {
 public:
  // inner must outlive this device, which does not own it.
  CBackupBootRegionDev(IStorageDev& inner, std::uint64_t regionFirst, std::uint64_t regionSectors,
                       std::uint64_t backupFirst)
      : inner_(inner), regionFirst_(regionFirst), regionSectors_(regionSectors), backupFirst_(backupFirst) {}

  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override { return inner_.GetSectorCount(); }
  int GetDeviceKind() const override { return inner_.GetDeviceKind(); }

 private:
  IStorageDev& inner_;
  std::uint64_t regionFirst_;
  std::uint64_t regionSectors_;
  std::uint64_t backupFirst_;
};

}  // namespace tarnwick
