#include <cstdint>
#include <initializer_list>

#include "raw/AnalyserSupport.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// A box (atom): BE 32-bit size counting the header, four-letter type; a size
// of 1 means a BE 64-bit size follows the type.
constexpr std::size_t kBoxTypeOffset = 4;
constexpr std::size_t kBoxHeaderBytes = 8;
constexpr std::size_t kLargeSizeOffset = 8;
constexpr std::size_t kLargeHeaderBytes = 16;
// "ftyp" box: its major brand follows the type.
constexpr std::size_t kBrandOffset = 8;
constexpr int kMaxTopLevelBoxes = 500;

bool TypeIsOneOf(const ByteView& header, std::initializer_list<const char*> types) {
  for (const char* t : types)
    if (header.Equals(kBoxTypeOffset, t)) return true;
  return false;
}

bool IsFtypWithBrand(const ByteView& sector, std::initializer_list<const char*> brands) {
  if (!sector.Equals(kBoxTypeOffset, "ftyp")) return false;
  for (const char* b : brands)
    if (sector.Equals(kBrandOffset, b)) return true;
  return false;
}

bool SizeFromWalk(CRawFileInfo& record, IStorageDev& device) {
  const std::optional<std::uint64_t> size = BoxWalk(device, record.startSector);
  if (!size) return false;
  record.size = *size;
  return true;
}

}  // namespace

std::optional<std::uint64_t> BoxWalk(IStorageDev& device, std::uint64_t startSector) {
  RawByteReader reader(device, startSector);
  auto boxSize = [](const ByteView& header) -> std::optional<std::uint32_t> {
    const std::optional<std::uint32_t> size = header.be32(0);
    if (!size || *size == 0 || *size == 0xFFFFFFFFu) return std::nullopt;
    return size;
  };
  const ByteView first = reader.At(0, kBoxHeaderBytes);
  if (first.empty()) return std::nullopt;
  const std::optional<std::uint32_t> firstSize = boxSize(first);
  if (!firstSize) return std::nullopt;

  // The position grows by at most 2^32 a step and the walk stops once it
  // passes the maximal size, so it never overflows.
  const std::uint64_t max = MaxRawFileSize();
  std::uint64_t position = *firstSize;
  for (int i = 0; i < kMaxTopLevelBoxes && position <= max; ++i) {
    const ByteView header = reader.At(position, kBoxHeaderBytes);
    if (header.empty()) break;
    const std::optional<std::uint32_t> size = boxSize(header);
    if (!size || !TypeIsOneOf(header, {"mdat", "moov", "free", "moof", "mfra"})) break;
    position += *size;
  }
  if (position == 0) return std::nullopt;
  return position;
}

// The brands ffmpeg writes by default are among the accepted ones: "isom"
// for .mp4, "M4V " and "M4A " for .m4v and .m4a; "3gp4" and "3g2a" for
// 3GPP files of H.263 video, "3gp6" and "3g2b" when the video is H.264.
void FileMP4Analyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {0x00, 0x00}); }

bool FileMP4Analyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!IsFtypWithBrand(sector, {"isom", "mp42", "M4V ", "M4A "})) return false;
  record.type = kMp4Type;
  return true;
}

bool FileMP4Analyser::Analyse(CRawFileInfo& record, IStorageDev& device) { return SizeFromWalk(record, device); }

void File3GPAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {0x00, 0x00}); }

bool File3GPAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!IsFtypWithBrand(sector, {"3g2a", "3g2b", "3gp4", "3gp5", "3gp6"})) return false;
  record.type = k3gpType;
  return true;
}

bool File3GPAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) { return SizeFromWalk(record, device); }

void FileMOVAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {0x00, 0x00}); }

bool FileMOVAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  const bool accept = sector.Equals(kBoxTypeOffset, "moov") || sector.Equals(kBoxTypeOffset, "mdat") ||
                      sector.Equals(kBoxTypeOffset, "ftypqt");
  if (!accept) return false;
  record.type = kMovType;
  return true;
}

bool FileMOVAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::uint64_t max = MaxRawFileSize();
  std::uint64_t position = 0;
  // Every counted atom is at least 8 bytes, and the walk reads nothing once
  // the position has passed the maximal size.
  while (position <= max) {
    const ByteView header = reader.At(position, kBoxHeaderBytes);
    if (header.empty()) break;
    std::uint64_t size = *header.be32(0);
    if (size == 1) {
      const ByteView large = reader.At(position, kLargeHeaderBytes);
      if (large.empty()) break;
      size = *large.be64(kLargeSizeOffset);
      if ((size >> 63) != 0) break;  // negative as a signed 64-bit size
    }
    if (size < kBoxHeaderBytes) break;
    if (!TypeIsOneOf(header, {"free", "skip", "mdat", "pnot", "moov", "wide", "ftyp"})) break;
    const std::optional<std::uint64_t> next = CheckedAdd(position, size);
    if (!next) break;
    position = *next;
  }
  if (position == 0) return false;
  record.size = position;
  return true;
}

}  // namespace tarnwick
