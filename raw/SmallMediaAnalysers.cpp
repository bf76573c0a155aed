// MIDI, AU, SWF, FLV, MLV, AMR and FL Studio files: formats whose size
// follows from one header field or from a short chain of lengths.
#include <cstdint>

#include "raw/AnalyserSupport.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

bool IsAsciiLetterOrDigit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// MIDI: "MThd", BE length 6, format (BE 16-bit), track count, division; then
// chunks of 4-byte identifier and BE 32-bit length, the tracks "MTrk".
namespace {
constexpr std::size_t kMidFormatOffset = 8;
constexpr std::size_t kMidTracksOffset = 10;
constexpr std::uint64_t kMidFirstChunk = 14;
constexpr std::uint64_t kMidChunkHeaderBytes = 8;
}  // namespace

void FileMIDAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06});
}

bool FileMIDAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "MThd")) return false;
  const std::optional<std::uint16_t> format = sector.be16(kMidFormatOffset);
  const std::optional<std::uint16_t> tracks = sector.be16(kMidTracksOffset);
  if (!format || !tracks || *format > 2 || *tracks == 0) return false;
  record.type = kMidType;
  return true;
}

bool FileMIDAnalyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::uint64_t max = MaxRawFileSize();
  std::uint64_t position = kMidFirstChunk;
  for (;;) {
    if (position >= max) {
      position = max;
      break;
    }
    const ByteView chunk = reader.At(position, kMidChunkHeaderBytes);
    if (chunk.empty() || !chunk.Equals(0, "MTrk")) break;
    position += kMidChunkHeaderBytes + *chunk.be32(4);  // below max + 2^33: no overflow
  }
  record.size = position;
  return true;
}

// AU: ".snd", BE data offset, BE data size (all ones: unknown), encoding ...
namespace {
constexpr std::size_t kAuOffsetField = 4;
constexpr std::size_t kAuSizeField = 8;
constexpr std::uint32_t kAuMinOffset = 24;  // the header's own length
}  // namespace

void FileAUAnalyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {'.', 's', 'n', 'd'}); }

bool FileAUAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, ".snd")) return false;
  const std::optional<std::uint32_t> offset = sector.be32(kAuOffsetField);
  const std::optional<std::uint32_t> size = sector.be32(kAuSizeField);
  if (!offset || !size || *offset < kAuMinOffset || *size == 0xFFFFFFFFu) return false;
  record.type = kAuType;
  record.size = std::uint64_t{*offset} + *size;
  return true;
}

// SWF: "FWS" or "CWS", version byte, then the (uncompressed) file length.
void FileSWFAnalyser::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {'F', 'W', 'S'});
  AddSignature(signatures, {'C', 'W', 'S'});
}

bool FileSWFAnalyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "FWS") && !sector.Equals(0, "CWS")) return false;
  const std::optional<std::uint32_t> length = sector.le32(4);
  if (!length) return false;
  record.type = kSwfType;
  record.size = *length;
  return true;
}

// FLV: "FLV", version 1, flags (audio 0x04, video 0x01), BE header size;
// then from the header size: BE 32-bit size of the previous tag (0 before
// the first), and a tag: type, BE 24-bit data size, timestamp (3 + 1),
// BE 24-bit stream identifier (always 0), data.
namespace {
constexpr std::size_t kFlvFlagsOffset = 4;
constexpr std::uint8_t kFlvKnownFlags = 0x05;
constexpr std::size_t kFlvHeaderSizeOffset = 5;
constexpr std::uint32_t kFlvMinHeaderSize = 9;
constexpr std::uint64_t kFlvPreviousSizeBytes = 4;
constexpr std::uint64_t kFlvTagHeaderBytes = 11;
constexpr std::size_t kFlvTypeOffset = 4;       // from the previous-tag size
constexpr std::size_t kFlvDataSizeOffset = 5;   // BE 24-bit
constexpr std::size_t kFlvStreamIdOffset = 12;  // BE 24-bit
constexpr std::uint8_t kFlvMaxTagType = 63;

std::uint32_t Be24(const ByteView& view, std::size_t offset) {
  return (std::uint32_t{*view.u8(offset)} << 16) | (std::uint32_t{*view.u8(offset + 1)} << 8) | *view.u8(offset + 2);
}
}  // namespace

void FileAnalyser_flv::Register(RawSignatureList& signatures) { AddSignature(signatures, {'F', 'L', 'V', 0x01}); }

bool FileAnalyser_flv::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "FLV\x01")) return false;
  const std::optional<std::uint8_t> flags = sector.u8(kFlvFlagsOffset);
  const std::optional<std::uint32_t> headerSize = sector.be32(kFlvHeaderSizeOffset);
  if (!flags || !headerSize || (*flags & ~kFlvKnownFlags) != 0 || *headerSize < kFlvMinHeaderSize) return false;
  record.type = kFlvType;
  return true;
}

