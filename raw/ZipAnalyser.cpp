#include "raw/ZipAnalyser.h"

#include <algorithm>
#include <optional>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// ZIP records (little-endian), each beginning with its 32-bit signature.
constexpr std::uint8_t kLocalMagic[] = {'P', 'K', 0x03, 0x04};
constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kEndRecord = 0x06054B50;
// Local file header: 30 bytes, then the name, the extra field and the data.
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kLocalMethod = 8;
constexpr std::size_t kLocalPacked = 18;
constexpr std::size_t kLocalName = 26;
constexpr std::size_t kLocalExtra = 28;
constexpr std::uint16_t kHighestMethod = 10;
constexpr std::uint16_t kLongestName = 1040;
// Central-directory header: 46 bytes, then the name, extra field and comment.
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kCentralName = 28;
constexpr std::size_t kCentralExtra = 30;
constexpr std::size_t kCentralComment = 32;
// End of central directory: 22 bytes, then the archive comment.
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kEndComment = 20;

constexpr std::size_t kLocalFlags = 6;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::size_t kLocalUnpacked = 22;
// Zip64: the extra field 0x0001 holds the 64-bit sizes of a member whose
// 32-bit fields are all ones (unpacked first, then packed); its end record
// (56 bytes and more) and locator (20 bytes) precede the classic end record.
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
constexpr std::uint32_t kZip64EndRecord = 0x06064B50;
constexpr std::size_t kZip64EndSize = 4;
constexpr std::uint64_t kZip64EndFixed = 12;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::uint64_t kZip64LocatorBytes = 20;
// Data descriptor after a streamed member's data (flag bit 3): an optional
// signature, CRC-32, then packed and unpacked sizes (32-bit, or 64-bit for
// a Zip64 member).
constexpr std::uint32_t kDescriptor = 0x08074B50;

struct Record {
  std::uint64_t length = 0;
  // A streamed member: its data starts at length from the record's start
  // and its size is in the descriptor after it.
  bool streamed = false;
  bool zip64 = false;
};

// Whether the local header's extra field (at extraAt, extraLength bytes)
// holds Zip64 sizes; the packed size is taken from it when asked.
bool Zip64Sizes(const ByteView& r, std::size_t extraAt, std::size_t extraLength, std::optional<std::uint64_t>* packed) {
  for (std::size_t at = extraAt; at + 4 <= extraAt + extraLength;) {
    const auto id = r.le16(at);
    const auto length = r.le16(at + 2);
    if (!id || !length) return false;
    if (*id == kZip64Extra) {
      if (packed) *packed = r.le64(at + 4 + 8);
      return true;
    }
    at += 4 + *length;
  }
  return false;
}

// The record at the view's start, or nothing when it is not a valid record.
std::optional<Record> RecordAt(const ByteView& r) {
  const auto signature = r.le32(0);
  if (!signature) return std::nullopt;
  switch (*signature) {
    case kLocalHeader: {
      if (!r.Has(0, kLocalBytes)) return std::nullopt;
      const std::uint16_t name = *r.le16(kLocalName);
      const std::uint16_t extra = *r.le16(kLocalExtra);
      if (*r.le16(kLocalMethod) > kHighestMethod || name > kLongestName) return std::nullopt;
      Record record;
      record.length = kLocalBytes + std::uint64_t{name} + extra;
      const std::uint32_t packed32 = *r.le32(kLocalPacked);
      const bool ones = packed32 == kAllOnes || *r.le32(kLocalUnpacked) == kAllOnes;
      // The extra field lies in the view when the header is in its window's
      // first half; a Zip64 member whose extra field is out of reach is not
      // sized.
      std::optional<std::uint64_t> packed64;
      record.zip64 = ones && Zip64Sizes(r, kLocalBytes + name, extra, &packed64);
      if ((*r.le16(kLocalFlags) & kFlagDescriptor) != 0 && packed32 == 0) {
        record.streamed = true;
        return record;
      }
      if ((*r.le16(kLocalFlags) & kFlagDescriptor) != 0 && record.zip64 && packed64 == 0) {
        record.streamed = true;
        return record;
      }
      if (packed32 == kAllOnes) {
        if (!packed64) return std::nullopt;
        record.length += *packed64;
      } else {
        record.length += packed32;
      }
      return record;
    }
    case kCentralHeader:
      // Info-ZIP, 7-Zip and every current writer put extra fields (times,
      // owners, Zip64 sizes) in the central directory too; all three
      // lengths belong to the record.
      if (!r.Has(0, kCentralBytes)) return std::nullopt;
      return Record{kCentralBytes + std::uint64_t{*r.le16(kCentralName)} + *r.le16(kCentralExtra) +
                    *r.le16(kCentralComment)};
    case kZip64EndRecord: {
      const auto size = r.le64(kZip64EndSize);
      if (!size || *size > (std::uint64_t{1} << 32)) return std::nullopt;
      return Record{kZip64EndFixed + *size};
    }
    case kDescriptor: {
      // A descriptor after a member whose header gave its sizes as well;
      // 24 bytes when it holds 64-bit sizes (the next record follows then).
      const auto next = r.le32(16);
      const bool classic = next && (*next == kLocalHeader || *next == kCentralHeader);
      return Record{classic ? 16u : 24u};
    }
    case kZip64Locator:
      return Record{kZip64LocatorBytes};
    case kEndRecord:
      if (!r.Has(0, kEndBytes)) return std::nullopt;
      return Record{kEndBytes + std::uint64_t{*r.le16(kEndComment)}};
    default:
      return std::nullopt;
  }
}

