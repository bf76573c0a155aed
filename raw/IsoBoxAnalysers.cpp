#include <algorithm>
#include <cstdint>

#include "raw/AnalyserSupport.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// A box (atom): BE 32-bit size counting the header, four-letter type; a size
// of 1 means a BE 64-bit size follows the type, a size of 0 that the box
// runs to the end of the file.
constexpr std::size_t kBoxTypeOffset = 4;
constexpr std::size_t kBoxHeaderBytes = 8;
constexpr std::size_t kLargeSizeOffset = 8;
constexpr std::size_t kLargeHeaderBytes = 16;
constexpr std::uint32_t kSizeToEnd = 0;
constexpr std::uint32_t kSizeIsLarge = 1;
// "ftyp" box: major brand (4), minor version (4), compatible brands (4 each).
constexpr std::size_t kBrandOffset = 8;
constexpr std::uint32_t kMinFtypSize = 16;
constexpr std::uint32_t kMaxFtypSize = 4096;
// Fragmented files have a moof and an mdat box a fragment: an hour of one-
// second fragments is 7,200 boxes.
constexpr int kMaxTopLevelBoxes = 1 << 20;

// The top-level boxes of ISO base media and QuickTime files.
constexpr const char* kTopLevelTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                          "pdin", "sidx", "moof", "mfra", "styp", "prft", "udta", "pnot"};
// The first boxes of a QuickTime movie written without an ftyp box.
constexpr const char* kQuickTimeFirstTypes[] = {"wide", "mdat", "moov", "free", "skip", "pnot"};
// Brands that are photographs (HEIF, AVIF, CR3): the ISO photo analyser's.
constexpr const char* kPhotoBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1",
                                        "msf1", "avif", "avis", "crx "};

template <std::size_t N>
bool TypeIsOneOf(const ByteView& header, const char* const (&types)[N]) {
  for (const char* t : types)
    if (header.Equals(kBoxTypeOffset, t)) return true;
  return false;
}

bool IsBrandChar(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

// The film type of a first sector holding an ftyp box: MOV for "qt  ", 3GP
// for the 3GPP and 3GPP2 brands, MP4 for every other brand of four letters,
// digits or spaces; 0 when it is no ftyp box or a photograph's.
int FilmTypeOfFtyp(const ByteView& sector) {
  if (!sector.Equals(kBoxTypeOffset, "ftyp")) return 0;
  const std::optional<std::uint32_t> size = sector.be32(0);
  if (!size || *size < kMinFtypSize || *size > kMaxFtypSize || *size % 4 != 0) return 0;
  for (std::size_t i = 0; i < 4; ++i)
    if (!IsBrandChar(*sector.u8(kBrandOffset + i))) return 0;
  for (const char* b : kPhotoBrands)
    if (sector.Equals(kBrandOffset, b)) return 0;
  if (sector.Equals(kBrandOffset, "qt  ")) return kMovType;
  if (sector.Equals(kBrandOffset, "3gp") || sector.Equals(kBrandOffset, "3g2")) return k3gpType;
  return kMp4Type;
}

// A QuickTime movie without an ftyp box: its first atom is one of those a
// movie begins with, of a sane size.
bool IsBareQuickTime(const ByteView& sector) {
  if (!TypeIsOneOf(sector, kQuickTimeFirstTypes)) return false;
  const std::uint32_t size = *sector.be32(0);
  return size == kSizeIsLarge || size >= kBoxHeaderBytes || (size == kSizeToEnd && sector.Equals(4, "mdat"));
}

bool SizeFromWalk(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::optional<std::uint64_t> size = IsoBoxWalk(reader, 0);
  if (!size) return false;
  record.size = *size;
  return true;
}

}  // namespace

std::optional<std::uint64_t> IsoBoxWalk(RawByteReader& reader, std::uint64_t from) {
  std::uint64_t position = from;
  bool media = false;
  for (int i = 0; i < kMaxTopLevelBoxes; ++i) {
    const ByteView header = reader.At(position, kBoxHeaderBytes);
    if (header.empty() || !TypeIsOneOf(header, kTopLevelTypes)) break;
    const bool isMedia = header.Equals(kBoxTypeOffset, "mdat") || header.Equals(kBoxTypeOffset, "moov");
    const std::uint32_t size32 = *header.be32(0);
    std::uint64_t end = 0;
    if (size32 == kSizeToEnd) {
      // Only the last box runs to the end, which the file does not tell:
      // the maximal size is its bound, as for the files whose end is
      // searched for.
      end = CheckedAdd(from, MaxRawFileSize()).value_or(UINT64_MAX);
      if (end <= position + kBoxHeaderBytes) break;
      media = media || isMedia;
      position = std::min(end, reader.BytesToDeviceEnd());
      break;
    }
    if (size32 == kSizeIsLarge) {
      const ByteView large = reader.At(position, kLargeHeaderBytes);
      if (large.empty()) break;
      const std::uint64_t size64 = *large.be64(kLargeSizeOffset);
      if (size64 < kLargeHeaderBytes) break;
      end = CheckedAdd(position, size64).value_or(UINT64_MAX);
    } else {
      if (size32 < kBoxHeaderBytes) break;
      end = position + size32;
    }
    media = media || isMedia;
    // A box whose last byte cannot be read may run past the end of the
    // device: the file is cut there.
    if (reader.At(end - 1, 1).empty()) {
      const std::uint64_t deviceEnd = reader.BytesToDeviceEnd();
      if (end > deviceEnd) {
        position = std::max(position, deviceEnd);
        break;
      }
    }
    position = end;
  }
  if (!media || position <= from) return std::nullopt;
  return position;
}

// Every film of the ISO family names its brand in the ftyp box; the walk of
// its top-level boxes decides whether it is one.
void FileMP4Analyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {0x00, 0x00}); }

bool FileMP4Analyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (FilmTypeOfFtyp(sector) != kMp4Type) return false;
  record.type = kMp4Type;
  return true;
}

bool FileMP4Analyser::Analyse(CRawFileInfo& record, IStorageDev& device) { return SizeFromWalk(record, device); }

void File3GPAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {0x00, 0x00}); }

bool File3GPAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (FilmTypeOfFtyp(sector) != k3gpType) return false;
  record.type = k3gpType;
  return true;
}

bool File3GPAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) { return SizeFromWalk(record, device); }

void FileMOVAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {0x00, 0x00}); }

bool FileMOVAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Has(0, kBoxHeaderBytes)) return false;
  if (FilmTypeOfFtyp(sector) != kMovType && !IsBareQuickTime(sector)) return false;
  record.type = kMovType;
  return true;
}

bool FileMOVAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) { return SizeFromWalk(record, device); }

}  // namespace tarnwick
