#include "raw/RafAnalyser.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "raw/AnalyserSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {

namespace {

constexpr char kMagic[] = "FUJIFILMCCD-RAW ";
constexpr std::size_t kMagicBytes = sizeof kMagic - 1;
// Offset/length pairs of the header (see RafAnalyser.h).
constexpr std::size_t kJpegPiece = 84;
constexpr std::size_t kCfaHeaderPiece = 92;
constexpr std::size_t kCfaPiece = 100;
constexpr std::size_t kSecondCfaHeaderPiece = 120;
constexpr std::size_t kSecondCfaPiece = 128;
constexpr std::size_t kHeaderBytes = 136;
// No piece may begin inside the directory of pieces.
constexpr std::uint64_t kFirstDataOffset = kCfaPiece + 8;

struct Piece {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t end() const { return offset + length; }  // both 32-bit: no overflow
};

Piece PieceAt(const ByteView& header, std::size_t at) { return {*header.be32(at), *header.be32(at + 4)}; }

std::optional<std::uint64_t> EndOfPieces(const ByteView& header) {
  std::vector<Piece> pieces{PieceAt(header, kJpegPiece), PieceAt(header, kCfaHeaderPiece), PieceAt(header, kCfaPiece)};
  const Piece secondHeader = PieceAt(header, kSecondCfaHeaderPiece);
  const Piece secondCfa = PieceAt(header, kSecondCfaPiece);
  if (secondHeader.length != 0 && secondCfa.length != 0 && secondHeader.offset >= pieces[1].end() &&
      secondCfa.offset >= pieces[2].end()) {
    pieces.push_back(secondHeader);
    pieces.push_back(secondCfa);
  }
  std::uint64_t end = 0;
  for (const Piece& p : pieces) {
    if (p.length == 0) continue;
    if (p.offset < kFirstDataOffset) return std::nullopt;
    end = std::max(end, p.end());
  }
  if (end == 0) return std::nullopt;
  return end;
}

}  // namespace

void FileAnalyser_raf::Register(RawSignatureList& signatures) {
  AddSignature(signatures, std::vector<std::uint8_t>(kMagic, kMagic + kMagicBytes));
}

bool FileAnalyser_raf::Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) {
  (void)controller;
  if (!sector.Equals(0, kMagic)) return false;
  record.type = kRafType;
  return true;
}

bool FileAnalyser_raf::Analyse(CRawFileInfo& record, IStorageDev& device) {
  RawByteReader reader(device, record.startSector);
  const ByteView header = reader.At(0, kHeaderBytes);
  if (header.empty() || !header.Equals(0, kMagic)) return false;
  const std::optional<std::uint64_t> end = EndOfPieces(header);
  if (!end) return false;
  const std::uint64_t size = std::min(*end, MaxRawFileSize());
  if (size == 0 || reader.At(size - 1, 1).empty()) return false;
  record.size = size;
  return true;
}

}  // namespace tarnwick
