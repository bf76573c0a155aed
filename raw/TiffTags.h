// The numbers of the TIFF tags and field types that the camera-raw walks
// read (TIFF 6.0, the Exif, DNG and JPEG XR additions, and the makers' own
// where they say so).
#pragma once

#include <cstdint>

namespace tarnwick::tiff {

inline constexpr std::uint16_t kTagRw2JpgFromRaw = 0x2E;  // Panasonic RW2: a whole JPEG, as UNDEFINED bytes
inline constexpr std::uint16_t kTagWidth = 256;
inline constexpr std::uint16_t kTagHeight = 257;
inline constexpr std::uint16_t kTagBitsPerSample = 258;
inline constexpr std::uint16_t kTagCompression = 259;
inline constexpr std::uint16_t kTagPhotometric = 262;
inline constexpr std::uint16_t kTagMake = 271;
inline constexpr std::uint16_t kTagModel = 272;
inline constexpr std::uint16_t kTagStripOffsets = 273;
inline constexpr std::uint16_t kTagOrientation = 274;
inline constexpr std::uint16_t kTagSamplesPerPixel = 277;
inline constexpr std::uint16_t kTagStripByteCounts = 279;
inline constexpr std::uint16_t kTagRawDataOffset = 280;  // Panasonic RW2: where the raw data begins
inline constexpr std::uint16_t kTagTileOffsets = 324;
inline constexpr std::uint16_t kTagTileByteCounts = 325;
inline constexpr std::uint16_t kTagSubIfds = 330;
inline constexpr std::uint16_t kTagJpegOffset = 513;
inline constexpr std::uint16_t kTagJpegLength = 514;
inline constexpr std::uint16_t kTagKodakIfd = 33424;
inline constexpr std::uint16_t kTagExifIfd = 34665;
inline constexpr std::uint16_t kTagImageOffset = 48320;  // JPEG XR image data
inline constexpr std::uint16_t kTagImageByteCount = 48321;
inline constexpr std::uint16_t kTagAlphaOffset = 48322;
inline constexpr std::uint16_t kTagAlphaByteCount = 48323;
inline constexpr std::uint16_t kTagDngVersion = 50706;

// Field types.
inline constexpr std::uint16_t kTypeByte = 1;
inline constexpr std::uint16_t kTypeShort = 3;
inline constexpr std::uint16_t kTypeLong = 4;
inline constexpr std::uint16_t kTypeUndefined = 7;
inline constexpr std::uint16_t kTypeIfd = 13;

// Photometric interpretations of sensor data (never a picture to show).
inline constexpr std::uint32_t kPhotometricRgb = 2;
inline constexpr std::uint32_t kPhotometricCfa = 32803;
inline constexpr std::uint32_t kPhotometricLinearRaw = 34892;

}  // namespace tarnwick::tiff
