// CFATFileProperties, the properties of a node made from a FAT (or exFAT)
// directory entry, and CFATDataRunList, its extent list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/DataRunList.h"
#include "scan/FileProperties.h"

namespace tarnwick {

// Runs of (cluster - 2, length in clusters): position 0 is cluster 2. A
// reader maps a run to sectors through the data start and the cluster size
// that the enclosing file-system node carries.
class CFATDataRunList : public CDataRunList {
 public:
  CFATDataRunList() = default;
  // Takes runs as FatRunCollector gathered them.
  explicit CFATDataRunList(const std::vector<DataRun>& runs);
};

// Gathers the runs of one extent list. A run that begins where the last one
// ends lengthens the last one.
class FatRunCollector {
 public:
  // Runs of length 0 or less are ignored.
  void Add(std::int64_t start, std::int64_t length);
  bool Empty() const { return runs_.empty(); }
  const std::vector<DataRun>& Runs() const { return runs_; }
  // The runs as an extent list; null when there are none.
  std::unique_ptr<CFATDataRunList> Take();

 private:
  std::vector<DataRun> runs_;
};

class CFATFileProperties : public IFileProperties {
 public:
  // Parent cluster of a node that has no parent directory (the file-system node).
  static constexpr std::uint32_t kNoParentCluster = 0xFFFFFFFF;

  CFATFileProperties() = default;
  CFATFileProperties(std::u16string_view name, std::uint16_t attributes, std::uint8_t status = 0);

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

  void SetName(std::u16string_view name) { name_.assign(name); }
  void SetSize(std::int64_t size) { size_ = size; }
  void SetAttributes(std::uint16_t attributes) { attributes_ = attributes; }
  void SetTimes(FileTime creation, FileTime write, FileTime access);
  void SetStatus(std::uint8_t status) { status_ = status; }
  void SetFirstCluster(std::uint32_t cluster) { firstCluster_ = cluster; }
  void SetParentCluster(std::uint32_t cluster) { parentCluster_ = cluster; }
  void SetDataRuns(std::unique_ptr<CFATDataRunList> runs) { dataRuns_ = std::move(runs); }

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
  std::unique_ptr<CFATDataRunList> dataRuns_;
};

}  // namespace tarnwick
