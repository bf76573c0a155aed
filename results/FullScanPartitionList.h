// The list of partitions a full scan found, as its page shows them: at most
// 60 rows, the partitions the engine suggests (the non-overlapping set the
// combined scan selected) checked by themselves, at most 8 of them, and a
// "Show More" switch between the suggested partitions only and every one.
//
// The rows are plain data (FullScanPartitionRow, built by
// ListFullScanPartitions) so that the command line and the desktop list
// share them; FullScanPartitionListModel puts them behind IListModel with
// the check boxes and the switch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/IntelligentSearch.h"
#include "results/ListModel.h"

namespace tarnwick {

// Rows listed at most.
inline constexpr std::size_t kMaxFullScanPartitionRows = 60;
// Suggested partitions checked by themselves at most; also the most the
// page builds at once.
inline constexpr std::size_t kMaxCheckedPartitions = 8;

// Rank classes of a found partition (the text colour of its row).
inline constexpr int kRankOther = 0;      // no evidence left (score 0)
inline constexpr int kRankSuggested = 1;  // selected by the engine
inline constexpr int kRankPossible = 2;   // evidence, but not selected (overlaps a better one)

// Rank class of a scored candidate.
int CandidateRankClass(const ScoredCandidate& candidate);

// Columns of the list.
enum FullScanPartitionColumn : int {
  kPartitionColumnName = 0,          // "Partition %d %s"
  kPartitionColumnLabel = 1,         // FAT kinds only
  kPartitionColumnStartLba = 2,      // the partition's first sector
  kPartitionColumnSize = 3,          // sectors x 512
  kPartitionColumnSuggested = 4,     // "%d%%"
  kPartitionColumnOptions = 5,       // "\tFAT1\tFAT2", "\t$MFT Only"
  kPartitionColumnFilesMatch = 6,    // "%I64d" of the file matches
  kPartitionColumnFoldersMatch = 7,  // "%I64d" of the folder matches
};
inline constexpr int kFullScanPartitionColumnCount = 8;

struct FullScanPartitionColumnInfo {
  int column;
  int titleText;  // number of the interface text
  std::u16string_view title;
  ColumnKind kind;
};
// The eight columns with their titles ("Partition", "Label", "Start LBA",
// "Size", "Suggested", "Options", "Files Match", "Folders Match").
const std::array<FullScanPartitionColumnInfo, kFullScanPartitionColumnCount>& FullScanPartitionColumns();

// One row: which candidate it shows and whether it is checked.
struct FullScanPartitionRow {
  std::size_t candidate = 0;  // index into the scored list
  int rankClass = kRankOther;
  bool checked = false;
};

// Walks candidates in order and stops at 60 rows. A suggested candidate is
// listed (and checked when autoCheck is on) while fewer than 8 have been
// checked that way; any other candidate, and a suggested one past those 8,
// is skipped when suggestedOnly is on, else listed unchecked.
std::vector<FullScanPartitionRow> ListFullScanPartitions(const ScoredCandidateList& candidates, bool suggestedOnly,
                                                         bool autoCheck);

// The texts of a row's cells. row is the 1-based row number of column 0.
std::u16string FullScanPartitionText(const CSearchedPartitionInfo& partition, double score, int rowNumber, int column);
// The first sector shown as "Start LBA": an NTFS candidate's first sector,
// a FAT or exFAT candidate's partition start (where its boot sector is or
// would be).
std::int64_t FullScanPartitionStart(const CSearchedPartitionInfo& partition);
// The file-system names of column 0 ("FAT12", "FAT16", "FAT32", "NTFS",
// "exFAT", "RAW", "Unknown").
std::u16string_view FullScanFileSystemName(int fileSystemType);
// Column 4's value: the score x 100, rounded.
int SuggestedPercent(double score);

// The list behind the full-scan partition page. Candidates are not owned
// and must outlive the model.
class FullScanPartitionListModel : public IListModel {
 public:
  // Asked before a row's check changes, with the candidate's index, its
  // display name (column 0) and the new state; false refuses the change.
  using AcceptCheck = std::function<bool(std::size_t candidate, const std::u16string& name, bool checked)>;

  // Starts as the page does: suggested partitions only, auto-checked (each
  // auto-checked row is offered to accept too).
  explicit FullScanPartitionListModel(const ScoredCandidateList& candidates, AcceptCheck accept = {});

  int GetRowCount() const override { return static_cast<int>(rows_.size()); }
  std::u16string GetText(int row, int column) const override;
  // Column 3: the size in bytes (the largest value when it does not fit).
  std::int64_t GetNumber(int row, int column) const override;
  // FAT: the flag bits 0x80 and 0x200 of the candidate's evidence (which
  // allocation-table copies the build may use); NTFS: requireMftStore.
  int GetFlags(int row) const override;
  void SetFlags(int row, int bits) override;
  int GetCheckState(int row) const override;
  // newState kListChecked or kListUnchecked; recorded only when accepted.
  void ToggleCheck(int row, int newState) override;
  Rgb GetTextColor(int row) const override;

  // The "Show More" toggle: on lists every found partition, off only the
  // suggested ones. The list is rebuilt without auto-check, and every
  // partition that was checked and is still listed is checked again.
  void SetShowMore(bool showMore);
  bool ShowMore() const { return showMore_; }

  const std::vector<FullScanPartitionRow>& Rows() const { return rows_; }
  // Candidate indexes of the checked rows, in list order.
  std::vector<std::size_t> CheckedCandidates() const;
  std::size_t CheckedCount() const;

 private:
  const CSearchedPartitionInfo& Partition(int row) const;

  const ScoredCandidateList& candidates_;
  AcceptCheck accept_;
  std::vector<FullScanPartitionRow> rows_;
  bool showMore_ = false;
};

}  // namespace tarnwick
