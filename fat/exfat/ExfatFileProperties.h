// Properties and extent lists of the nodes an exFAT build makes. They carry
// what the FAT builder's properties carry (name, size, attributes, times,
// status, first cluster and parent cluster), and the extents are counted in
// clusters from cluster 2, like FAT's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/DataRunList.h"
#include "scan/FileProperties.h"

namespace tarnwick {

// Runs of clusters counted from cluster 2 (run start 0 is cluster 2);
// sector = first sector of the cluster heap + start * sectors per cluster.
class CExFatDataRunList : public CDataRunList {};

// Gathers runs for a CExFatDataRunList: a run that begins where the last
// one ends lengthens it.
class ClusterRunBuilder {
 public:
  void Add(std::int64_t start, std::int64_t length);
  const std::vector<DataRun>& Runs() const { return runs_; }
  // The runs as a list; the builder is empty afterwards.
  std::unique_ptr<CExFatDataRunList> Take();

 private:
  std::vector<DataRun> runs_;
};

class CExFatFileProperties : public IFileProperties {
 public:
  // Parent cluster of a node without parent (the file-system node).
  static constexpr std::uint32_t kNoParentCluster = 0xFFFFFFFF;
  // Longest name kept, in characters.
  static constexpr std::size_t kMaxNameLength = 255;

  CExFatFileProperties() = default;
  CExFatFileProperties(std::u16string_view name, std::uint16_t attributes, std::uint8_t status = 0);

  int GetNameLength() const override { return static_cast<int>(name_.size()); }
  const char16_t* GetName() const override { return name_.c_str(); }
  std::int64_t GetSize() const override { return size_; }
  std::uint16_t GetAttributes() const override { return attributes_; }
  void GetCreationTime(FileTime& time) const override { time = creationTime_; }
  void GetWriteTime(FileTime& time) const override { time = writeTime_; }
  void GetAccessTime(FileTime& time) const override { time = accessTime_; }
  std::uint8_t GetStatus() const override { return status_; }
  int GetCheckState() const override { return checkState_; }
  void SetCheckState(int state) override { checkState_ = static_cast<std::uint8_t>(state); }
  IDataRunList* GetDataRunList() const override { return dataRuns_.get(); }
  int GetAvailableFields() const override { return kFieldsFileSystemFile; }
  int GetMark() const override { return mark_; }
  // Stores the mark and answers 1.
  int SetMark(int value) override;

  std::uint32_t GetFirstCluster() const { return firstCluster_; }
  std::uint32_t GetParentCluster() const { return parentCluster_; }

  // Keeps the first kMaxNameLength characters.
  void SetName(std::u16string_view name);
  void SetSize(std::int64_t size) { size_ = size; }
  void SetAttributes(std::uint16_t attributes) { attributes_ = attributes; }
  void SetTimes(FileTime creation, FileTime write, FileTime access);
  void SetStatus(std::uint8_t status) { status_ = status; }
  void SetClusters(std::uint32_t first, std::uint32_t parent) {
    firstCluster_ = first;
    parentCluster_ = parent;
  }
  void SetDataRuns(std::unique_ptr<CExFatDataRunList> runs) { dataRuns_ = std::move(runs); }

 private:
  std::u16string name_;
  std::int64_t size_ = 0;
  std::uint16_t attributes_ = 0;
  FileTime creationTime_ = 0;
  FileTime writeTime_ = 0;
  FileTime accessTime_ = 0;
  std::uint8_t status_ = 0;
  std::uint8_t checkState_ = 0;
  std::uint8_t mark_ = 0;
  std::uint32_t firstCluster_ = 0;
  std::uint32_t parentCluster_ = kNoParentCluster;
  std::unique_ptr<CExFatDataRunList> dataRuns_;
};

}  // namespace tarnwick
