#include "raw/OtherDocumentAnalysers.h"

#include <cstring>
#include <optional>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Ascii(const char* text, std::size_t padTo = 0) {
  Bytes bytes(text, text + std::strlen(text));
  if (bytes.size() < padTo) bytes.resize(padTo, 0);
  return bytes;
}

// OneNote: the file format identifier {7B5C52E4-D88C-4DA7-AEB1-5378D02996D3}
// as it is stored (first three groups little-endian).
constexpr std::uint8_t kOneMagic[] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                      0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};

// DWG: the version text, padded with zeros to 8 bytes.
constexpr const char* kDwgVersions[] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012"};
constexpr std::size_t kDwgMagicBytes = 8;
// R13 to 2000 header: image-data position at 13, section-locator count at 21,
// locator records (number 1, position 4, size 4) from 25.
constexpr std::size_t kDwgImageAt = 13;
constexpr std::size_t kDwgLocatorCount = 21;
constexpr std::uint64_t kDwgLocators = 25;
constexpr std::uint64_t kDwgLocatorBytes = 9;
constexpr std::uint32_t kDwgMostLocators = 100;
constexpr std::uint8_t kDwgImageSentinel[] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                              0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
// 2004 header: a sentinel at 128 that also stands 108 bytes before the end.
constexpr std::size_t kDwg2004SentinelAt = 128;
constexpr std::uint64_t kDwg2004SearchFrom = 144;
constexpr std::uint64_t kDwg2004EndPast = 108;
constexpr std::uint64_t kDwg2004ReadableHead = 512;
constexpr std::uint8_t kDwg2004Sentinel[] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                             0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};

constexpr char kDxfMagic[] = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";
constexpr char kDxfEnd[] = "EOF\r\n";

// CHM: "ITSF", header length 96 at 8, two class identifiers at 24 and 40,
// header section 0 at 96 (01FE, 0, file size (64-bit) at +8, 0, 0).
constexpr char kChmMagic[] = "ITSF";
constexpr std::size_t kChmHeaderLength = 8;
constexpr std::uint32_t kChmHeaderBytes = 96;
constexpr std::size_t kChmGuid1 = 24;
constexpr std::size_t kChmGuid2 = 40;
constexpr std::uint8_t kChmGuid1Bytes[] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                           0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
constexpr std::uint8_t kChmGuid2Bytes[] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                           0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
constexpr std::size_t kChmSection = 96;
constexpr std::uint32_t kChmSectionMagic = 0x1FE;

// DBX: the class identifiers of the folder and message stores, and "JMF6".
constexpr std::uint8_t kDbxMagics[][16] = {
    {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
    {0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
    {0xCF, 0xAD, 0x12, 0xFE, 0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
    {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60},
};
constexpr std::uint8_t kJmfMagic[] = {'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00};
constexpr std::size_t kDbxSize = 124;

constexpr char kPstMagic[] = "!BDN";
constexpr std::size_t kPstVersion = 10;
constexpr std::uint16_t kPstAnsi = 14;
constexpr std::uint16_t kPstUnicode = 23;
constexpr std::size_t kPstAnsiSize = 168;
constexpr std::size_t kPstUnicodeSize = 184;

// Jet: 00 01 00 00 "Standard Jet DB" 00; pages of 2048 bytes whose first
// byte is the page type (0 to 5).
constexpr std::uint8_t kMdbMagic[] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                      'r',  'd',  ' ',  'J',  'e', 't', ' ', 'D', 'B', 0x00};
constexpr std::uint64_t kMdbPage = 2048;
constexpr std::uint8_t kMdbHighestPageType = 5;

// R13 to 2000: the locator with the largest position ends the file.
std::optional<std::uint64_t> SizeByLocators(RawByteReader& reader) {
  const std::uint64_t max = MaxRawFileSize();
  const ByteView head = reader.At(0, kDwgLocators);
  if (head.empty()) return std::nullopt;
  const std::uint32_t image = *head.le32(kDwgImageAt);
  const std::uint32_t count = *head.le32(kDwgLocatorCount);
  if (image == 0 || count == 0 || count > kDwgMostLocators || image >= max) return std::nullopt;
  const ByteView sentinel = reader.At(image, sizeof kDwgImageSentinel);
  if (sentinel.empty() || !sentinel.Equals(0, kDwgImageSentinel)) return std::nullopt;
  const ByteView locators = reader.At(0, kDwgLocators + count * kDwgLocatorBytes);
  if (locators.empty()) return std::nullopt;
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = kDwgLocators + i * kDwgLocatorBytes;
    const std::uint32_t p = *locators.le32(at + 1);
    if (i == 0 || p > position) {
      position = p;
      size = *locators.le32(at + 5);
    }
  }
  if (position + size == 0) return std::nullopt;
  return position + size;
}

// 2004: the header's sentinel found again further on.
std::optional<std::uint64_t> SizeBySentinel(RawByteReader& reader) {
  const ByteView head = reader.At(0, kDwg2004SentinelAt + sizeof kDwg2004Sentinel);
  if (head.empty() || !head.Equals(kDwg2004SentinelAt, kDwg2004Sentinel)) return std::nullopt;
  std::uint64_t limit = MaxRawFileSize();
  if (limit > kDwgSearchLimit) limit = kDwgSearchLimit;
  std::uint64_t o = kDwg2004SearchFrom;
  while (o < limit) {
    const ByteView view = reader.At(o, sizeof kDwg2004Sentinel);
    if (view.empty()) {
      if (o <= kDwg2004ReadableHead) return std::nullopt;
      return o;
    }
    std::uint64_t span = view.size() - sizeof kDwg2004Sentinel + 1;
    if (limit - o < span) span = limit - o;
    const std::uint8_t* bytes = view.data();
    for (std::size_t j = 0; j < span; ++j) {
      if (bytes[j] == kDwg2004Sentinel[0] && std::memcmp(bytes + j, kDwg2004Sentinel, sizeof kDwg2004Sentinel) == 0)
        return o + j + kDwg2004EndPast;
    }
    o += span;
  }
  return o;
}

}  // namespace

void FileONEAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kOneMagic), std::end(kOneMagic)});
}

