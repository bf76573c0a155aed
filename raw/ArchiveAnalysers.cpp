#include "raw/ArchiveAnalysers.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"
#include "storage/StorageDev.h"

#include <zlib.h>

namespace tarnwick {

namespace {

// RAR blocks: CRC (2), type (1), flags (2), header size (2), then fields of
// the type; the marker block is the 7 bytes "Rar!" 1A 07 00.
constexpr std::uint8_t kRarMagic[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::uint64_t kRarFirstBlock = 7;
constexpr std::size_t kRarBlockType = 2;
constexpr std::size_t kRarHeaderSize = 5;
constexpr std::size_t kRarDataSize = 7;   // 32-bit (16-bit for comments)
constexpr std::size_t kRarUnpacked = 11;  // file blocks
constexpr std::size_t kRarHostOs = 15;    // file blocks
constexpr std::size_t kRarOldFlag = 13;   // type 77
constexpr std::size_t kRarBlockFields = 16;
constexpr std::uint8_t kRarEndBlock[] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

// The length of the block at the view's start, or nothing when it does not
// parse.
std::optional<std::uint64_t> RarBlockLength(const ByteView& b) {
  if (!b.Has(0, kRarBlockFields)) return std::nullopt;
  const std::uint16_t header = *b.le16(kRarHeaderSize);
  if (header <= 6) return std::nullopt;
  const std::uint32_t data = *b.le32(kRarDataSize);
  switch (*b.u8(kRarBlockType)) {
    case 0x73:  // archive header
      if (header < 10) return std::nullopt;
      return header;
    case 0x74:  // file
      if (data > *b.le32(kRarUnpacked) || *b.u8(kRarHostOs) > 4) return std::nullopt;
      return std::uint64_t{header} + data;
    case 0x75:  // comment
      return std::uint64_t{header} + *b.le16(kRarDataSize);
    case 0x76:  // extra information
      return header;
    case 0x77:  // old-style sub-block
      if (*b.u8(kRarOldFlag) != 0) return std::nullopt;
      return std::uint64_t{header} + data;
    case 0x78:  // recovery record
    case 0x7A:  // sub-block
    case 0x7B:  // end of archive
      if (header < 10) return std::nullopt;
      return std::uint64_t{header} + data;
    default:
      return std::nullopt;
  }
}

// RAR 5.0 (the archive format of RAR 5 and later, as its authors publish
// it): the 8-byte marker "Rar!" 1A 07 01 00, then blocks. A block is the
// CRC-32 of its header (4 bytes), the header size (a variable-length
// integer: 7 bits a byte, least significant first, the top bit set on every
// byte but the last), then that many header bytes: type, flags, the extra
// area's size when flag 0x01 is set, the data size when flag 0x02 is set,
// and the fields of the type; the data follows the header. The CRC covers
// the header size and the header. Type 5 ends the archive; after type 4
// (encryption) the headers are encrypted.
constexpr std::uint8_t kRar5Magic[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr std::uint64_t kRar5MaxHeader = 2 * 1024 * 1024;
constexpr std::uint64_t kRar5FlagExtra = 0x01;
constexpr std::uint64_t kRar5FlagData = 0x02;
constexpr std::uint64_t kRar5Encryption = 4;
constexpr std::uint64_t kRar5End = 5;

std::optional<std::uint64_t> ReadVint(const ByteView& v, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const auto b = v.u8(at++);
    if (!b) return std::nullopt;
    value |= std::uint64_t{*b & 0x7Fu} << shift;
    if ((*b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// The size of a RAR 5 archive: its blocks are walked to the end-of-archive
// block; a walk that stops earlier (a header whose CRC fails, an unreadable
// place, encrypted headers) ends the archive where it stopped, and a first
// block that does not parse gives no size.
std::optional<std::uint64_t> Rar5Size(RawByteReader& reader, std::uint64_t max) {
  std::uint64_t position = sizeof kRar5Magic;
  std::vector<std::uint8_t> header;
  while (position < max) {
    ReadForward(reader, position, 4 + 10, header);
    const ByteView head(header.data(), header.size());
    std::size_t at = 4;
    const auto size = ReadVint(head, at);
    if (!size || *size == 0 || *size > kRar5MaxHeader) break;
    const std::uint32_t crc = *head.le32(0);
    const std::size_t covered = (at - 4) + static_cast<std::size_t>(*size);
    ReadForward(reader, position + 4, covered, header);
    if (header.size() != covered) break;
    if (crc32(0, header.data(), static_cast<uInt>(covered)) != crc) break;
    const ByteView fields(header.data(), header.size());
    at -= 4;
    const auto type = ReadVint(fields, at);
    const auto flags = ReadVint(fields, at);
    if (!type || !flags) break;
    if ((*flags & kRar5FlagExtra) != 0 && !ReadVint(fields, at)) break;
    std::uint64_t data = 0;
    if ((*flags & kRar5FlagData) != 0) {
      const auto d = ReadVint(fields, at);
      if (!d) break;
      data = *d;
    }
    if (at > covered || *type == kRar5Encryption) break;
    const auto next = CheckedAdd(position + 4 + covered, data);
    if (!next) break;
    position = *next;
    if (*type == kRar5End) return position;
  }
  if (position == sizeof kRar5Magic) return std::nullopt;
  return position;
}

// 7z signature header: signature (6), version (2), start-header CRC (4),
// next-header offset (8, from the end of this 32-byte header), size (8).
constexpr std::uint8_t k7zMagic[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t k7zMajor = 6;
constexpr std::size_t k7zNextOffset = 12;
constexpr std::size_t k7zNextSize = 20;
constexpr std::uint64_t k7zHeaderBytes = 32;

// TAR: 512-byte headers; the size is octal text at 124 (or, in the GNU
// format, a big-endian number when the field's first byte has its top bit).
constexpr std::size_t kTarMagicAt = 257;
constexpr char kTarMagic[] = "ustar";
constexpr std::uint64_t kTarBlock = 512;
constexpr std::size_t kTarSize = 124;
constexpr std::size_t kTarSizeBytes = 12;

std::uint64_t TarSize(const ByteView& header) {
  const ByteView field = header.Sub(kTarSize, kTarSizeBytes);
  if (field.empty()) return 0;
  std::uint64_t value = 0;
  if (*field.u8(0) & 0x80) {
    for (std::size_t i = 1; i < kTarSizeBytes; ++i) {
      if (value >> 56) return UINT64_MAX;
      value = (value << 8) | *field.u8(i);
    }
    return value;
  }
  std::size_t i = 0;
  while (i < kTarSizeBytes && *field.u8(i) == ' ') ++i;
  for (; i < kTarSizeBytes; ++i) {
    const std::uint8_t c = *field.u8(i);
    if (c < '0' || c > '7') break;
    value = value * 8 + (c - '0');  // 11 digits at most: no overflow
  }
  return value;
}

// tar ends an archive with two blocks of zeros and fills its last record
// (20 blocks, 10,240 bytes, with GNU tar's default blocking) with zeros.
constexpr std::uint64_t kTarRecord = 20 * kTarBlock;

bool ZerosAt(RawByteReader& reader, std::uint64_t offset, std::uint64_t count) {
  while (count > 0) {
    const ByteView view = reader.At(offset, 1);
    if (view.empty()) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(view.size(), count));
    if (!std::all_of(view.data(), view.data() + n, [](std::uint8_t b) { return b == 0; })) return false;
    offset += n;
    count -= n;
  }
  return true;
}

// The end of an archive whose first end block ends at position: the second
// end block and the zeros that fill the record are taken in when they are
// there (zeros, readable, within the maximal size).
std::uint64_t TarEnd(RawByteReader& reader, std::uint64_t position, std::uint64_t max) {
  if (position + kTarBlock > max || !ZerosAt(reader, position, kTarBlock)) return position;
  position += kTarBlock;
  const std::uint64_t record = (position + kTarRecord - 1) / kTarRecord * kTarRecord;
  if (record <= max && ZerosAt(reader, position, record - position)) return record;
  return position;
}

constexpr std::uint8_t kGzMagic[] = {0x1F, 0x8B, 0x08};

// Cabinet header: "MSCF", reserved (4), cabinet size (4), reserved (4),
// files offset (4), reserved (4), minor and major version (1 each).
constexpr char kCabMagic[] = "MSCF";
constexpr std::size_t kCabReserved1 = 4;
constexpr std::size_t kCabSize = 8;
constexpr std::size_t kCabReserved2 = 12;
constexpr std::size_t kCabReserved3 = 20;
constexpr std::size_t kCabVersion = 24;
constexpr std::uint16_t kCabVersion13 = 0x0103;

}  // namespace

void FileRARAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kRarMagic), std::end(kRarMagic)});
  AddSignature(signatures, {std::begin(kRar5Magic), std::end(kRar5Magic)});
}

bool FileRARAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kRarMagic) && !sector.Equals(0, kRar5Magic)) return false;
  record.type = kRarType;
  return true;
}

