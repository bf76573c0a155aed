#include "results/FullScanPartitionList.h"

#include <cmath>
#include <limits>

#include "core/Text.h"
#include "scan/FileSystemType.h"

namespace tarnwick {

namespace {

// The two evidence bits of a FAT candidate that say which allocation-table
// copies its build may use.
constexpr std::uint32_t kFatUseBits = kFatEvidenceUseFirstFat | kFatEvidenceUseSecondFat;

bool IsFat(const CSearchedPartitionInfo& p) { return p.GetKind() == kCandidateFat; }
bool IsExfat(const CSearchedPartitionInfo& p) { return p.GetKind() == kCandidateExfat; }
bool IsNtfs(const CSearchedPartitionInfo& p) { return p.GetKind() == kCandidateNtfs; }

std::u16string Number(std::int64_t value) { return FromUtf8(std::to_string(value)); }

}  // namespace

int CandidateRankClass(const ScoredCandidate& candidate) {
  if (candidate.selected) return kRankSuggested;
  return candidate.score > 0 ? kRankPossible : kRankOther;
}

const std::array<FullScanPartitionColumnInfo, kFullScanPartitionColumnCount>& FullScanPartitionColumns() {
  static const std::array<FullScanPartitionColumnInfo, kFullScanPartitionColumnCount> columns = {{
      {kPartitionColumnName, 296, u"Partition", kColumnText},
      {kPartitionColumnLabel, 189, u"Label", kColumnText},
      {kPartitionColumnStartLba, 297, u"Start LBA", kColumnText},
      {kPartitionColumnSize, 298, u"Size", kColumnSize},
      {kPartitionColumnSuggested, 299, u"Suggested", kColumnText},
      {kPartitionColumnOptions, 300, u"Options", kColumnText},
      {kPartitionColumnFilesMatch, 301, u"Files Match", kColumnText},
      {kPartitionColumnFoldersMatch, 302, u"Folders Match", kColumnText},
  }};
  return columns;
}

std::vector<FullScanPartitionRow> ListFullScanPartitions(const ScoredCandidateList& candidates, bool suggestedOnly,
                                                         bool autoCheck) {
  std::vector<FullScanPartitionRow> rows;
  std::size_t autoChecked = 0;
  for (std::size_t i = 0; i < candidates.size() && rows.size() < kMaxFullScanPartitionRows; ++i) {
    if (!candidates[i].partition) continue;
    const int rank = CandidateRankClass(candidates[i]);
    if (rank == kRankSuggested && autoChecked < kMaxCheckedPartitions) {
      rows.push_back({i, rank, autoCheck});
      if (autoCheck) ++autoChecked;
    } else if (!suggestedOnly) {
      rows.push_back({i, rank, false});
    }
  }
  return rows;
}

std::u16string_view FullScanFileSystemName(int fileSystemType) {
  switch (fileSystemType) {
    case kFsFat12:
      return u"FAT12";
    case kFsFat16:
      return u"FAT16";
    case kFsFat32:
      return u"FAT32";
    case kFsNtfs:
      return u"NTFS";
    case kFsExFat:
      return u"exFAT";
    case kFsRaw:
      return u"RAW";
    default:
      return u"Unknown";
  }
}

std::int64_t FullScanPartitionStart(const CSearchedPartitionInfo& partition) {
  return IsFat(partition) || IsExfat(partition) ? partition.originalFirstSector : partition.firstSector;
}

int SuggestedPercent(double score) {
  if (!(score > 0)) return 0;
  const double percent = std::round(score * 100.0);
  return percent >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                         : static_cast<int>(percent);
}

std::u16string FullScanPartitionText(const CSearchedPartitionInfo& partition, double score, int rowNumber, int column) {
  switch (column) {
    case kPartitionColumnName: {
      std::u16string text = u"Partition " + Number(rowNumber);
      text += u' ';
      text += FullScanFileSystemName(partition.fileSystemType);
      return text;
    }
    case kPartitionColumnLabel:
      if (IsFat(partition)) return static_cast<const CFATSearchedPartitionInfo&>(partition).volumeLabel;
      if (IsExfat(partition)) return static_cast<const CExfatSearchedPartitionInfo&>(partition).volumeLabel;
      return {};
    case kPartitionColumnStartLba:
      return Number(FullScanPartitionStart(partition));
    case kPartitionColumnSize:
      return Number(partition.sectorCount > std::numeric_limits<std::int64_t>::max() / 512
                        ? std::numeric_limits<std::int64_t>::max()
                        : partition.sectorCount * 512);
    case kPartitionColumnSuggested: {
      std::u16string text = Number(SuggestedPercent(score));
      text += u'%';
      return text;
    }
    case kPartitionColumnOptions: {
      std::u16string text;
      if (IsFat(partition)) {
        const auto& fat = static_cast<const CFATSearchedPartitionInfo&>(partition);
        if (fat.evidence & kFatEvidenceFirstFat) text += u"\tFAT1";
        if (fat.evidence & kFatEvidenceSecondFat) text += u"\tFAT2";
      } else if (IsExfat(partition)) {
        if (static_cast<const CExfatSearchedPartitionInfo&>(partition).evidence & kExfatEvidenceFat) text += u"\tFAT1";
      } else if (IsNtfs(partition)) {
        // The 64-bit location of the volume's $MFT record: all ones while
        // none was seen.
        if (static_cast<const CSearchedNTFSPartitionInfo&>(partition).mftRecordSector != -1) text = u"\t$MFT Only";
      }
      return text;
    }
    case kPartitionColumnFilesMatch:
      return Number(partition.rawFileMatches);
    case kPartitionColumnFoldersMatch:
      return Number(partition.indexMatches);
    default:
      return {};
  }
}

// ---- the model ----

FullScanPartitionListModel::FullScanPartitionListModel(const ScoredCandidateList& candidates, AcceptCheck accept)
    : candidates_(candidates), accept_(std::move(accept)) {
  rows_ = ListFullScanPartitions(candidates_, true, true);
  // An auto-checked partition is registered with the engine; one the
  // engine refuses stays unchecked.
  if (accept_) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!rows_[i].checked) continue;
      rows_[i].checked = accept_(rows_[i].candidate, GetText(static_cast<int>(i), kPartitionColumnName), true);
    }
  }
}

