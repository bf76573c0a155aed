#include "raw/PdfAnalyser.h"

#include <cstring>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

constexpr char kPdfMagic[] = "%PDF-";
constexpr char kPostScript[] = "%!PS-Adobe";
constexpr char kEof[] = "%%EOF";
constexpr std::size_t kEofLength = 5;
// The scan starts inside the header, past its own "%PDF-".
constexpr std::uint64_t kScanStart = 4;
// How far past "%%EOF" a PDF's walk moves (its line end counted), and an
// Illustrator file's.
constexpr std::uint64_t kPdfEofStep = 6;
constexpr std::uint64_t kIllustratorEofStep = 7;
// The bytes after "%%EOF" that tell an appended revision.
constexpr std::size_t kFollowBytes = 3;

bool TextAt(RawByteReader& reader, std::uint64_t offset, const char* text) {
  const std::size_t n = std::strlen(text);
  const ByteView view = reader.At(offset, n);
  return !view.empty() && view.Equals(0, text);
}

// Whether the bytes after "%%EOF" at offset are text: printable or line ends.
bool RevisionFollows(RawByteReader& reader, std::uint64_t eofAt) {
  const ByteView view = reader.At(eofAt + kEofLength, kFollowBytes);
  if (view.empty()) return false;
  for (std::size_t i = 0; i < kFollowBytes; ++i) {
    const std::uint8_t c = *view.u8(i);
    if (!((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n')) return false;
  }
  return true;
}

}  // namespace

void FilePDFAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {kPdfMagic, kPdfMagic + std::strlen(kPdfMagic)});
}

bool FilePDFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kPdfMagic)) return false;
  record.type = kPdfType;
  return true;
}

bool FilePDFAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  const std::uint64_t max = MaxRawFileSize();
  RawByteReader reader(device, record.startSector);
  int type = kPdfType;
  std::uint64_t o = kScanStart;
  while (o < max) {
    const ByteView view = reader.At(o, 1);
    if (view.empty()) break;
    // Only the positions of the loaded window: a look at a few bytes past one
    // of them then never reloads the window under the view.
    std::uint64_t span = RawByteReader::kWindowBytes - o % RawByteReader::kWindowBytes;
    if (view.size() < span) span = view.size();
    if (max - o < span) span = max - o;
    const std::uint8_t* bytes = view.data();
    const void* hit = std::memchr(bytes, '%', static_cast<std::size_t>(span));
    if (!hit) {
      o += span;
      continue;
    }
    const std::uint64_t at = o + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - bytes);
    if (TextAt(reader, at, kPostScript)) {
      type = kIllustratorType;
      o = at + 1;
    } else if (TextAt(reader, at, kEof)) {
      const bool more = RevisionFollows(reader, at);
      o = at + (type == kIllustratorType ? kIllustratorEofStep : kPdfEofStep);
      if (!more) break;
    } else if (TextAt(reader, at, kPdfMagic)) {
      o = at;
      break;
    } else {
      o = at + 1;
    }
  }
  record.type = type;
  record.size = o < max ? o : max;
  return true;
}

}  // namespace tarnwick