bool FileRARAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  const std::uint64_t max = MaxRawFileSize();
  RawByteReader reader(device, record.startSector);
  const ByteView marker = reader.At(0, sizeof kRar5Magic);
  if (!marker.empty() && marker.Equals(0, kRar5Magic)) {
    const std::optional<std::uint64_t> size = Rar5Size(reader, max);
    if (!size) return false;
    record.size = std::min(*size, max);
    return true;
  }
  std::uint64_t position = kRarFirstBlock;
  bool first = true;
  for (;;) {
    const ByteView block = reader.At(position, kRarBlockFields);
    if (block.empty()) return false;
    const std::optional<std::uint64_t> length = RarBlockLength(block);
    if (!length) {
      if (first) return false;
      break;
    }
    first = false;
    position += *length;  // a 16-bit and a 32-bit length: no overflow
    if (position > max) break;
  }
  if (position <= max) {
    const ByteView end = reader.At(position, sizeof kRarEndBlock);
    if (!end.empty() && end.Equals(0, kRarEndBlock)) position += sizeof kRarEndBlock;
  }
  record.size = position < max ? position : max;
  return true;
}

void File7zAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(k7zMagic), std::end(k7zMagic)});
}

bool File7zAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, k7zMagic)) return false;
  record.type = k7zType;
  return true;
}