const CSearchedPartitionInfo& FullScanPartitionListModel::Partition(int row) const {
  return *candidates_[rows_[static_cast<std::size_t>(row)].candidate].partition;
}

std::u16string FullScanPartitionListModel::GetText(int row, int column) const {
  const ScoredCandidate& c = candidates_[rows_[static_cast<std::size_t>(row)].candidate];
  return FullScanPartitionText(*c.partition, c.score, row + 1, column);
}

std::int64_t FullScanPartitionListModel::GetNumber(int row, int column) const {
  if (column != kPartitionColumnSize) return 0;
  const std::int64_t sectors = Partition(row).sectorCount;
  if (sectors <= 0) return 0;
  return sectors > std::numeric_limits<std::int64_t>::max() / 512 ? std::numeric_limits<std::int64_t>::max()
                                                                  : sectors * 512;
}

int FullScanPartitionListModel::GetFlags(int row) const {
  const CSearchedPartitionInfo& p = Partition(row);
  if (IsFat(p)) return static_cast<int>(static_cast<const CFATSearchedPartitionInfo&>(p).evidence & kFatUseBits);
  if (IsNtfs(p)) return static_cast<const CSearchedNTFSPartitionInfo&>(p).requireMftStore;
  return -1;
}

void FullScanPartitionListModel::SetFlags(int row, int bits) {
  CSearchedPartitionInfo& p = *candidates_[rows_[static_cast<std::size_t>(row)].candidate].partition;
  if (IsFat(p)) {
    auto& fat = static_cast<CFATSearchedPartitionInfo&>(p);
    fat.evidence = (fat.evidence & ~kFatUseBits) | (static_cast<std::uint32_t>(bits) & kFatUseBits);
  } else if (IsNtfs(p)) {
    static_cast<CSearchedNTFSPartitionInfo&>(p).requireMftStore = bits;
  }
}

int FullScanPartitionListModel::GetCheckState(int row) const {
  return rows_[static_cast<std::size_t>(row)].checked ? kListChecked : kListUnchecked;
}

void FullScanPartitionListModel::ToggleCheck(int row, int newState) {
  FullScanPartitionRow& r = rows_[static_cast<std::size_t>(row)];
  const bool checked = newState == kListChecked;
  if (accept_ && !accept_(r.candidate, GetText(row, kPartitionColumnName), checked)) return;
  r.checked = checked;
}

Rgb FullScanPartitionListModel::GetTextColor(int row) const {
  switch (rows_[static_cast<std::size_t>(row)].rankClass) {
    case kRankSuggested:
      return MakeRgb(0, 160, 0);
    case kRankPossible:
      return MakeRgb(160, 109, 0);
    default:
      return kDefaultTextColor;
  }
}

void FullScanPartitionListModel::SetShowMore(bool showMore) {
  const std::vector<std::size_t> wasChecked = CheckedCandidates();
  showMore_ = showMore;
  rows_ = ListFullScanPartitions(candidates_, !showMore, false);
  for (std::size_t i = 0; i < rows_.size(); ++i)
    for (std::size_t c : wasChecked)
      if (rows_[i].candidate == c) ToggleCheck(static_cast<int>(i), kListChecked);
}

std::vector<std::size_t> FullScanPartitionListModel::CheckedCandidates() const {
  std::vector<std::size_t> checked;
  for (const FullScanPartitionRow& r : rows_)
    if (r.checked) checked.push_back(r.candidate);
  return checked;
}

std::size_t FullScanPartitionListModel::CheckedCount() const { return CheckedCandidates().size(); }

}  // namespace tarnwick
