// Shared by the FAT tree tests: building a tree from a volume in memory,
// finding nodes by path, a callback that counts its calls and cancels on
// request, and reading a file's bytes through its extents.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Text.h"
#include "fat/FatFileProperties.h"
#include "fat/FatTreeBuilder.h"
#include "scan/DataRunList.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileNode.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick::test {

inline std::string NameOf(const CFileNode* node) { return ToUtf8(node->properties->GetNameView()); }

// The child of parent named name; null when there is none.
inline CFileNode* Child(const CFileNode* parent, const std::string& name) {
  if (!parent) return nullptr;
  for (CFileNode* c = parent->firstChild; c; c = c->nextSibling)
    if (NameOf(c) == name) return c;
  return nullptr;
}
// The node at "a/b/c" below root; null when a step is missing.
inline CFileNode* Find(const CFileNode* root, const std::string& path) {
  const CFileNode* node = root;
  std::size_t from = 0;
  while (node && from <= path.size()) {
    const std::size_t slash = path.find('/', from);
    node = Child(node, path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return const_cast<CFileNode*>(node);
}
// Names of the children, in list order.
inline std::vector<std::string> ChildNames(const CFileNode* parent) {
  std::vector<std::string> names;
  for (CFileNode* c = parent->firstChild; c; c = c->nextSibling) names.push_back(NameOf(c));
  return names;
}
inline std::vector<DataRun> RunsOf(const CFileNode* node) {
  const IDataRunList* runs = node && node->properties ? node->properties->GetDataRunList() : nullptr;
  return runs ? runs->Runs() : std::vector<DataRun>{};
}
inline std::uint32_t FirstClusterOf(const CFileNode* node) {
  return static_cast<const CFATFileProperties*>(node->properties)->GetFirstCluster();
}

// Counts every call; from call number cancelAt on (counted from 1) every
// call answers -1.
class CountingCallback : public IDIRBuildCallback {
 public:
  explicit CountingCallback(int cancelAt = 0) : cancelAt_(cancelAt) {}
  int BeginStage(std::u16string_view text, std::int64_t) override {
    stages.emplace_back(text);
    return Step();
  }
  int Advance(std::int64_t) override { return Step(); }
  int SetPosition(std::int64_t position) override {
    positions.push_back(position);
    return Step();
  }
  int ResetProgress() override {
    ++resets;
    return Step();
  }
  int PollCancel() override { return Step(); }

  int calls = 0;
  int resets = 0;
  std::vector<std::u16string> stages;
  std::vector<std::int64_t> positions;

 private:
  int Step() {
    ++calls;
    return cancelAt_ > 0 && calls >= cancelAt_ ? kBuildCancelled : 0;
  }
  int cancelAt_;
};

// The tree of the volume at sector 0 of device, as the deleted-file scan
// asks for it (both FAT copies allowed).
inline TreePtr BuildVolumeTree(IStorageDev& device, int fatType, FatTreeOptions options = {},
                               IDIRBuildCallback* callback = nullptr) {
  ScanOptions scanOptions;
  return BuildFatTree(device, MakeFatPartitionInfo(0, fatType, scanOptions), options, callback);
}

// A file's bytes through its extents, cut to its size.
inline std::string ReadThroughRuns(const CFileNode& node, IStorageDev& dev) {
  std::uint64_t first = 0;
  int spc = 0;
  node.GetPartitionLocation(first, spc);
  const auto size = static_cast<std::size_t>(node.properties->GetSize());
  std::string out;
  for (const DataRun& run : RunsOf(&node)) {
    if (out.size() >= size) break;
    std::string piece(static_cast<std::size_t>(run.length) * spc * kSectorSize, '\0');
    if (!dev.ReadSectors(piece.data(), first + static_cast<std::uint64_t>(run.start) * spc,
                         static_cast<std::uint64_t>(run.length) * spc))
      return "<unreadable>";
    out += piece;
  }
  out.resize(std::min(out.size(), size));
  return out;
}

}  // namespace tarnwick::test