bool FileONEAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kOneMagic)) return false;
  record.type = kOneNoteType;
  record.size = kFixedDocumentSize;
  return true;
}

void FileDWGAnalyser::Register(RawSignatureList& signatures) {
  for (const char* version : kDwgVersions) AddSignature(signatures, Ascii(version, kDwgMagicBytes));
}

bool FileDWGAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  for (const char* version : kDwgVersions) {
    if (sector.Equals(0, Ascii(version, kDwgMagicBytes))) {
      record.type = kDwgType;
      return true;
    }
  }
  return false;
}

bool FileDWGAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, kDwgMagicBytes);
  if (head.empty()) return false;
  std::optional<std::uint64_t> size;
  if (head.Equals(0, "AC1012") || head.Equals(0, "AC1013") || head.Equals(0, "AC1014") || head.Equals(0, "AC1015"))
    size = SizeByLocators(reader);
  else if (head.Equals(0, "AC1018"))
    size = SizeBySentinel(reader);
  if (!size) return false;
  record.size = *size;
  return true;
}

void FileDXFAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, Ascii(kDxfMagic)); }

bool FileDXFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kDxfMagic)) return false;
  record.type = kDxfType;
  return true;
}

bool FileDXFAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  return FindEndMarker(record, device, kDxfEnd);
}

void FileCHMAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, Ascii(kChmMagic)); }

bool FileCHMAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kChmMagic) || sector.le32(kChmHeaderLength) != kChmHeaderBytes) return false;
  if (!sector.Equals(kChmGuid1, kChmGuid1Bytes) || !sector.Equals(kChmGuid2, kChmGuid2Bytes)) return false;
  if (sector.le32(kChmSection) != kChmSectionMagic || sector.le32(kChmSection + 4) != 0u ||
      sector.le32(kChmSection + 16) != 0u || sector.le32(kChmSection + 20) != 0u)
    return false;
  record.type = kChmType;
  record.size = *sector.le64(kChmSection + 8);
  return true;
}

void FileDBXAnalyser::Register(RawSignatureList& signatures) {
  for (const auto& magic : kDbxMagics) AddSignature(signatures, {std::begin(magic), std::end(magic)});
  AddSignature(signatures, {std::begin(kJmfMagic), std::end(kJmfMagic)});
}

bool FileDBXAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  bool known = sector.Equals(0, kJmfMagic);
  for (const auto& magic : kDbxMagics) known = known || sector.Equals(0, magic);
  const auto size = sector.le32(kDbxSize);
  if (!known || !size) return false;
  record.type = kDbxType;
  record.size = *size;
  return true;
}

void FilePSTAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, Ascii(kPstMagic)); }

bool FilePSTAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  const auto version = sector.le16(kPstVersion);
  if (!sector.Equals(0, kPstMagic) || !version) return false;
  std::uint64_t size = kFixedDocumentSize;
  if (*version == kPstAnsi) size = sector.le32(kPstAnsiSize).value_or(0);
  if (*version == kPstUnicode) size = sector.le32(kPstUnicodeSize).value_or(0);
  record.type = kPstType;
  record.size = size;
  return true;
}

void FileMDBAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kMdbMagic), std::end(kMdbMagic)});
}

bool FileMDBAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kMdbMagic)) return false;
  record.type = kMdbType;
  return true;
}

bool FileMDBAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  const std::uint64_t max = MaxRawFileSize();
  RawByteReader reader(device, record.startSector);
  std::uint64_t position = kMdbPage;
  while (position <= kMdbLimit && position < max) {
    const ByteView page = reader.At(position, 1);
    if (page.empty() || *page.u8(0) > kMdbHighestPageType) break;
    position += kMdbPage;
  }
  record.size = position < max ? position : max;
  return true;
}

}  // namespace tarnwick
