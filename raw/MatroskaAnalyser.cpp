#include <algorithm>
#include <cstdint>
#include <string>

#include "raw/AnalyserSupport.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// EBML: every element is an identifier and a data size, both variable-length
// integers: the count of leading zero bits of the first byte + 1 gives the
// length (1 to 8); an identifier keeps its length marker, a size drops it. A
// size whose value bits are all ones is unknown.
constexpr std::uint32_t kEbmlId = 0x1A45DFA3;
constexpr std::uint32_t kDocTypeId = 0x4282;
constexpr std::uint32_t kSegmentId = 0x18538067;
// The EBML header is parsed from the first sector's bytes.
constexpr std::size_t kHeaderBytes = 512;

struct Vint {
  std::uint64_t value = 0;
  std::size_t length = 0;
  bool unknown = false;  // all value bits set
};

std::optional<Vint> ReadVint(const ByteView& view, std::size_t offset, bool keepMarker) {
  const std::optional<std::uint8_t> first = view.u8(offset);
  if (!first || *first == 0) return std::nullopt;
  Vint v;
  v.length = static_cast<std::size_t>(__builtin_clz(*first)) - 23;  // leading zeros of the byte + 1
  if (!view.Has(offset, v.length)) return std::nullopt;
  const std::uint8_t marker = static_cast<std::uint8_t>(0x80u >> (v.length - 1));
  std::uint64_t value = keepMarker ? *first : static_cast<std::uint64_t>(*first & (marker - 1));
  std::uint64_t allOnes = static_cast<std::uint64_t>(marker - 1);
  for (std::size_t i = 1; i < v.length; ++i) {
    value = (value << 8) | *view.u8(offset + i);
    allOnes = (allOnes << 8) | 0xFF;
  }
  v.value = value;
  v.unknown = !keepMarker && value == allOnes;
  return v;
}

struct Element {
  std::uint64_t id = 0;
  std::uint64_t size = 0;
  bool unknownSize = false;
  std::size_t dataOffset = 0;
};

std::optional<Element> ReadElement(const ByteView& view, std::size_t offset) {
  const std::optional<Vint> id = ReadVint(view, offset, true);
  if (!id || id->length > 4) return std::nullopt;
  const std::optional<Vint> size = ReadVint(view, offset + id->length, false);
  if (!size) return std::nullopt;
  return Element{id->value, size->value, size->unknown, offset + id->length + size->length};
}

}  // namespace

void FileAnalyser_mkv::Register(RawSignatureList& signatures) { AddSignature(signatures, {0x1A, 0x45, 0xDF, 0xA3}); }

bool FileAnalyser_mkv::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (sector.be32(0) != kEbmlId) return false;
  record.type = kMkvType;
  return true;
}

bool FileAnalyser_mkv::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  ByteView head = reader.At(0, 1);
  if (head.empty()) return false;
  head = head.Sub(0, std::min(head.size(), kHeaderBytes));

  const std::optional<Element> ebml = ReadElement(head, 0);
  if (!ebml || ebml->id != kEbmlId || ebml->unknownSize) return false;
  const std::optional<std::uint64_t> headerEnd = CheckedAdd(ebml->dataOffset, ebml->size);
  if (!headerEnd || *headerEnd > head.size()) return false;

  int type = kEbmlType;
  for (std::size_t p = ebml->dataOffset; p < *headerEnd;) {
    const std::optional<Element> child = ReadElement(head, p);
    if (!child || child->unknownSize) return false;
    const std::optional<std::uint64_t> end = CheckedAdd(child->dataOffset, child->size);
    if (!end || *end > *headerEnd) return false;
    if (child->id == kDocTypeId) {
      // A string, possibly padded with zero bytes.
      std::string docType(reinterpret_cast<const char*>(head.data() + child->dataOffset),
                          static_cast<std::size_t>(child->size));
      docType.erase(std::find(docType.begin(), docType.end(), '\0'), docType.end());
      type = docType == "matroska" ? kMkvType : docType == "webm" ? kWebmType : kEbmlType;
    }
    p = static_cast<std::size_t>(*end);
  }
  record.type = type;

  // The Segment must follow the header directly; its header is at most 12
  // bytes (4-byte identifier, 8-byte size).
  const ByteView segmentView = reader.At(*headerEnd, 1);
  if (segmentView.empty()) return false;
  const std::optional<Element> segment = ReadElement(segmentView, 0);
  if (!segment || segment->id != kSegmentId || segment->unknownSize) return false;
  // The Segment's size decides the length; one that runs past the end of
  // the device is cut there.
  std::uint64_t size = CheckedAdd(*headerEnd + segment->dataOffset, segment->size).value_or(UINT64_MAX);
  if (reader.At(size - 1, 1).empty()) size = std::min(size, reader.BytesToDeviceEnd());
  record.size = size;
  return record.size != 0;
}

}  // namespace tarnwick
