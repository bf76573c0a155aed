#include "raw/ImageAnalysers.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"
#include "scan/RawFileInfo.h"

namespace tarnwick {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<std::uint8_t> ByteAt(RawByteReader& reader, std::uint64_t offset) {
  const ByteView view = reader.At(offset, 1);
  if (view.empty()) return std::nullopt;
  return view.u8(0);
}

// The sizes a header states are taken as they are, but never beyond the
// maximal size.
std::uint64_t Bounded(std::uint64_t size) { return std::min(size, MaxRawFileSize()); }

// PNG.
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint64_t kPngSignatureBytes = 8;
constexpr std::uint64_t kPngChunkOverhead = 12;  // length, type, CRC
constexpr std::uint64_t kPngLimit = 0x1400001;   // 20 MiB + 1
constexpr std::size_t kPngIhdrLength = 8;
constexpr std::size_t kPngIhdrType = 12;
constexpr std::size_t kPngWidth = 16;
constexpr std::size_t kPngHeight = 20;

// GIF.
constexpr std::uint64_t kGifHeaderBytes = 13;
constexpr std::size_t kGifFlags = 10;
constexpr std::uint8_t kGifExtension = 0x21;
constexpr std::uint8_t kGifImage = 0x2C;
constexpr std::uint64_t kGifDescriptorBytes = 10;
constexpr std::size_t kGifDescriptorFlags = 9;

std::uint64_t GifColourTable(std::uint8_t flags) { return (flags & 0x80) ? 3u * (2u << (flags & 7)) : 0; }

// Steps over a chain of sub-blocks (length byte, data) up to and including
// the empty one; nullopt when a length byte cannot be read or the chain
// passes limit.
std::optional<std::uint64_t> SkipSubBlocks(RawByteReader& reader, std::uint64_t pos, std::uint64_t limit) {
  for (;;) {
    if (pos >= limit) return std::nullopt;
    const auto n = ByteAt(reader, pos);
    if (!n) return std::nullopt;
    pos += 1 + *n;
    if (*n == 0) return pos;
  }
}

// BMP.
constexpr std::size_t kBmpSize = 2;
constexpr std::size_t kBmpReserved1 = 6;
constexpr std::size_t kBmpReserved2 = 8;
constexpr std::size_t kBmpDibHeader = 14;

// ICO / CUR: reserved (2), type (2), count (2), then 16-byte entries
// {width, height, colours, reserved, planes or hotspot x (2), bits or
// hotspot y (2), bytes (4), offset (4)}.
constexpr std::size_t kIcoKind = 2;
constexpr std::size_t kIcoCount = 4;
constexpr std::uint64_t kIcoDirectory = 6;
constexpr std::uint64_t kIcoEntryBytes = 16;
constexpr std::size_t kIcoEntryReserved = 3;
constexpr std::size_t kIcoEntryBytesField = 8;
constexpr std::size_t kIcoEntryOffset = 12;
constexpr std::uint16_t kIcoMaxImages = 16;
constexpr std::uint64_t kIcoLimit = 0x100001;

// PSD: "8BPS", version (2), reserved (6), channels (2), height (4),
// width (4), depth (2), colour mode (2); sections follow at 26.
constexpr std::size_t kPsdVersion = 4;
constexpr std::size_t kPsdReserved = 6;
constexpr std::size_t kPsdChannels = 12;
constexpr std::size_t kPsdHeight = 14;
constexpr std::size_t kPsdWidth = 18;
constexpr std::size_t kPsdDepth = 22;
constexpr std::uint64_t kPsdHeaderBytes = 26;

// EMF header record.
constexpr std::size_t kEmfSignature = 40;
constexpr std::size_t kEmfBytes = 48;
constexpr std::size_t kEmfReserved = 58;

// DOS EPS binary header: offset/length of the PostScript (4, 8), of the
// WMF preview (12, 16) and of the TIFF preview (20, 24), checksum (28).
constexpr std::size_t kEpsPsOffset = 4;
constexpr std::size_t kEpsPsLength = 8;
constexpr std::size_t kEpsWmfOffset = 12;
constexpr std::size_t kEpsWmfLength = 16;
constexpr std::size_t kEpsTiffOffset = 20;
constexpr std::size_t kEpsTiffLength = 24;
constexpr std::size_t kEpsAfterHeader = 28;
// Text EPS: the first line, and the end line.
constexpr char kEpsText[] = "%!PS-Adobe-";
constexpr std::size_t kEpsFirstLine = 80;
constexpr char kEpsEnd[] = "%%EOF";

// FreeHand.
constexpr std::uint8_t kFh11Signature[] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                                           0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
constexpr std::size_t kFh11Version = 34;
constexpr std::uint16_t kFh11VersionValue = 0x3131;  // "11"
constexpr std::uint8_t kFh11EndMarker[] = {'D', 'e', 'c', 'o', 'd', 'e', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// CRW: the last 14 bytes of a file are 0A "0" ... and the 32-bit offset of
// the root heap's table, which lies 72 bytes before the file's end in the
// files cameras write.
constexpr std::size_t kCrwHeapName = 6;
constexpr std::uint64_t kCrwFirst = 0x100000;
constexpr std::uint64_t kCrwLast = 0x1E00000;
constexpr std::uint64_t kCrwTail = 14;
constexpr std::size_t kCrwTableOffset = 10;
constexpr std::uint64_t kCrwTableBytes = 72;

// DPX: magic (4), image data offset (4), version text (8), file size (4).
constexpr std::size_t kDpxVersion = 8;
constexpr std::size_t kDpxVersionBytes = 8;
constexpr std::size_t kDpxFileSize = 16;
constexpr std::uint32_t kDpxMinSize = 19;

// DjVu.
constexpr std::size_t kDjvLength = 8;
constexpr std::uint64_t kDjvHeader = 12;
constexpr std::uint64_t kDjvMax = 0x1F400000;

}  // namespace

// ---- PNG ----

void FilePNGAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kPngSignature), std::end(kPngSignature)});
}

