#include "raw/TextDocumentAnalysers.h"

#include <cstring>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

std::vector<std::uint8_t> Ascii(const char* text) { return {text, text + std::strlen(text)}; }

constexpr char kRtfMagic[] = "{\\rtf";
// The brace count starts inside the header, one group open.
constexpr std::uint64_t kRtfScanStart = 4;

constexpr char kHtmlTag[] = "<HTML>";
constexpr char kHtmlTagLower[] = "<html>";
constexpr char kDeclaration[] = "<!";
constexpr char kDoctype[] = "<!DOCTYPE HTML";
constexpr char kHtmlEnd[] = "</HTML>";
// Where "<HTML>" may begin after a leading "<!": positions below 505.
constexpr std::size_t kHtmlTagSearch = 505;

// UTF-16 little-endian HTML: byte-order mark FF FE, then "<".
constexpr std::uint8_t kUnicodeMagic[] = {0xFF, 0xFE, 0x3C, 0x00};
constexpr std::size_t kUnicodeTagAt = 2;
constexpr std::size_t kUnicodeBangAt = 4;
constexpr std::size_t kUnicodeTagSearch = 500;
constexpr std::uint64_t kUnicodeScanStart = 14;
constexpr std::uint64_t kUnicodeEndCounted = 16;

// Whether the UTF-16 characters at offset spell ascii; letters compared
// without regard to case when noCase.
bool Utf16At(const ByteView& view, std::size_t offset, const char* ascii, bool noCase) {
  const std::size_t n = std::strlen(ascii);
  auto lower = [](std::uint16_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<std::uint16_t>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = view.le16(offset + 2 * i);
    if (!c) return false;
    const auto want = static_cast<std::uint16_t>(static_cast<std::uint8_t>(ascii[i]));
    if (noCase ? lower(*c) != lower(want) : *c != want) return false;
  }
  return true;
}

}  // namespace

void FileRTFAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, Ascii(kRtfMagic)); }

bool FileRTFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kRtfMagic)) return false;
  record.type = kRtfType;
  return true;
}

bool FileRTFAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  const std::uint64_t max = MaxRawFileSize();
  RawByteReader reader(device, record.startSector);
  std::uint64_t depth = 1;
  bool escaped = false;
  std::uint64_t o = kRtfScanStart;
  while (o < max) {
    const ByteView view = reader.At(o, 1);
    if (view.empty()) break;
    std::uint64_t span = view.size();
    if (max - o < span) span = max - o;
    const std::uint8_t* bytes = view.data();
    for (std::size_t j = 0; j < span; ++j) {
      const std::uint8_t c = bytes[j];
      if (c == 0) {
        record.size = o + j;
        return true;
      }
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        record.size = o + j + 1;
        return true;
      }
    }
    o += span;
  }
  record.size = o < max ? o : max;
  return true;
}

void FileHTMAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, Ascii(kHtmlTag));
  AddSignature(signatures, Ascii(kHtmlTagLower));
  AddSignature(signatures, Ascii(kDeclaration));
}

bool FileHTMAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  bool accept = EqualsNoCase(sector, 0, kDoctype) || EqualsNoCase(sector, 0, kHtmlTag);
  if (!accept && sector.Equals(0, kDeclaration)) {
    for (std::size_t i = 0; i < kHtmlTagSearch && !accept; ++i) accept = EqualsNoCase(sector, i, kHtmlTag);
  }
  if (!accept) return false;
  record.type = kHtmlType;
  return true;
}

bool FileHTMAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  // Writers put the end tag in either case ("</html>" in most pages).
  return FindEndMarkerAnyCase(record, device, kHtmlEnd, kHtmlLimit);
}

void FileUnicodeHTMAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {std::begin(kUnicodeMagic), std::end(kUnicodeMagic)});
}

bool FileUnicodeHTMAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kUnicodeMagic)) return false;
  record.type = kHtmlType;
  return true;
}

bool FileUnicodeHTMAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, 512);
  if (head.empty()) return false;
  bool html = Utf16At(head, kUnicodeTagAt, kHtmlTag, false);
  if (!html && Utf16At(head, kUnicodeBangAt, "!", false)) {
    for (std::size_t i = 0; i < kUnicodeTagSearch && !html; i += 2) html = Utf16At(head, i, kHtmlTag, true);
  }
  if (!html) return false;

  std::uint64_t o = kUnicodeScanStart;
  while (o < kHtmlLimit) {
    const ByteView view = reader.At(o, 2);
    if (view.empty()) break;
    const std::uint16_t c = *view.le16(0);
    if (c == 0 || c == 0xFEFF || c == 0xFFFF) break;
    if (c == '<') {
      const ByteView tag = reader.At(o, 2 * 7);
      if (!tag.empty() && Utf16At(tag, 0, kHtmlEnd, true)) {
        o += kUnicodeEndCounted;
        break;
      }
    }
    o += 2;
  }
  record.size = o < kHtmlLimit ? o : kHtmlLimit;
  return true;
}

}  // namespace tarnwick
