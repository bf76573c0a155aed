#include "recovery/Lznt1.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarnwick {

std::size_t Lznt1DecodeChunk(ByteView body, std::span<std::uint8_t> out, bool& malformed) {
  malformed = false;
  const std::size_t limit = std::min(out.size(), kLznt1ChunkSize);
  std::size_t in = 0;
  std::size_t pos = 0;
  while (in < body.size() && pos < limit) {
    std::uint8_t flags = body.u8(in++).value_or(0);
    for (int bit = 0; bit < 8 && in < body.size() && pos < limit; ++bit, flags >>= 1) {
      if ((flags & 1) == 0) {
        out[pos++] = body.u8(in++).value_or(0);
        continue;
      }
      const std::optional<std::uint16_t> token = body.le16(in);
      // A back-reference needs two bytes and something before it to copy.
      if (!token || pos == 0) {
        malformed = true;
        return pos;
      }
      in += 2;
      // The split between offset and length moves with the position in the
      // chunk: the offset gets just enough bits to reach back to its start.
      unsigned lengthBits = 12;
      for (std::size_t p = pos - 1; p >= 0x10; p >>= 1) --lengthBits;
      const std::size_t offset = static_cast<std::size_t>(*token >> lengthBits) + 1;
      std::size_t length = static_cast<std::size_t>(*token & ((1u << lengthBits) - 1)) + 3;
      if (offset > pos) {
        malformed = true;
        return pos;
      }
      if (length > limit - pos) {
        malformed = true;
        length = limit - pos;
      }
      // Byte by byte: a reference may overlap what it produces.
      for (std::size_t i = 0; i < length; ++i, ++pos) out[pos] = out[pos - offset];
      if (malformed) return pos;
    }
  }
  return pos;
}

std::size_t Lznt1DecompressUnit(ByteView in, std::span<std::uint8_t> out) {
  const std::optional<std::uint16_t> first = in.le16(0);
  if (!first) return 0;
  if (*first == 0) {
    // Not compressed after all: the stored bytes are the data.
    const std::size_t n = std::min(in.size(), out.size());
    if (n > 0) std::memcpy(out.data(), in.data(), n);
    return n;
  }
  std::size_t at = 0;
  std::size_t reached = 0;
  for (std::size_t slot = 0; slot * kLznt1ChunkSize < out.size(); ++slot) {
    const std::optional<std::uint16_t> header = in.le16(at);
    if (!header || *header == 0) break;
    const std::size_t bodySize = static_cast<std::size_t>(*header & kLznt1SizeMask) + 1;
    // A chunk cut off by the end of the stored bytes is decoded as far as it goes.
    const ByteView body = in.Sub(at + 2, std::min(bodySize, in.size() - (at + 2)));
    at += 2 + bodySize;
    const std::size_t placeStart = slot * kLznt1ChunkSize;
    const std::span<std::uint8_t> place = out.subspan(placeStart, std::min(kLznt1ChunkSize, out.size() - placeStart));
    std::size_t produced = 0;
    if (*header & kLznt1CompressedFlag) {
      bool malformed = false;
      produced = Lznt1DecodeChunk(body, place, malformed);
    } else {
      produced = std::min(body.size(), place.size());
      if (produced > 0) std::memcpy(place.data(), body.data(), produced);
    }
    reached = placeStart + produced;
  }
  return reached;
}

bool PlanCompressionUnits(std::span<const DataRun> runs, std::uint64_t clusterLimit,
                          const std::function<bool()>& pollCancel,
                          const std::function<bool(UnitPiece&&)>& emit) {
  // Plan whole units only: the unit that holds the file's last cluster is
  // needed up to its end to be classified.
  const std::uint64_t unitsNeeded =
      clusterLimit / kClustersPerCompressionUnit + (clusterLimit % kClustersPerCompressionUnit != 0);
  const std::uint64_t limit = CheckedMul(unitsNeeded, kClustersPerCompressionUnit)
                                  .value_or(std::numeric_limits<std::uint64_t>::max());

  std::vector<UnitPiece> unit;
  std::uint64_t position = 0;

  const auto closeUnit = [&]() -> bool {
    const bool endsSparse = unit.back().extents.front().start == kSparseRunStart;
    const bool holdsData = std::any_of(unit.begin(), unit.end(), [](const UnitPiece& p) {
      return p.extents.front().start != kSparseRunStart;
    });
    bool go = true;
    if (!endsSparse) {
      for (UnitPiece& piece : unit)
        if (go) go = emit(std::move(piece));
    } else if (holdsData) {
      UnitPiece compressed;
      compressed.kind = UnitPieceKind::kCompressed;
      compressed.clusters = kClustersPerCompressionUnit;
      for (const UnitPiece& piece : unit)
        if (piece.extents.front().start != kSparseRunStart) compressed.extents.push_back(piece.extents.front());
      go = emit(std::move(compressed));
    } else {
      go = emit(UnitPiece{UnitPieceKind::kZero, kClustersPerCompressionUnit, {}});
    }
    unit.clear();
    return go;
  };

  for (const DataRun& run : runs) {
    if (pollCancel && pollCancel()) return false;
    if (run.length <= 0) continue;
    const bool sparse = run.start < 0;
    std::uint64_t start = sparse ? 0 : static_cast<std::uint64_t>(run.start);
    std::uint64_t left = static_cast<std::uint64_t>(run.length);
    while (left > 0) {
      if (position >= limit) return true;
      const std::uint64_t room = kClustersPerCompressionUnit - position % kClustersPerCompressionUnit;
      const std::uint64_t take = std::min(left, room);
      UnitPiece piece;
      piece.kind = UnitPieceKind::kRaw;
      piece.clusters = take;
      // A cluster number past what a run can hold stays data (it cannot be
      // read, so it comes out as zeros).
      constexpr std::uint64_t kLastCluster = std::numeric_limits<std::int64_t>::max();
      piece.extents.push_back({sparse ? kSparseRunStart : static_cast<std::int64_t>(std::min(start, kLastCluster)),
                               static_cast<std::int64_t>(take)});
      unit.push_back(std::move(piece));
      start += take;
      left -= take;
      position += take;
      if (position % kClustersPerCompressionUnit == 0 && !closeUnit()) return false;
    }
  }
  // A final, incomplete unit is stored raw.
  for (UnitPiece& piece : unit)
    if (!emit(std::move(piece))) return false;
  return true;
}

}  // namespace tarnwick