// Where a streamed member's data, starting at data, ends with its
// descriptor: the first place after it where a descriptor states the number
// of bytes since data as the packed size and is followed by the next
// record (a local or central-directory header). Nothing within limit: no
// end.
std::optional<std::uint64_t> DescriptorEnd(RawByteReader& reader, std::uint64_t data, bool zip64,
                                           std::uint64_t limit) {
  const std::size_t sizeBytes = zip64 ? 8 : 4;
  const std::size_t plain = 4 + 2 * sizeBytes;  // CRC and the two sizes
  const auto packedAt = [&](const ByteView& v, std::size_t at) -> std::optional<std::uint64_t> {
    if (zip64) return v.le64(at);
    const auto p = v.le32(at);
    return p ? std::optional<std::uint64_t>(*p) : std::nullopt;
  };
  const auto nextRecord = [](const ByteView& v, std::size_t at) {
    const auto s = v.le32(at);
    return s && (*s == kLocalHeader || *s == kCentralHeader);
  };
  for (std::uint64_t p = data; p < limit;) {
    // A descriptor (with its signature) and the next record's signature.
    const std::size_t need = 4 + plain + 4;
    const ByteView view = reader.At(p, need);
    if (view.empty()) return std::nullopt;
    const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(view.size() - need + 1, limit - p));
    const std::uint8_t* bytes = view.data();
    for (std::size_t j = 0; j < span; ++j) {
      const std::uint64_t packed = p + j - data;
      // With its signature: "PK" 07 08, CRC, sizes, then the next record.
      if (bytes[j] == 'P' && view.le32(j) == kDescriptor && packedAt(view, j + 8) == packed &&
          nextRecord(view, j + 4 + plain))
        return p + j + 4 + plain;
      // Without it: CRC and sizes, then the next record.
      if (bytes[j + plain] == 'P' && nextRecord(view, j + plain) && packedAt(view, j + 4) == packed)
        return p + j + plain;
    }
    p += span;
  }
  return std::nullopt;
}

}  // namespace

void FileZIPAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kLocalMagic), std::end(kLocalMagic)});
}

bool FileZIPAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kLocalMagic)) return false;
  record.type = kZipType;
  return true;
}

bool FileZIPAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  const std::uint64_t max = MaxRawFileSize();
  RawByteReader reader(device, record.startSector);
  std::uint64_t position = 0;
  while (position < max) {
    const ByteView view = reader.At(position, 4);
    const std::optional<Record> r = view.empty() ? std::nullopt : RecordAt(view);
    if (!r) break;
    if (r->streamed) {
      // A streamed member (as office programs and writers to a pipe write
      // them): its data runs to the descriptor after it.
      const std::optional<std::uint64_t> end = DescriptorEnd(reader, position + r->length, r->zip64, max);
      if (!end) break;
      position = *end;
      continue;
    }
    const std::optional<std::uint64_t> next = CheckedAdd(position, r->length);  // Zip64 sizes are 64-bit
    position = next ? *next : max;
  }
  if (position == 0) return false;
  // A length that leaps past the maximal size is not believed beyond it.
  record.size = position < max ? position : max;
  return true;
}

}  // namespace tarnwick