bool FilePNGAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kPngSignature)) return false;
  record.type = kPngType;
  return true;
}

bool FilePNGAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, kPngHeight + 4);
  if (head.empty() || !head.Equals(kPngIhdrType, "IHDR")) return false;
  if (*head.be32(kPngWidth) == 0 || *head.be32(kPngHeight) == 0) return false;
  const std::uint64_t limit = std::min(kPngLimit, MaxRawFileSize());

  std::uint64_t pos = kPngSignatureBytes + kPngChunkOverhead + *head.be32(kPngIhdrLength);
  bool idat = false;
  for (;;) {
    if (pos >= limit) return false;
    const ByteView chunk = reader.At(pos, 8);
    if (chunk.empty()) return false;
    const std::uint32_t length = *chunk.be32(0);
    if (length >= kPngLimit) {
      // A chunk this long is not one: the picture ended before it.
      if (!idat) return false;
      record.size = pos;
      return true;
    }
    if (chunk.Equals(4, "IDAT")) idat = true;
    const bool end = chunk.Equals(4, "IEND");
    pos += kPngChunkOverhead + length;
    if (end) {
      record.size = pos;
      return true;
    }
  }
}

// ---- GIF ----

void FileGIFAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {'G', 'I', 'F', '8', '7', 'a'});
  AddSignature(signatures, {'G', 'I', 'F', '8', '9', 'a'});
}

bool FileGIFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "GIF87a") && !sector.Equals(0, "GIF89a")) return false;
  record.type = kGifType;
  return true;
}

bool FileGIFAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, kGifHeaderBytes);
  if (head.empty()) return false;
  const std::uint64_t limit = MaxRawFileSize();
  std::uint64_t pos = kGifHeaderBytes + GifColourTable(*head.u8(kGifFlags));
  for (;;) {
    if (pos >= limit) return false;
    const auto block = ByteAt(reader, pos);
    if (!block) return false;
    std::optional<std::uint64_t> next;
    if (*block == kGifExtension) {
      next = SkipSubBlocks(reader, pos + 2, limit);  // introducer, label, sub-blocks
    } else if (*block == kGifImage) {
      const ByteView descriptor = reader.At(pos, kGifDescriptorBytes);
      if (descriptor.empty()) return false;
      const std::uint64_t table = GifColourTable(*descriptor.u8(kGifDescriptorFlags));
      // Descriptor, local colour table, LZW code size, data sub-blocks.
      next = SkipSubBlocks(reader, pos + kGifDescriptorBytes + table + 1, limit);
    } else {
      // The trailer (3B), or whatever stands where a block should: the
      // picture ends with it.
      record.size = pos + 1;
      return true;
    }
    if (!next) return false;
    pos = *next;
  }
}

