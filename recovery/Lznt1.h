// LZNT1, the format of NTFS compression units, and the planning of a
// compressed file's extents into units.
//
// A compression unit is 16 clusters of the file. When its data takes fewer
// clusters, the rest of the unit is a sparse run and the stored clusters
// hold LZNT1 chunks: a 2-byte header (low 12 bits = chunk size - 3, top bit
// set when the chunk is compressed) and a body that expands to at most 4096
// bytes. A header of 0 ends the unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/ByteView.h"
#include "scan/DataRunList.h"

namespace tarnwick {

inline constexpr std::size_t kLznt1ChunkSize = 4096;
inline constexpr std::uint16_t kLznt1SizeMask = 0x0FFF;
inline constexpr std::uint16_t kLznt1CompressedFlag = 0x8000;
inline constexpr std::uint64_t kClustersPerCompressionUnit = 16;
// Largest unit handled: 16 clusters of at most 4096 bytes.
inline constexpr std::size_t kMaxCompressionUnitBytes = 65536;

// Expands the body of one compressed chunk into out (at most 4096 bytes are
// used). Answers the bytes produced; a malformed body (a back-reference
// before the start of the chunk, a token cut off) ends the chunk where the
// fault is, keeping what was produced up to it, and sets malformed.
std::size_t Lznt1DecodeChunk(ByteView body, std::span<std::uint8_t> out, bool& malformed);

// Expands a compression unit's stored bytes into out, which the caller sizes
// to the unit (16 clusters) and fills with zeros. Every chunk lands at its
// own 4096-byte place, so a chunk that expands to less (or a malformed one)
// leaves zeros behind it and never moves the data that follows; decoding
// stops at a header of 0, at the end of the input or at the end of out. When
// the first header is 0 the stored bytes are taken as they are. Answers how
// many bytes of out the chunks reached.
std::size_t Lznt1DecompressUnit(ByteView in, std::span<std::uint8_t> out);

// One piece of a compressed file's plan.
enum class UnitPieceKind : int {
  kRaw = 0,         // stored as it is (a sparse raw piece reads as zeros)
  kCompressed = 1,  // the data clusters of one LZNT1 unit
  kZero = 2,        // a unit sparse throughout
};

struct UnitPiece {
  UnitPieceKind kind = UnitPieceKind::kRaw;
  // Clusters of the file the piece stands for (a compressed piece: the whole
  // unit, 16 clusters).
  std::uint64_t clusters = 0;
  // kRaw: one extent (start kSparseRunStart for a sparse piece);
  // kCompressed: the unit's data extents in order; kZero: none.
  std::vector<DataRun> extents;

  friend bool operator==(const UnitPiece&, const UnitPiece&) = default;
};

// Cuts runs (start cluster or kSparseRunStart, length in clusters) into
// pieces that never cross a 16-cluster unit boundary, counting from the
// file's first cluster, and classifies each unit when its last cluster is
// reached: last piece data -> its pieces raw; last piece sparse with data
// before it -> one compressed piece; sparse throughout -> one zero piece.
// The pieces of a final, incomplete unit are raw. Runs of length 0 or less
// are skipped. Planning stops after the unit that reaches clusterLimit
// (the file's clusters; the rest of a run list cannot be part of the file).
// pollCancel is asked once per run; true stops the plan. emit receives the
// pieces in file order; false from it stops the plan.
// Answers false when stopped.
bool PlanCompressionUnits(std::span<const DataRun> runs, std::uint64_t clusterLimit,
                          const std::function<bool()>& pollCancel,
                          const std::function<bool(UnitPiece&&)>& emit);

}  // namespace tarnwick
