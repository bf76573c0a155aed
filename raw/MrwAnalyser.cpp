#include "raw/MrwAnalyser.h"

#include <algorithm>
#include <optional>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// Block: name (4), big-endian length (4), data.
constexpr std::size_t kBlockHeader = 8;
constexpr std::size_t kLengthOffset = 4;
const std::uint8_t kMrm[] = {0x00, 'M', 'R', 'M'};
const std::uint8_t kPrd[] = {0x00, 'P', 'R', 'D'};
// PRD data: firmware (8), sensor height (2), sensor width (2), image height
// (2), image width (2), bits of a stored pixel (1), ...
constexpr std::size_t kSensorHeight = 8;
constexpr std::size_t kSensorWidth = 10;
constexpr std::size_t kStoredBits = 16;
constexpr std::size_t kPrdBytes = kStoredBits + 1;
constexpr std::uint8_t kMaxStoredBits = 16;

bool IsBlockName(const ByteView& view, std::size_t at) {
  if (view.u8(at) != std::uint8_t{0}) return false;
  for (std::size_t i = 1; i < 4; ++i) {
    const std::optional<std::uint8_t> c = view.u8(at + i);
    if (!c || *c < 'A' || *c > 'Z') return false;
  }
  return true;
}

// The bytes of image data the PRD block at pos describes.
std::optional<std::uint64_t> ImageBytes(RawByteReader& reader, std::uint64_t prdData) {
  const ByteView prd = reader.At(prdData, kPrdBytes);
  if (prd.empty()) return std::nullopt;
  const std::uint64_t height = *prd.be16(kSensorHeight);
  const std::uint64_t width = *prd.be16(kSensorWidth);
  const std::uint8_t bits = *prd.u8(kStoredBits);
  if (height == 0 || width == 0 || bits == 0 || bits > kMaxStoredBits) return std::nullopt;
  // 16-bit dimensions and at most 16 bits: the product fits easily.
  return (height * width * bits + 7) / 8;
}

std::optional<std::uint64_t> FindSize(RawByteReader& reader, std::uint64_t max) {
  const ByteView head = reader.At(0, kBlockHeader);
  if (head.empty() || !head.Equals(0, kMrm)) return std::nullopt;
  const std::uint64_t mrmLength = *head.be32(kLengthOffset);
  if (mrmLength > kMrwMaxHeaderBytes) return std::nullopt;
  const std::uint64_t dataStart = kBlockHeader + mrmLength;

  // Every step moves at least one block header on, and the MRM block is
  // short: the walk ends.
  std::optional<std::uint64_t> imageBytes;
  for (std::uint64_t pos = kBlockHeader; !imageBytes && pos + kBlockHeader <= dataStart;) {
    const ByteView block = reader.At(pos, kBlockHeader);
    if (block.empty() || block.u8(0) != std::uint8_t{0}) return std::nullopt;
    const std::uint64_t length = *block.be32(kLengthOffset);
    const std::uint64_t next = pos + kBlockHeader + length;
    if (next > dataStart) return std::nullopt;
    if (block.Equals(0, kPrd)) {
      if (length < kPrdBytes) return std::nullopt;
      imageBytes = ImageBytes(reader, pos + kBlockHeader);
      if (!imageBytes) return std::nullopt;
    }
    pos = next;
  }
  if (!imageBytes) return std::nullopt;
  return std::min(dataStart + *imageBytes, max);
}

}  // namespace

void FileAnalyser_mrw::Register(RawSignatureList& signatures) {
  AddSignature(signatures, std::vector<std::uint8_t>(std::begin(kMrm), std::end(kMrm)));
}

bool FileAnalyser_mrw::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kMrm) || !IsBlockName(sector, kBlockHeader)) return false;
  record.type = kMrwType;
  return true;
}

bool FileAnalyser_mrw::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::optional<std::uint64_t> size = FindSize(reader, MaxRawFileSize());
  if (!size || *size == 0 || reader.At(*size - 1, 1).empty()) return false;
  record.size = *size;
  return true;
}

}  // namespace tarnwick
