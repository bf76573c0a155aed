// Files found by signature carving: one CRawFileInfo per hit, kept in one set
// ordered by start sector. The full scan makes the set, hands it to every
// controller through a CRawFileSetIterator (the RAW controller fills it, the
// file-system controllers look files up in it), and owns it afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "scan/Iterator.h"

namespace tarnwick {

class IRawFileAnalyser;

// analyserType of a record no analyser has accepted yet.
inline constexpr std::uint16_t kNoAnalyserType = 0xFFFF;

class CRawFileInfo {
 public:
  // Absolute sector of the scanned device where the file begins.
  std::uint64_t startSector = 0;
  // Bytes; 0 while not known.
  std::uint64_t size = 0;
  // Type number of the file-type registry, set by the analyser.
  int type = 0;
  // The accepting analyser's own type number.
  std::uint16_t analyserType = kNoAnalyserType;
  // The analyser that accepted the first sector; it belongs to the
  // process-wide analyser list and outlives the record.
  IRawFileAnalyser* analyser = nullptr;
  // When a carved photo was taken (its Exif date and time, as stored); 0
  // when not known or not a photo.
  std::uint64_t taken = 0;
  // A file put back together from several places of the device: its pieces
  // in file order (absolute sector, sectors), covering at least size bytes.
  // Empty: one piece from startSector over size.
  struct Piece {
    std::uint64_t startSector = 0;
    std::uint64_t sectors = 0;
  };
  std::vector<Piece> pieces;
};

// Orders records by start sector; also compares a record with a bare sector
// number, so the set can be searched by sector.
struct RawFileOrder {
  using is_transparent = void;
  bool operator()(const std::unique_ptr<CRawFileInfo>& a, const std::unique_ptr<CRawFileInfo>& b) const {
    return a->startSector < b->startSector;
  }
  bool operator()(const std::unique_ptr<CRawFileInfo>& a, std::uint64_t sector) const {
    return a->startSector < sector;
  }
  bool operator()(std::uint64_t sector, const std::unique_ptr<CRawFileInfo>& b) const {
    return sector < b->startSector;
  }
};

// One record per start sector, in ascending order; the set owns them.
using RawFileSet = std::set<std::unique_ptr<CRawFileInfo>, RawFileOrder>;

// Walks a RawFileSet in start-sector order and gives the RAW controller the
// set to fill. Neither owns the set.
class CRawFileSetIterator : public SetIterator<CRawFileInfo*, RawFileSet> {
 public:
  explicit CRawFileSetIterator(RawFileSet* set) : SetIterator<CRawFileInfo*, RawFileSet>(set), set_(set) {}
  RawFileSet* GetSet() const { return set_; }

 private:
  RawFileSet* set_;
};

// The set behind an iterator made as a CRawFileSetIterator; null for any
// other iterator (and for null).
inline RawFileSet* RawFileSetOf(RawFileIterator* iterator) {
  auto* setIterator = dynamic_cast<CRawFileSetIterator*>(iterator);
  return setIterator ? setIterator->GetSet() : nullptr;
}

// The record that starts at sector; null when there is none.
inline const CRawFileInfo* FindRawFile(const RawFileSet& set, std::uint64_t sector) {
  const auto it = set.find(sector);
  return it == set.end() ? nullptr : it->get();
}

}  // namespace tarnwick
