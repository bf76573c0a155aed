#include "raw/JpegAnalyser.h"

#include <cstring>
#include <optional>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// JPEG layout (all numbers big-endian).
constexpr std::size_t kTagOffset = 6;  // "JFIF" / "Exif" of the APP0 / APP1 segment
constexpr std::size_t kHeadBytes = kTagOffset + 4;
constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kSof0 = 0xC0;  // baseline
constexpr std::uint8_t kSof1 = 0xC1;  // extended sequential
constexpr std::uint8_t kSof2 = 0xC2;  // progressive
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kFill = 0xFF;
// Segment: marker (2), length (2, counting itself), body. The frame and scan
// headers begin at the body.
constexpr std::uint64_t kLengthOffset = 2;
constexpr std::uint64_t kBodyOffset = 4;
// Frame header of SOF0, SOF1, SOF2: precision (1), height (2), width (2), components (1).
constexpr std::size_t kFramePrecision = 0;
constexpr std::size_t kFrameHeight = 1;
constexpr std::size_t kFrameWidth = 3;
constexpr std::size_t kFrameComponents = 5;
constexpr std::size_t kFrameBytes = 6;
// Scan header: component count (1).
constexpr std::size_t kScanComponents = 0;

enum class Walk { kJfif, kExif, kPlain };

// The first position at or after start where FF D9 stands, searched while
// fewer than limit positions have been looked at; the search also ends at the
// first position whose two bytes cannot be read. Answers the file size:
// the end marker's end, start + limit + 2 when the limit is reached, or the
// bytes that could be read when the device (or a readable stretch) ends.
std::uint64_t FindEnd(RawByteReader& reader, std::uint64_t start, std::uint64_t limit) {
  std::uint64_t i = 0;
  for (;;) {
    if (i >= limit) return start + i + 2;
    const ByteView view = reader.At(start + i, 2);
    if (view.empty()) return reader.At(start + i, 1).empty() ? start + i : start + i + 1;
    // Positions j whose pair lies in the view and that are below the limit.
    std::size_t span = view.size() - 1;
    if (limit - i < span) span = static_cast<std::size_t>(limit - i);
    const std::uint8_t* bytes = view.data();
    std::size_t j = 0;
    while (j < span) {
      const void* hit = std::memchr(bytes + j, kMarkerPrefix, span - j);
      if (!hit) break;
      j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
      if (bytes[j + 1] == kEoi) return start + i + j + 2;
      ++j;
    }
    i += span;
  }
}

std::optional<std::uint64_t> WalkSegments(IStorageDev& device, std::uint64_t startSector) {
  RawByteReader reader(device, startSector);
  const ByteView head = reader.At(0, kHeadBytes);
  if (head.empty()) return std::nullopt;

  Walk walk = Walk::kPlain;
  if (EqualsNoCase(head, kTagOffset, "JFIF")) {
    walk = Walk::kJfif;
    if (!head.Equals(kTagOffset, "JFIF")) return std::nullopt;
  } else if (EqualsNoCase(head, kTagOffset, "Exif")) {
    walk = Walk::kExif;
  }

  std::uint64_t p = 2;
  ByteView at = reader.At(p, 2);
  if (at.empty() || *at.u8(0) != kMarkerPrefix) return std::nullopt;
  std::uint8_t marker = *at.u8(1);

  bool frameSeen = false;
  bool scanSeen = false;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  while (!scanSeen) {
    std::uint64_t length = 0;
    if (marker != kFill) {
      if (marker == kSos && !frameSeen) return std::nullopt;
      const ByteView lengthBytes = reader.At(p + kLengthOffset, 2);
      if (lengthBytes.empty()) return std::nullopt;
      length = *lengthBytes.be16(0);
      // Cameras write baseline frames; phones, editors and web tools also
      // write progressive and extended ones. Their frame headers read
      // alike, and their files end at the one FF D9 after the last scan,
      // so the end search from the first scan header finds it.
      if (marker == kSof0 || marker == kSof1 || marker == kSof2) {
        const ByteView frame = reader.At(p + kBodyOffset, kFrameBytes);
        if (frame.empty()) return std::nullopt;
        const std::uint8_t precision = *frame.u8(kFramePrecision);
        if (walk != Walk::kJfif && precision != 8) return std::nullopt;
        if (walk == Walk::kPlain && *frame.u8(kFrameComponents) != 3) return std::nullopt;
        height = *frame.be16(kFrameHeight);
        width = *frame.be16(kFrameWidth);
        frameSeen = true;
      } else if (marker == kSos) {
        const ByteView scan = reader.At(p + kBodyOffset, 1);
        if (scan.empty()) return std::nullopt;
        if (walk == Walk::kPlain && *scan.u8(kScanComponents) != 3) return std::nullopt;
        scanSeen = true;
      }
    }
    p += 2 + length;
    if (p > kJpegHeaderWalkLimit) return std::nullopt;
    at = reader.At(p, 2);
    if (at.empty()) return std::nullopt;
    marker = *at.u8(1);
  }
  // width and height are 16-bit, so the bound fits easily.
  return FindEnd(reader, p, width * height * 3);
}

}  // namespace

void FileJPGAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {kMarkerPrefix, kSoi, kMarkerPrefix, kApp0});
  AddSignature(signatures, {kMarkerPrefix, kSoi, kMarkerPrefix, kApp1});
  AddSignature(signatures, {kMarkerPrefix, kSoi, kMarkerPrefix, kDqt});
}

bool FileJPGAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Has(0, kHeadBytes)) return false;
  if (*sector.u8(0) != kMarkerPrefix || *sector.u8(1) != kSoi || *sector.u8(2) != kMarkerPrefix) return false;
  const std::uint8_t first = *sector.u8(3);
  bool accept = first == kDqt;
  if (first == kApp0 || first == kApp1)
    accept = EqualsNoCase(sector, kTagOffset, "JFIF") || EqualsNoCase(sector, kTagOffset, "Exif");
  if (!accept) return false;
  record.type = kJpegType;
  return true;
}

bool FileJPGAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  const std::optional<std::uint64_t> size = WalkSegments(device, record.startSector);
  if (!size) return false;
  record.size = *size;
  return true;
}

}  // namespace tarnwick
