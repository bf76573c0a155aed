#include <cstdint>

#include "raw/AnalyserSupport.h"
#include "raw/MediaAnalysers.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

// ID3v2 tag header: "ID3", major version, revision, flags, then the size of
// what follows the header as four 7-bit bytes, most significant first. A
// version 4 tag whose footer flag is set carries a 10-byte footer that the
// size does not count.
constexpr std::size_t kId3VersionOffset = 3;
constexpr std::size_t kId3RevisionOffset = 4;
constexpr std::size_t kId3FlagsOffset = 5;
constexpr std::size_t kId3SizeOffset = 6;
constexpr std::uint64_t kId3HeaderBytes = 10;
constexpr std::uint8_t kId3FooterFlag = 0x10;
constexpr int kMaxZeroPadding = 512;
// ID3v1 tag: "TAG" and 125 bytes of fields, after the audio.
constexpr std::uint64_t kId3v1Bytes = 128;

enum Version { kMpeg25 = 0, kReserved = 1, kMpeg2 = 2, kMpeg1 = 3 };
enum Layer { kLayer3 = 1, kLayer2 = 2, kLayer1 = 3 };

// kbit/s by bitrate index 1..14.
constexpr std::uint16_t kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
};
// Hz by sampling-rate index 0..2.
constexpr std::uint32_t kSampleRates[4][3] = {
    {11025, 12000, 8000},   // MPEG-2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
};

std::optional<std::uint32_t> HeaderAt(RawByteReader& reader, std::uint64_t position) {
  const ByteView view = reader.At(position, 4);
  if (view.empty()) return std::nullopt;
  return view.be32(0);
}

}  // namespace

std::optional<std::uint32_t> MpegAudioFrameLength(std::uint32_t header) {
  if ((header >> 21) != 0x7FF) return std::nullopt;
  const unsigned version = (header >> 19) & 3;
  const unsigned layer = (header >> 17) & 3;
  const unsigned bitrateIndex = (header >> 12) & 15;
  const unsigned rateIndex = (header >> 10) & 3;
  const unsigned padding = (header >> 9) & 1;
  if (version == kReserved || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return std::nullopt;
  const bool mpeg1 = version == kMpeg1;
  int table = 0;
  if (mpeg1)
    table = layer == kLayer1 ? 0 : layer == kLayer2 ? 1 : 2;
  else
    table = layer == kLayer1 ? 3 : 4;
  const std::uint32_t bitsPerSecond = kBitrates[table][bitrateIndex] * 1000u;
  const std::uint32_t rate = kSampleRates[version][rateIndex];
  if (layer == kLayer1) return (12 * bitsPerSecond / rate + padding) * 4;
  // Layer III of MPEG-2 and 2.5 holds half as many samples a frame.
  const std::uint32_t factor = (layer == kLayer3 && !mpeg1) ? 72 : 144;
  return factor * bitsPerSecond / rate + padding;
}

void FileMP3Analyser::Register(RawSignatureList& signatures) { AddSignature(signatures, {'I', 'D', '3'}); }

bool FileMP3Analyser::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, "ID3")) return false;
  record.type = kMp3Type;
  return true;
}

bool FileMP3Analyser::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView head = reader.At(0, kId3HeaderBytes);
  if (head.empty()) return false;
  const std::uint8_t version = *head.u8(kId3VersionOffset);
  if ((version != 3 && version != 4) || *head.u8(kId3RevisionOffset) != 0) return false;
  std::uint64_t tagSize = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t b = *head.u8(kId3SizeOffset + i);
    if ((b & 0x80) != 0) return false;
    tagSize = (tagSize << 7) | b;
  }
  std::uint64_t position = tagSize + kId3HeaderBytes;
  if (version == 4 && (*head.u8(kId3FlagsOffset) & kId3FooterFlag) != 0) position += kId3HeaderBytes;

  // Padding between the tag and the first frame.
  for (int i = 0; i < kMaxZeroPadding; ++i) {
    const ByteView b = reader.At(position, 1);
    if (b.empty()) return false;
    if (*b.u8(0) != 0) break;
    ++position;
  }

  // Frame walk. Every frame is at least 24 bytes, so the walk ends once the
  // position passes the maximal size. Where no frame follows, the header one
  // byte further on is tried (a stray byte between frames) before the walk
  // ends; the file then ends where its last frame ended.
  const std::uint64_t max = MaxRawFileSize();
  std::optional<std::uint32_t> header = HeaderAt(reader, position);
  if (!header) return false;
  bool pastMax = false;
  for (std::optional<std::uint32_t> length = MpegAudioFrameLength(*header); length;
       length = MpegAudioFrameLength(*header)) {
    position += *length;
    if (position > max) {
      pastMax = true;
      break;
    }
    // Nothing readable after a whole frame (the device's end) ends the file.
    header = HeaderAt(reader, position);
    if (!header) break;
    if (!MpegAudioFrameLength(*header)) {
      header = HeaderAt(reader, position + 1);
      if (!header) break;
      if (MpegAudioFrameLength(*header)) ++position;
    }
  }

  // An ID3v1 tag after the last frame: "TAG" is looked for where the last
  // frame ended and one byte further on (one stray byte between); when
  // found, the size takes in the tag's 128 bytes if they lie within the
  // maximal size.
  if (!pastMax) {
    for (const std::uint64_t tag : {position, position + 1}) {
      const ByteView view = reader.At(tag, 3);
      if (!view.empty() && view.Equals(0, "TAG") && tag + kId3v1Bytes <= max) {
        position = tag + kId3v1Bytes;
        break;
      }
    }
  }
  record.size = position;
  return true;
}

}  // namespace tarnwick
