#include <cstdint>

#include "raw/MediaAnalysers.h"

namespace tarnwick {

namespace {

// RIFF header: "RIFF", size of what follows (32-bit), form type, then the
// first chunk's identifier.
constexpr std::size_t kSizeOffset = 4;
constexpr std::size_t kFormOffset = 8;
constexpr std::size_t kFirstChunkOffset = 12;
constexpr std::uint64_t kHeaderBytes = 8;  // "RIFF" and the size field

int TypeOfForm(const ByteView& sector) {
  auto form = [&](const char* f) { return sector.Equals(kFormOffset, f); };
  auto first = [&](const char* c) { return sector.Equals(kFirstChunkOffset, c); };
  if (form("WAVE") && first("fmt ")) return kWavType;
  if (form("AVI ")) return kAviType;
  if (form("WEBP")) return kWebpType;
  if (form("ACON")) return kAniType;
  if (form("CMX1")) return kCmxType;
  if (form("CARC")) return kCarcType;
  if (form("CSL2")) return kCsl2Type;
  for (const char* cdr : {"CDR7", "CDR8", "cdr8", "CDR9", "CDRA", "CDRB", "CDRC"})
    if (form(cdr) && first("vrsn")) return kCdrType;
  return kRiffType;
}

}  // namespace

void FileRIFFAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {'R', 'I', 'F', 'F'}); }

bool FileRIFFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "RIFF")) return false;
  const std::optional<std::uint32_t> size = sector.le32(kSizeOffset);
  if (!size || !sector.Has(kFirstChunkOffset, 4)) return false;
  record.type = TypeOfForm(sector);
  record.size = *size + kHeaderBytes;
  // A WebP picture is one RIFF chunk, and chunks of odd length are followed
  // by a pad byte that their size does not count.
  if (record.type == kWebpType && (*size & 1) != 0) ++record.size;
  return true;
}

}  // namespace tarnwick