// ---- BMP ----

void FileBMPAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {'B', 'M'}); }

bool FileBMPAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "BM")) return false;
  if (sector.le16(kBmpReserved1) != 0 || sector.le16(kBmpReserved2) != 0) return false;
  const auto dib = sector.le32(kBmpDibHeader);
  if (dib != 40u && dib != 124u) return false;
  record.type = kBmpType;
  record.size = Bounded(*sector.le32(kBmpSize));
  return true;
}

// ---- ICO / CUR ----

void FileICOAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {0, 0, 1, 0});
  AddSignature(signatures, {0, 0, 2, 0});
}

bool FileICOAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (sector.le16(0) != 0) return false;
  const auto kind = sector.le16(kIcoKind);
  if (kind != 1 && kind != 2) return false;
  const auto count = sector.le16(kIcoCount);
  if (!count || *count < 1 || *count > kIcoMaxImages) return false;
  const std::uint64_t imagesStart = kIcoDirectory + *count * kIcoEntryBytes;
  std::uint64_t size = kIcoDirectory;
  for (std::uint16_t i = 0; i < *count; ++i) {
    const std::size_t at = kIcoDirectory + i * kIcoEntryBytes;
    const auto reserved = sector.u8(at + kIcoEntryReserved);
    const auto bytes = sector.le32(at + kIcoEntryBytesField);
    const auto offset = sector.le32(at + kIcoEntryOffset);
    // An entry holds a picture of some bytes that lies after the directory.
    if (reserved != 0 || !bytes || !offset || *bytes == 0 || *offset < imagesStart) return false;
    size += kIcoEntryBytes + *bytes;
    if (size >= kIcoLimit) return false;
  }
  record.type = *kind == 1 ? kIcoType : kCursorType;
  record.size = Bounded(size);
  return true;
}

// ---- PSD ----

void FilePSDAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {'8', 'B', 'P', 'S'}); }

bool FilePSDAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "8BPS")) return false;
  record.type = kPsdType;
  return true;
}

bool FilePSDAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, kPsdHeaderBytes + 4);
  if (head.empty()) return false;
  if (head.be16(kPsdVersion) != 1) return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (head.u8(kPsdReserved + i) != 0) return false;
  const std::uint64_t channels = *head.be16(kPsdChannels);
  const std::uint64_t height = *head.be32(kPsdHeight);
  const std::uint64_t width = *head.be32(kPsdWidth);
  const std::uint64_t depth = *head.be16(kPsdDepth);
  const std::uint64_t limit = MaxRawFileSize();

  // Colour-mode data, image resources, layer and mask information: each a
  // BE 32-bit length and that many bytes.
  std::uint64_t pos = kPsdHeaderBytes;
  for (int section = 0; section < 3; ++section) {
    if (pos >= limit) return false;
    const ByteView length = reader.At(pos, 4);
    if (length.empty()) return false;
    pos += 4 + std::uint64_t{*length.be32(0)};
  }
  if (pos >= limit) return false;
  const ByteView compressionBytes = reader.At(pos, 2);
  if (compressionBytes.empty()) return false;
  const std::uint16_t compression = *compressionBytes.be16(0);
  pos += 2;

  std::optional<std::uint64_t> data;
  if (compression == 0) {
    const auto bits = CheckedMul(width, height);
    const auto all = bits ? CheckedMul(*bits, depth) : std::nullopt;
    const auto planes = all ? CheckedMul(*all, channels) : std::nullopt;
    if (planes) data = *planes / 8;
  } else if (compression == 1) {
    // One BE 16-bit byte count per row of every channel, then the rows.
    const auto rows = CheckedMul(height, channels);
    if (!rows) return false;
    const auto tableEnd = CheckedAdd(pos, *rows * 2);
    if (!tableEnd || *tableEnd > limit) return false;
    std::uint64_t sum = *rows * 2;
    for (std::uint64_t at = pos; at < *tableEnd;) {
      const ByteView view = reader.At(at, 2);
      if (view.empty()) return false;
      const std::uint64_t pairs = std::min<std::uint64_t>(view.size() / 2, (*tableEnd - at) / 2);
      for (std::uint64_t i = 0; i < pairs; ++i) sum += *view.be16(i * 2);
      at += pairs * 2;
    }
    data = sum;
  } else {
    return false;
  }
  if (!data) {
    record.size = limit;
    return true;
  }
  const auto size = CheckedAdd(pos, *data);
  record.size = size ? Bounded(*size) : limit;
  return true;
}

