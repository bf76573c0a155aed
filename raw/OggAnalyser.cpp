#include <cstdint>

#include "raw/AnalyserSupport.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// An Ogg page: "OggS", stream structure version 0, header type flags, ...,
// the segment count at 26 and that many lacing values, then the segments.
constexpr std::size_t kFlagsOffset = 5;
constexpr std::uint8_t kBeginningOfStream = 0x02;
constexpr std::size_t kSegmentCountOffset = 26;
constexpr std::uint64_t kPageHeaderBytes = 27;
constexpr std::uint64_t kMaxPageBytes = 27 + 255 + 255 * 255;  // 65,307
// A stream is sized only when its pages add up to more than this.
constexpr std::uint64_t kMinStreamBytes = 3071;
// Theora's identification header packet: 0x80 then "theora". It stands at
// 28 when the Theora stream's first page begins the file (one lacing value),
// and at 120 when a 92-byte first page of one 64-byte packet comes before it
// (the "fishead" page of an Ogg Skeleton stream).
constexpr std::uint8_t kTheoraHeader[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
constexpr std::size_t kTheoraFirstPage = 28;
constexpr std::size_t kTheoraSecondPage = 120;

bool IsPageStart(const ByteView& view) { return view.Equals(0, "OggS") && view.u8(4) == 0; }

}  // namespace

void FileAnalyser_ogg::Register(RawSignatureList& signatures) { AddSignature(signatures, {'O', 'g', 'g', 'S', 0x00}); }

bool FileAnalyser_ogg::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!IsPageStart(sector)) return false;
  const std::optional<std::uint8_t> flags = sector.u8(kFlagsOffset);
  if (!flags || (*flags & kBeginningOfStream) == 0) return false;
  if (sector.Equals(kTheoraFirstPage, kTheoraHeader))
    record.type = kOgmType;
  else if (sector.Equals(kTheoraSecondPage, kTheoraHeader))
    record.type = kOgvType;
  else
    record.type = kOggType;
  return true;
}

bool FileAnalyser_ogg::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::uint64_t max = MaxRawFileSize();
  std::uint64_t position = 0;
  // Pages are at least 27 bytes; no page is read past the maximal size.
  while (position <= max) {
    const ByteView page = reader.At(position, kPageHeaderBytes);
    if (page.empty() || !IsPageStart(page)) break;
    const std::uint8_t segments = *page.u8(kSegmentCountOffset);
    // Header and lacing values are at most 282 bytes, within what the
    // reader always gives.
    const ByteView lacing = reader.At(position, kPageHeaderBytes + segments);
    if (lacing.empty()) break;
    std::uint64_t length = kPageHeaderBytes + segments;
    for (std::size_t i = 0; i < segments; ++i) length += *lacing.u8(kPageHeaderBytes + i);
    if (length < kPageHeaderBytes || length > kMaxPageBytes) break;
    position += length;
  }
  if (position <= kMinStreamBytes) return false;
  record.size = position;
  return true;
}

}  // namespace tarnwick
