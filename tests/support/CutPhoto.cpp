#include "support/CutPhoto.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include "raw/JpegAnalyser.h"
#include "support/TestSupport.h"

namespace tarnwick::test {

namespace {

constexpr std::uint64_t kSectorBytes = 512;

std::string Fixture(const char* name) { return ReadFile(std::filesystem::path(TARNWICK_FIXTURES_DIR) / "camera" / name); }

}  // namespace

std::uint64_t OtherPhotoSectors() {
  return (Fixture("Samsung_Digimax_i50_MP3.jpg").size() + kSectorBytes - 1) / kSectorBytes;
}

CutPhoto CutPhotoOnDevice(MemoryDev& device, std::uint64_t firstPiece, std::uint64_t otherAt, std::uint64_t restAt) {
  CutPhoto cut;
  const std::string other = Fixture("Samsung_Digimax_i50_MP3.jpg");
  cut.photo = Fixture("Canon_PowerShot_S40.jpg");
  cut.otherSectors = (other.size() + kSectorBytes - 1) / kSectorBytes;
  const std::uint64_t sectors = device.GetSectorCount();
  const auto bytes = static_cast<std::ptrdiff_t>(firstPiece * kSectorBytes);
  std::copy(other.begin(), other.end(), device.Sector(otherAt));
  std::copy(cut.photo.begin(), cut.photo.begin() + bytes, device.Sector(sectors - firstPiece));
  std::copy(cut.photo.begin() + bytes, cut.photo.end(), device.Sector(restAt));
  for (const auto& [start, size] : {std::pair<std::uint64_t, std::uint64_t>{otherAt, other.size()},
                                    {sectors - firstPiece, firstPiece * kSectorBytes}}) {
    auto record = std::make_unique<CRawFileInfo>();
    record->startSector = start;
    record->type = kJpegType;
    record->size = size;
    cut.records.insert(std::move(record));
  }
  return cut;
}

}  // namespace tarnwick::test
