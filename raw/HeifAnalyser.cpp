#include "raw/HeifAnalyser.h"

#include <optional>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// Box header (big-endian): size (4), type (4), and with size 1 a 64-bit size.
constexpr std::size_t kBoxHeader = 8;
constexpr std::size_t kLargeBoxHeader = 16;
constexpr std::size_t kSizeOffset = 0;
constexpr std::size_t kTypeOffset = 4;
constexpr std::size_t kLargeSizeOffset = 8;
constexpr std::uint32_t kSizeToEnd = 0;
constexpr std::uint32_t kSizeIsLarge = 1;
// ftyp body: major brand (4), minor version (4), compatible brands (4 each).
constexpr std::size_t kMajorBrand = 8;
constexpr std::size_t kFirstCompatibleBrand = 16;
constexpr std::uint32_t kMinFtypSize = 16;
constexpr std::uint32_t kMaxFtypSize = 252;  // within the first sector, and the signature's 00 00 00

bool IsBrand(const ByteView& view, std::size_t offset, const char* const* brands) {
  for (const char* const* b = brands; *b; ++b)
    if (view.Equals(offset, *b)) return true;
  return false;
}

constexpr const char* kAvifBrands[] = {"avif", "avis", nullptr};
constexpr const char* kCr3Brands[] = {"crx ", nullptr};
constexpr const char* kHeicBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", nullptr};
constexpr const char* kHeifBrands[] = {"mif1", "msf1", nullptr};

// The type a first sector holding an ftyp box of ftypSize bytes belongs to;
// 0 when it is not one of ours.
int TypeOfBrands(const ByteView& sector, std::uint32_t ftypSize) {
  if (IsBrand(sector, kMajorBrand, kAvifBrands)) return kAvifType;
  if (IsBrand(sector, kMajorBrand, kCr3Brands)) return kCr3Type;
  if (IsBrand(sector, kMajorBrand, kHeicBrands)) return kHeicType;
  if (!IsBrand(sector, kMajorBrand, kHeifBrands)) return 0;
  for (std::size_t at = kFirstCompatibleBrand; at + 4 <= ftypSize; at += 4)
    if (IsBrand(sector, at, kAvifBrands)) return kAvifType;
  return kHeicType;
}

bool IsBoxTypeChar(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

bool HasBoxType(const ByteView& header) {
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<std::uint8_t> c = header.u8(kTypeOffset + i);
    if (!c || !IsBoxTypeChar(*c)) return false;
  }
  return true;
}

// Where the top-level boxes from the start end (see the header); nothing
// when the first box is not an ftyp box or no box follows it. max is the maximal size (the cut of a box that runs to the end of the
// file).
std::optional<std::uint64_t> WalkBoxes(RawByteReader& reader, std::uint64_t max) {
  const ByteView first = reader.At(0, kBoxHeader);
  if (first.empty() || !first.Equals(kTypeOffset, "ftyp")) return std::nullopt;
  const std::uint64_t ftypEnd = *first.be32(kSizeOffset);
  if (ftypEnd < kMinFtypSize) return std::nullopt;

  std::uint64_t pos = 0;
  for (;;) {
    const ByteView header = reader.At(pos, kBoxHeader);
    if (header.empty() || !HasBoxType(header)) break;
    const std::uint32_t size32 = *header.be32(kSizeOffset);
    std::uint64_t end = 0;
    if (size32 == kSizeIsLarge) {
      const ByteView large = reader.At(pos, kLargeBoxHeader);
      if (large.empty()) break;
      const std::uint64_t size64 = *large.be64(kLargeSizeOffset);
      if (size64 < kLargeBoxHeader) break;
      end = CheckedAdd(pos, size64).value_or(UINT64_MAX);
    } else if (size32 == kSizeToEnd) {
      if (max <= pos) break;
      end = max;  // the box runs to the end of the file, which nothing tells
    } else {
      if (size32 < kBoxHeader) break;
      end = pos + size32;
    }
    // A box whose last byte cannot be read is not there.
    if (reader.At(end - 1, 1).empty()) break;
    pos = end;
    if (size32 == kSizeToEnd) break;  // the last box
  }
  if (pos <= ftypEnd) return std::nullopt;
  return pos;
}

}  // namespace

void FileAnalyser_heif::Register(RawSignatureList& signatures) {
  // The high bytes of the ftyp box's size, which is below 256.
  AddSignature(signatures, {0x00, 0x00, 0x00});
}

bool FileAnalyser_heif::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Has(0, kMinFtypSize) || !sector.Equals(kTypeOffset, "ftyp")) return false;
  const std::uint32_t ftypSize = *sector.be32(kSizeOffset);
  if (ftypSize < kMinFtypSize || ftypSize > kMaxFtypSize || ftypSize % 4 != 0) return false;
  const int type = TypeOfBrands(sector, ftypSize);
  if (type == 0) return false;
  record.type = type;
  return true;
}

bool FileAnalyser_heif::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::optional<std::uint64_t> size = WalkBoxes(reader, MaxRawFileSize());
  if (!size) return false;
  record.size = *size;
  return true;
}

}  // namespace tarnwick
