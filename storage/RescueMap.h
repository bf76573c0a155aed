// Rescue maps: the map file an imaging tool (GNU ddrescue) writes beside an
// image of a failing disk, saying which areas it read and which it could
// not. CRescueMapDev puts a map in front of the image: every sector that is
// not wholly inside a rescued area fails to read, exactly as a bad sector of
// a device does, so the zeros the imaging tool left there are never taken
// for data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/StorageDev.h"

namespace tarnwick {

// The rescued areas of a map, as byte ranges [first, end), sorted, with
// touching ranges joined.
struct RescueMap {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rescued;

  // True when every byte of [first, first + length) was rescued.
  bool IsRescued(std::uint64_t first, std::uint64_t length) const;
};

// Parses the text of a map file: "#" comment lines, then the status line
// ("POS STATUS [PASS]"), then one line "POS SIZE STATUS" per area, numbers
// in hexadecimal with "0x" or in decimal. Status "+" is rescued; "?", "*",
// "/" and "-" are not. Bytes no line covers count as not rescued. False with
// a message naming the line when the text is not such a map.
bool ParseRescueMap(std::string_view text, RescueMap& map, std::string& error);

// Reads and parses a map file (at most 64 MiB); the message names the file.
bool LoadRescueMap(const std::filesystem::path& path, RescueMap& map, std::string& error);

// A device read through a rescue map. Reads of sectors not wholly rescued
// fail; everything else goes to the device inside.
class CRescueMapDev : public IStorageDev {
 public:
  CRescueMapDev(std::unique_ptr<IStorageDev> inner, RescueMap map) : inner_(std::move(inner)), map_(std::move(map)) {}

  bool ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) override;
  std::uint64_t GetSectorCount() override { return inner_->GetSectorCount(); }
  int GetDeviceKind() const override { return inner_->GetDeviceKind(); }

  IStorageDev& Inner() { return *inner_; }
  const RescueMap& Map() const { return map_; }

 private:
  std::unique_ptr<IStorageDev> inner_;
  RescueMap map_;
};

}  // namespace tarnwick
