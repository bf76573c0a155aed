// Extent lists: where a found file's bytes lie on the scanned device. The
// unit of a run depends on the list's kind:
//   non-resident NTFS   start = cluster in the partition (-1 sparse), length = clusters
//   resident NTFS       start = absolute sector of the file record, length 1;
//                       GetResidentOffset = byte offset of the value in that record
//   FAT                 start = cluster counted from cluster 2, length = clusters
//   RAW                 start = absolute sector, length = sectors
// Clusters become sectors through the enclosing file system's location:
// sector = firstSector + cluster * sectorsPerCluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

struct DataRun {
  std::int64_t start = 0;
  std::int64_t length = 0;

  friend bool operator==(const DataRun&, const DataRun&) = default;
};

// Start of a sparse NTFS run (no clusters on disk; the length still counts).
inline constexpr std::int64_t kSparseRunStart = -1;

// The list stores its runs in the order they were added and has one built-in
// cursor. Pointers returned by First/Next stay valid until the next AddRun.
class IDataRunList {
 public:
  IDataRunList() = default;
  IDataRunList(const IDataRunList&) = default;
  IDataRunList& operator=(const IDataRunList&) = default;
  virtual ~IDataRunList() = default;

  virtual bool IsResident() const = 0;
  // Byte offset of a resident value within its file record; 0 otherwise.
  virtual int GetResidentOffset() const = 0;

  void AddRun(std::int64_t start, std::int64_t length) { runs_.push_back({start, length}); }

  // Cursor: First rewinds and returns the first run (null when empty); Next
  // advances and returns the run there (null past the end); IsDone is true
  // once the cursor is past the last run.
  const DataRun* First() {
    cursor_ = 0;
    return Current();
  }
  const DataRun* Next() {
    if (cursor_ < runs_.size()) ++cursor_;
    return Current();
  }
  bool IsDone() const { return cursor_ >= runs_.size(); }

  // Read-only view for walks that must not disturb the cursor.
  const std::vector<DataRun>& Runs() const { return runs_; }
  std::size_t GetRunCount() const { return runs_.size(); }

 private:
  const DataRun* Current() const { return cursor_ < runs_.size() ? &runs_[cursor_] : nullptr; }

  std::vector<DataRun> runs_;
  std::size_t cursor_ = 0;
};

// Plain non-resident list: the base of the FAT and RAW lists and of any list
// whose runs are all the information there is.
class CDataRunList : public IDataRunList {
 public:
  bool IsResident() const override { return false; }
  int GetResidentOffset() const override { return 0; }
};

// NTFS $DATA stored in clusters: runs of logical cluster numbers, sparse runs
// start at kSparseRunStart.
class CNoneResidentNTFSDataRunList : public CDataRunList {};

// NTFS $DATA stored inside its file record: one run {record sector, 1} and
// the byte offset of the value within that record.
class CResidentNTFSDataRunList : public IDataRunList {
 public:
  CResidentNTFSDataRunList(std::int64_t recordSector, int valueOffset) : valueOffset_(valueOffset) {
    AddRun(recordSector, 1);
  }
  bool IsResident() const override { return true; }
  int GetResidentOffset() const override { return valueOffset_; }

 private:
  int valueOffset_;
};

}  // namespace tarnwick
