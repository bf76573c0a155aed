#include "raw/ZipAnalyser.h"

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

// The length of the record at the view's start, or nothing when it is not a
// valid record.
std::optional<std::uint64_t> RecordLength(const ByteView& r) {
  const auto signature = r.le32(0);
  if (!signature) return std::nullopt;
  switch (*signature) {
    case kLocalHeader: {
      if (!r.Has(0, kLocalBytes)) return std::nullopt;
      const std::uint16_t name = *r.le16(kLocalName);
      if (*r.le16(kLocalMethod) > kHighestMethod || name > kLongestName) return std::nullopt;
      return kLocalBytes + std::uint64_t{*r.le32(kLocalPacked)} + name + *r.le16(kLocalExtra);
    }
    case kCentralHeader:
      // Info-ZIP, 7-Zip and every current writer put extra fields (times,
      // owners, Zip64 sizes) in the central directory too; all three
      // lengths belong to the record.
      if (!r.Has(0, kCentralBytes)) return std::nullopt;
      return kCentralBytes + std::uint64_t{*r.le16(kCentralName)} + *r.le16(kCentralExtra) + *r.le16(kCentralComment);
    case kEndRecord:
      if (!r.Has(0, kEndBytes)) return std::nullopt;
      return kEndBytes + std::uint64_t{*r.le16(kEndComment)};
    default:
      return std::nullopt;
  }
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
    const std::optional<std::uint64_t> length = view.empty() ? std::nullopt : RecordLength(view);
    if (!length) break;
    position += *length;  // at most 4 GiB + 200 KiB past a position below the maximal size
  }
  if (position == 0) return false;
  // A length that leaps past the maximal size is not believed beyond it.
  record.size = position < max ? position : max;
  return true;
}

}  // namespace tarnwick