bool File7zAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, k7zHeaderBytes);
  if (head.empty() || *head.u8(k7zMajor) != 0) return false;
  const std::uint64_t nextSize = *head.le64(k7zNextSize);
  if (nextSize == 0) return false;
  const auto end = CheckedAdd(*head.le64(k7zNextOffset), nextSize);
  const auto size = end ? CheckedAdd(*end, k7zHeaderBytes) : std::nullopt;
  const auto deviceBytes = CheckedMul(device.GetSectorCount(), 512);
  const auto startByte = CheckedMul(record.startSector, 512);
  if (!size || !deviceBytes || !startByte || *startByte > *deviceBytes || *size > *deviceBytes - *startByte)
    return false;
  record.size = *size;
  return true;
}

void FileTARAnalyser::Register(RawSignatureList& signatures) {
  // Registering begins a search: no archive is known yet.
  lastArchiveStart_ = 0;
  lastArchiveEnd_ = 0;
  AddSignature(signatures, {kTarMagic, kTarMagic + std::strlen(kTarMagic)}, kTarMagicAt);
}

bool FileTARAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(kTarMagicAt, kTarMagic)) return false;
  // The headers of the members of an archive already found are not
  // archives of their own. Sectors are offered in ascending order, so the
  // last archive sized is the one that may hold this header.
  const std::uint64_t sector512 = sector.deviceOffset() / 512;
  if (sector512 > lastArchiveStart_ && sector512 < lastArchiveEnd_) return false;
  record.type = kTarType;
  return true;
}

