// Data runs: the compressed list of extents of a non-resident attribute, its
// validation and decoding, the run list they decode into, and the collection
// of a record's $DATA runs. Bytes only; nothing here reads a device.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ByteView.h"

namespace tarnwick {

struct NtfsRun {
  std::int64_t lcn = 0;     // first logical cluster; -1 for a sparse run
  std::int64_t vcn = 0;     // first virtual cluster of the run
  std::int64_t length = 0;  // clusters

  friend bool operator==(const NtfsRun&, const NtfsRun&) = default;
};

class NtfsRunList {
 public:
  void Add(const NtfsRun& run) { runs_.push_back(run); }
  void Append(const NtfsRunList& other) { runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end()); }
  void Clear() { runs_.clear(); }
  bool Empty() const { return runs_.empty(); }
  std::size_t Size() const { return runs_.size(); }
  const std::vector<NtfsRun>& Runs() const { return runs_; }

  // lcn + (v - vcn) of the run containing v; -1 when no run holds v or the
  // run is sparse.
  std::int64_t VcnToLcn(std::int64_t vcn) const;
  // The inverse; -1 when no run holds l.
  std::int64_t LcnToVcn(std::int64_t lcn) const;
  // Sum of the lengths (sparse runs included); saturates at INT64_MAX.
  std::int64_t TotalClusters() const;
  // Stable sort, ascending by vcn.
  void SortByVcn();

  friend bool operator==(const NtfsRunList&, const NtfsRunList&) = default;

 private:
  std::vector<NtfsRun> runs_;
};

// Run fields are at most this many bytes each.
inline constexpr unsigned kMaxRunFieldBytes = 4;

// True when runs holds a run sequence ended by a zero byte: every header has
// a length field of 1 to 4 bytes and an offset field of at most 4 bytes, and
// header plus fields always stay before the end of the view.
bool ValidateDataRuns(ByteView runs);

// Decodes a validated sequence, appending to out. Offsets are relative to
// the previous run's lcn; an offset field of size 0 makes a sparse run that
// leaves the running lcn as it was. The first run starts at firstVcn. False
// (out unchanged) when the sequence does not validate or a run would start
// before cluster 0 or past the 64-bit range.
bool DecodeDataRuns(ByteView runs, std::int64_t firstVcn, NtfsRunList& out);

// What CollectDataRuns found.
struct CollectedDataRuns {
  bool any = false;                        // at least one extent was decoded
  std::optional<std::int64_t> dataSize;    // data size of the extent at VCN 0
};

// Adds the runs of the unnamed non-resident $DATA attributes of one record
// (fix-ups applied) to runs, in attribute order: the walk stops at a
// resident $DATA or one that does not decode, skips named ones, and with
// checkLengths stops at an uncompressed extent whose runs do not cover
// exactly last VCN - first VCN + 1 clusters.
CollectedDataRuns CollectDataRuns(ByteView record, NtfsRunList& runs, bool checkLengths);

// Owns a run list filled from one non-resident attribute's runs.
class CNTFSFileRecordAttribute {
 public:
  CNTFSFileRecordAttribute() = default;
  CNTFSFileRecordAttribute(const CNTFSFileRecordAttribute&) = default;
  CNTFSFileRecordAttribute& operator=(const CNTFSFileRecordAttribute&) = default;
  virtual ~CNTFSFileRecordAttribute() = default;
};

class CNTFSFileRecordDataRunsAttribute : public CNTFSFileRecordAttribute {
 public:
  // Validates, then decodes the runs of attr (shifted by its first VCN).
  // False for a resident attribute or runs that do not validate.
  bool Load(ByteView attr);
  const NtfsRunList& GetRuns() const { return runs_; }

 private:
  NtfsRunList runs_;
};

// $FILE_NAME attributes are parsed in place (ParseFileName); the wrapper
// keeps nothing of its own.
class CNTFSFileRecordFileNameAttribute : public CNTFSFileRecordAttribute {};

}  // namespace tarnwick