bool FileAnalyser_flv::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, kFlvHeaderSizeOffset + 4);
  if (head.empty()) return false;
  const std::uint64_t max = MaxRawFileSize();
  std::uint64_t position = *head.be32(kFlvHeaderSizeOffset);
  std::optional<std::uint32_t> lastDataSize;
  // Each tag moves the position on by at least 15 bytes.
  for (;;) {
    if (position > max) {
      position = max;
      break;
    }
    const ByteView previous = reader.At(position, kFlvPreviousSizeBytes);
    if (previous.empty()) return false;
    const std::uint32_t previousSize = *previous.be32(0);
    if (previousSize != 0 && (!lastDataSize || previousSize != *lastDataSize + kFlvTagHeaderBytes)) return false;
    // A file that ends with the device: its last previous-tag size is its
    // last four bytes.
    const ByteView tag = reader.At(position, kFlvPreviousSizeBytes + kFlvTagHeaderBytes);
    if (tag.empty()) {
      position += kFlvPreviousSizeBytes;
      break;
    }
    const std::uint8_t type = *tag.u8(kFlvTypeOffset);
    const std::uint32_t dataSize = Be24(tag, kFlvDataSizeOffset);
    if (type > kFlvMaxTagType || dataSize == 0 || Be24(tag, kFlvStreamIdOffset) != 0) {
      position += kFlvPreviousSizeBytes;
      break;
    }
    lastDataSize = dataSize;
    position += kFlvPreviousSizeBytes + kFlvTagHeaderBytes + dataSize;
  }
  record.size = position;
  return true;
}

// MLV: blocks, each a four-letter type and its 32-bit size (counting its own
// header); the first is the "MLVI" file header, whose size is at least 52.
namespace {
constexpr std::size_t kMlvSizeOffset = 4;
constexpr std::uint32_t kMlvMinHeaderSize = 52;
constexpr std::size_t kMlvFileNumberOffset = 24;  // 16-bit file number
constexpr std::size_t kMlvFileCountOffset = 26;   // 16-bit count of chunk files
constexpr std::uint32_t kMlvMinBlockSize = 16;
}  // namespace

void FileAnalyser_mlv::Register(RawSignatureList& signatures) { AddSignature(signatures, {'M', 'L', 'V', 'I'}); }

bool FileAnalyser_mlv::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "MLVI")) return false;
  const std::optional<std::uint32_t> headerSize = sector.le32(kMlvSizeOffset);
  const std::optional<std::uint16_t> number = sector.le16(kMlvFileNumberOffset);
  const std::optional<std::uint16_t> count = sector.le16(kMlvFileCountOffset);
  if (!headerSize || !number || !count || *headerSize < kMlvMinHeaderSize) return false;
  if (!(*number < *count || (*number == 0 && *count == 0))) return false;
  record.type = kMlvType;
  return true;
}

bool FileAnalyser_mlv::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::uint64_t max = MaxRawFileSize();
  std::uint64_t position = 0;
  // Counted blocks are at least 16 bytes.
  for (;;) {
    if (position > max) {
      position = max;
      break;
    }
    const ByteView block = reader.At(position, 8);
    if (block.empty()) return false;
    const std::uint32_t size = *block.le32(kMlvSizeOffset);
    bool named = true;
    for (std::size_t i = 0; i < 4; ++i) named = named && IsAsciiLetterOrDigit(*block.u8(i));
    if (size < kMlvMinBlockSize || !named) break;
    position += size;
  }
  record.size = position;
  return true;
}

// AMR narrow-band: "#!AMR\n", then frames of one header byte (padding bit 7,
// frame type in bits 3 to 6, quality bit 2, padding bits 0 and 1) and the
// speech bits of the mode.
namespace {
constexpr std::uint64_t kAmrFirstFrame = 6;
constexpr std::uint8_t kAmrBadBits = 0x83;
constexpr std::uint64_t kAmrFrameBytes[8] = {13, 14, 16, 18, 20, 21, 27, 32};  // modes 4.75 to 12.2 kbit/s
constexpr std::uint64_t kAmrMinFileBytes = 511;

bool EndsAmr(const ByteView& frame) {
  const bool fourZeros = *frame.u8(0) == 0 && *frame.u8(1) == 0 && *frame.u8(2) == 0 && *frame.u8(3) == 0;
  return (*frame.u8(0) & kAmrBadBits) != 0 || fourZeros;
}
}  // namespace

void FileAnalyser_amr::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {'#', '!', 'A', 'M', 'R', 0x0A});
}

bool FileAnalyser_amr::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "#!AMR\n")) return false;
  const ByteView frame = sector.Sub(kAmrFirstFrame, 4);
  if (frame.empty() || EndsAmr(frame)) return false;
  record.type = kAmrType;
  return true;
}

bool FileAnalyser_amr::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const std::uint64_t max = MaxRawFileSize();
  std::uint64_t position = kAmrFirstFrame;
  // A frame is at least 13 bytes; nothing is read past the maximal size, and
  // the file then ends there.
  for (;;) {
    if (position > max) {
      position = max;
      break;
    }
    const ByteView frame = reader.At(position, 4);
    if (frame.empty() || EndsAmr(frame)) break;
    position += kAmrFrameBytes[(*frame.u8(0) >> 3) & 7];
  }
  if (position <= kAmrMinFileBytes) return false;
  record.size = position;
  return true;
}

// FL Studio project: "FLhd", length 6, format, channel count, beat division;
// then "FLdt" and the length of the event data that fills the rest.
namespace {
constexpr std::size_t kFlpDataChunkOffset = 14;
constexpr std::size_t kFlpDataLengthOffset = 18;
constexpr std::uint64_t kFlpHeadBytes = 22;
}  // namespace

void FileAnalyser_flp::Register(RawSignatureList& signatures) {
  AddSignature(signatures, {'F', 'L', 'h', 'd', 0x06, 0x00, 0x00, 0x00});
}

bool FileAnalyser_flp::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "FLhd") || sector.le32(4) != 6u) return false;
  const std::optional<std::uint32_t> length = sector.le32(kFlpDataLengthOffset);
  if (!sector.Equals(kFlpDataChunkOffset, "FLdt") || !length || *length == 0) return false;
  record.type = kFlpType;
  record.size = *length + kFlpHeadBytes;
  return true;
}

}  // namespace tarnwick
