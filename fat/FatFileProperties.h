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

class CFATFileProperties : public CFilePropertiesBase {
 public:
  // Parent cluster of a node that has no parent directory (the file-system node).
  static constexpr std::uint32_t kNoParentCluster = 0xFFFFFFFF;

  CFATFileProperties() = default;
  CFATFileProperties(std::u16string_view name, std::uint16_t attributes, std::uint8_t status = 0);

  IDataRunList* GetDataRunList() const override { return dataRuns_.get(); }
  int GetAvailableFields() const override { return kFieldsFileSystemFile; }
  // Stores the mark (one byte) and answers 1.
  int SetMark(int value) override;

  std::uint32_t GetFirstCluster() const { return firstCluster_; }
  std::uint32_t GetParentCluster() const { return parentCluster_; }

  void SetName(std::u16string_view name) { AssignName(name, name.size()); }
  void SetFirstCluster(std::uint32_t cluster) { firstCluster_ = cluster; }
  void SetParentCluster(std::uint32_t cluster) { parentCluster_ = cluster; }
  void SetDataRuns(std::unique_ptr<CFATDataRunList> runs) { dataRuns_ = std::move(runs); }
  // A file whose allocation chain was gone and whose data was put together
  // from pieces found by their content.
  bool PutTogether() const { return putTogether_; }
  void SetPutTogether(bool value) { putTogether_ = value; }
  // The entry itself is marked free (its status may also say deleted
  // because a folder above it is, or is lost).
  bool EntryFree() const { return entryFree_; }
  void SetEntryFree(bool value) { entryFree_ = value; }

 private:
  std::uint32_t firstCluster_ = 0;
  std::uint32_t parentCluster_ = kNoParentCluster;
  std::unique_ptr<CFATDataRunList> dataRuns_;
  bool putTogether_ = false;
  bool entryFree_ = false;
};

}  // namespace tarnwick