bool FileTARAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  const std::uint64_t max = MaxRawFileSize();
  RawByteReader reader(device, record.startSector);
  std::uint64_t position = 0;
  bool ended = false;  // by the end blocks
  while (position < max) {
    const ByteView header = reader.At(position, kTarBlock);
    if (header.empty()) {
      if (position == 0) return false;
      break;
    }
    const bool ustar = header.Equals(kTarMagicAt, kTarMagic);
    const std::uint8_t firstByte = *header.u8(0);
    if (firstByte > 32 && !ustar) {
      if (position == 0) return false;
      break;
    }
    const std::uint64_t size = TarSize(header);
    position += kTarBlock;
    // A member without data (a folder, an empty file, a link) is a ustar
    // header with a name: tar writes the folder first, so it must not end
    // the archive. The end block (zeros) has no "ustar" and ends it.
    if (size == 0) {
      if (ustar && firstByte != 0) continue;
      ended = true;
      break;
    }
    const auto padded = CheckedMul((size / kTarBlock) + (size % kTarBlock != 0), kTarBlock);
    const auto next = padded ? CheckedAdd(position, *padded) : std::nullopt;
    if (!next) {
      position = max;
      break;
    }
    position = *next;
  }
  if (ended) position = TarEnd(reader, position, max);
  record.size = position < max ? position : max;
  lastArchiveStart_ = record.startSector;
  lastArchiveEnd_ = record.startSector + (record.size + kTarBlock - 1) / kTarBlock;
  return true;
}

void FileGZAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kGzMagic), std::end(kGzMagic)});
}

bool FileGZAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kGzMagic)) return false;
  record.type = kGzType;
  return true;
}

bool FileGZAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  // zlib inflates each member (header, deflate data, CRC-32 and length) to
  // its end; gzip writes members one after another (appended files), so a
  // member that begins where one ends belongs to the file too.
  const std::uint64_t max = MaxRawFileSize();
  RawByteReader reader(device, record.startSector);
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;  // 16: a gzip wrapper
  std::vector<std::uint8_t> out(64 * 1024);
  std::uint64_t fed = 0;  // bytes zlib has taken
  std::uint64_t end = 0;  // the end of the last whole member
  while (fed < max) {
    const ByteView view = reader.At(fed, 1);
    if (view.empty()) break;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(view.size(), max - fed));
    z.next_in = const_cast<Bytef*>(view.data());
    z.avail_in = static_cast<uInt>(n);
    int result = Z_OK;
    while (z.avail_in > 0 && result == Z_OK) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      result = inflate(&z, Z_NO_FLUSH);
    }
    fed += n - z.avail_in;
    if (result != Z_OK && result != Z_STREAM_END) break;  // not deflate data
    if (result == Z_STREAM_END) {
      end = fed;
      const ByteView next = reader.At(end, sizeof kGzMagic);
      if (next.empty() || !next.Equals(0, kGzMagic) || inflateReset(&z) != Z_OK) break;
    }
  }
  inflateEnd(&z);
  // A first member that does not inflate to its end is sized as a file
  // whose end is not known.
  record.size = end != 0 ? end : max;
  return true;
}

void FileCABAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {kCabMagic, kCabMagic + std::strlen(kCabMagic)});
}

bool FileCABAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kCabMagic)) return false;
  if (sector.le32(kCabReserved1) != 0u || sector.le32(kCabReserved2) != 0u || sector.le32(kCabReserved3) != 0u)
    return false;
  if (sector.le16(kCabVersion) != kCabVersion13) return false;
  const auto size = sector.le32(kCabSize);
  if (!size || *size == 0) return false;
  record.type = kCabType;
  record.size = *size;
  return true;
}

}  // namespace tarnwick
