// A camera photo (tests/fixtures/camera) cut in two on an in-memory device,
// as an allocator that wrapped round leaves it: its first sectors fill the
// device's end, its rest lies nearer the start after another photo. The
// carved records are those a media scan makes of it: the other photo, and
// the cut one up to the device's end.
#pragma once

#include <cstdint>
#include <string>

#include "scan/RawFileInfo.h"
#include "support/MemoryDev.h"

namespace tarnwick::test {

struct CutPhoto {
  std::string photo;   // the whole photo's bytes
  std::uint64_t otherSectors = 0;  // sectors the other photo fills
  RawFileSet records;  // the other photo's, then the cut one's (last)
};

// Writes the other photo at otherAt, the photo's first firstPiece sectors at
// the device's end and its rest at restAt.
CutPhoto CutPhotoOnDevice(MemoryDev& device, std::uint64_t firstPiece, std::uint64_t otherAt, std::uint64_t restAt);

// Sectors the other photo fills, to place the rest after it.
std::uint64_t OtherPhotoSectors();

}  // namespace tarnwick::test