// ---- EMF ----

void FileEMFAnalyser::Register(RawSignatureList& signatures) {
  // The header record: type 1 as a 32-bit number.
  AddSignature(signatures, {1, 0, 0, 0});
}

bool FileEMFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (sector.le32(0) != 1u) return false;
  if (!sector.Equals(kEmfSignature, " EMF")) return false;
  if (sector.le16(kEmfReserved) != 0) return false;
  const auto bytes = sector.le32(kEmfBytes);
  if (!bytes || *bytes == 0) return false;
  record.type = kEmfType;
  record.size = Bounded(*bytes);
  return true;
}

// ---- EPS ----

void FileEPSAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {0xC5, 0xD0, 0xD3, 0xC6});
  AddSignature(signatures, {std::begin(kEpsText), std::end(kEpsText) - 1});
}

bool FileEPSAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (sector.Equals(0, kEpsText)) {
    // Text EPS names its conformance on the first line: "%!PS-Adobe-3.0
    // EPSF-3.0" (plain PostScript lacks " EPSF-"). Analyse sizes it.
    for (std::size_t i = sizeof kEpsText - 1; i + 6 <= kEpsFirstLine && sector.Has(i, 6); ++i) {
      const std::uint8_t c = *sector.u8(i);
      if (c == '\r' || c == '\n') break;
      if (sector.Equals(i, " EPSF-")) {
        record.type = kEpsType;
        record.size = 0;
        return true;
      }
    }
    return false;
  }
  constexpr std::uint8_t kMagic[] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (!sector.Equals(0, kMagic)) return false;
  if (sector.u8(kEpsAfterHeader) != 0xFF || sector.u8(kEpsAfterHeader + 1) != 0xFF) return false;
  const std::size_t follows = kEpsAfterHeader + 2;
  const bool postScript = sector.Equals(follows, "%!");
  const bool zeros = sector.u8(follows) == 0 && sector.u8(follows + 1) == 0;
  const bool tiff = sector.Equals(follows, "II");
  if (!postScript && !zeros && !tiff) return false;

  const std::uint64_t psEnd = std::uint64_t{*sector.le32(kEpsPsOffset)} + *sector.le32(kEpsPsLength);
  const std::uint64_t wmfEnd = std::uint64_t{*sector.le32(kEpsWmfOffset)} + *sector.le32(kEpsWmfLength);
  const std::uint64_t tiffEnd = std::uint64_t{*sector.le32(kEpsTiffOffset)} + *sector.le32(kEpsTiffLength);
  // With the PostScript first, the previews follow it and end the file;
  // with the TIFF preview first, the PostScript ends it.
  std::uint64_t size = tiff ? psEnd : wmfEnd + tiffEnd;
  // A file without previews (or with both) ends where its last part does.
  if (size < psEnd) size = std::max({psEnd, wmfEnd, tiffEnd});
  record.type = kEpsType;
  record.size = Bounded(size);
  return true;
}

