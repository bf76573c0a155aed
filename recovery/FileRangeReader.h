// Reads parts of one found file straight from the scanned device through
// its extents, for readers that seek (the thumbnails of camera raws and
// videos need a raw's preview, or a video's index and first frame, not the
// whole file). Every device read first asks the callback whether to stop,
// and the bytes taken from the device over the reader's life are bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scan/DataRunList.h"

namespace tarnwick {

class CFileNode;
class IStorageDev;
class IFileRecoverCallback;

class FileRangeReader {
 public:
  // budget: the most bytes the reader takes from the device. The callback
  // (may be null) is polled before every device read.
  FileRangeReader(IStorageDev& device, const CFileNode& node, IFileRecoverCallback* callback, std::uint64_t budget);

  // False for folders, files outside a file system, unknown sizes.
  bool IsOpen() const { return open_; }
  // What the file holds: its size, or less when its extents hold less.
  std::uint64_t Size() const { return size_; }
  // Reads up to length bytes at offset (fewer at the end of the file); the
  // count read, or -1 when the device fails, the callback asks to stop or
  // the budget is spent.
  std::int64_t Read(std::uint64_t offset, void* out, std::size_t length);
  std::uint64_t BytesTaken() const { return taken_; }
  bool Stopped() const { return stopped_; }

 private:
  struct Piece {
    std::uint64_t fileOffset = 0;
    std::uint64_t bytes = 0;
    std::int64_t firstSector = -1;  // -1: sparse, reads as zeros
  };
  bool LoadBlock(std::uint64_t block);
  bool ReadFromPieces(std::uint64_t offset, std::uint8_t* out, std::size_t length);

  IStorageDev& device_;
  IFileRecoverCallback* callback_;
  std::uint64_t budget_;
  std::uint64_t taken_ = 0;
  bool open_ = false;
  bool stopped_ = false;
  std::uint64_t size_ = 0;
  std::vector<Piece> pieces_;
  // Files whose data is not a plain extent list (held in the file record,
  // compressed) are read whole when they fit the budget.
  bool whole_ = false;
  std::vector<std::uint8_t> wholeBytes_;
  // A few recently read blocks: readers go back and forth over headers.
  struct Block {
    std::uint64_t index = UINT64_MAX;
    std::uint64_t lastUse = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Block> blocks_;
  std::uint64_t clock_ = 0;
};

}  // namespace tarnwick
