// A device that passes every read on to another and keeps the set of
// sectors that could not be read: those of every failed read, less those a
// later read returned. A tree build that reads nothing but file-system
// metadata through it learns how much metadata it had to do without.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "storage/StorageDev.h"

namespace tarnwick {

class CReadFaultCounterDev : public IStorageDev {
 public:
  // inner must outlive this device, which does not own it.
  explicit CReadFaultCounterDev(IStorageDev& inner) : inner_(inner) {}

  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override { return inner_.GetSectorCount(); }
  int GetDeviceKind() const override { return inner_.GetDeviceKind(); }

  // Sectors whose last read failed, each counted once.
  std::uint64_t UnreadableSectors() const;
  // Disjoint runs of such sectors held now (at most one per failed read).
  std::size_t UnreadableRuns() const;

 private:
  // Adds or removes [first, end) from the runs.
  void Mark(std::uint64_t first, std::uint64_t end, bool unreadable);

  IStorageDev& inner_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::uint64_t> runs_;  // first sector -> end (exclusive), disjoint, not touching
  std::uint64_t sectors_ = 0;                    // sum of the runs' lengths
};

}  // namespace tarnwick