bool FileEPSAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  // The DOS form was sized by Match.
  if (record.size != 0) return true;
  // Text EPS: the file ends with its last "%%EOF" line (a resource inside it
  // may end with one of its own). The search runs sector by sector within
  // the maximal size and stops early where the next file may begin: at a
  // sector that begins another PostScript file, or, once an "%%EOF" was
  // seen, at a sector of zeros.
  const std::uint64_t max = MaxRawFileSize();
  RawByteReader reader(device, record.startSector);
  std::optional<std::uint64_t> end;
  for (std::uint64_t o = 0; o < max; o += 512) {
    const ByteView sector = reader.At(o, 512);
    if (sector.empty()) break;
    if (o != 0 && sector.Equals(0, "%!")) break;
    if (end && std::all_of(sector.data(), sector.data() + 512, [](std::uint8_t b) { return b == 0; })) break;
    const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(512, max - o));
    for (std::size_t i = 0; i < span; ++i) {
      if (sector.data()[i] != '%' || !sector.Equals(i, kEpsEnd)) continue;
      // The view reaches past the sector (to the window's end and one
      // sector more), except at the device's end.
      std::size_t after = i + sizeof kEpsEnd - 1;
      if (sector.u8(after) == '\r') ++after;
      if (sector.u8(after) == '\n') ++after;
      if (o + after <= max) end = o + after;
    }
  }
  if (!end) return false;
  record.size = *end;
  return true;
}

// ---- FreeHand ----

void FileFH11Analyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kFh11Signature), std::end(kFh11Signature)});
}

bool FileFH11Analyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kFh11Signature)) return false;
  if (sector.le16(kFh11Version) != kFh11VersionValue) return false;
  record.type = kFh11Type;
  return true;
}

bool FileFH11Analyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  return FindEndMarker(record, device, kFh11EndMarker);
}

// ---- CRW ----

void FileCRWAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {'I', 'I'}); }

bool FileCRWAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "II") || !sector.Equals(kCrwHeapName, "HEAPCCDR")) return false;
  record.type = kCrwType;
  return true;
}

bool FileCRWAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::uint64_t last = std::min(kCrwLast, MaxRawFileSize());
  for (std::uint64_t p = kCrwFirst; p + kCrwTail <= last;) {
    const ByteView view = reader.At(p, kCrwTail);
    if (view.empty()) return false;
    // Positions whose 14 bytes lie in the view.
    const std::uint64_t span = std::min<std::uint64_t>(view.size() - kCrwTail + 1, last - kCrwTail + 1 - p);
    for (std::uint64_t i = 0; i < span; ++i) {
      if (view.u8(i) != 0x0A || view.u8(i + 1) != '0') continue;
      const std::uint64_t end = p + i + kCrwTail;
      if (end - *view.le32(i + kCrwTableOffset) == kCrwTableBytes) {
        record.size = end;
        return true;
      }
    }
    p += span;
  }
  return false;
}

// ---- DPX ----

void FileAnalyser_dpx::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {'S', 'D', 'P', 'X'});
  AddSignature(signatures, {'X', 'P', 'D', 'S'});
}

bool FileAnalyser_dpx::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  const bool big = sector.Equals(0, "SDPX");
  if (!big && !sector.Equals(0, "XPDS")) return false;
  // The version text, "V1.0" or "V2.0", NUL-padded to 8 bytes.
  bool version = false;
  for (std::size_t i = 0; i + 4 <= kDpxVersionBytes; ++i)
    version = version || sector.Equals(kDpxVersion + i, "V1.0") || sector.Equals(kDpxVersion + i, "V2.0");
  if (!version) return false;
  const auto size = big ? sector.be32(kDpxFileSize) : sector.le32(kDpxFileSize);
  if (!size || *size < kDpxMinSize) return false;
  record.type = kDpxType;
  record.size = Bounded(*size);
  return true;
}

// ---- DjVu ----

void FileAnalyser_djv::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M'});
}

bool FileAnalyser_djv::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "AT&TFORM")) return false;
  record.type = kDjvType;
  return true;
}

bool FileAnalyser_djv::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, kDjvHeader);
  if (head.empty()) return false;
  const std::uint64_t size = std::uint64_t{*head.be32(kDjvLength)} + kDjvHeader;
  if (size < kDjvHeader || size > kDjvMax) return false;
  record.size = Bounded(size);
  return true;
}

}  // namespace tarnwick
