// The result tree. CFileNode is one file or folder; CFileSystemNode is the
// root of one scanned file system and keeps the selection statistics of its
// subtree. Children form a singly linked list, newest first.
//
// Ownership: a tree owns its nodes, and when freed with withProperties the
// nodes own their properties. Nodes never free their children themselves;
// a whole tree is released with FreeTree, or held in a TreePtr that does so.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "scan/FileSystemType.h"

namespace tarnwick {

class IFileProperties;
class CCommonFileRecordInfo;  // per-record info of an NTFS build

// Counted over the non-directory nodes of a subtree. "Selected" means check
// state 2.
struct SelectionStats {
  std::int32_t files = 0;
  std::int32_t selectedFiles = 0;
  std::int64_t totalSize = 0;
  std::int64_t selectedSize = 0;
  std::int32_t compressedFiles = 0;
  std::int32_t selectedCompressed = 0;
  std::int32_t encryptedFiles = 0;
  std::int32_t selectedEncrypted = 0;

  friend bool operator==(const SelectionStats&, const SelectionStats&) = default;
};

class CFileNode {
 public:
  explicit CFileNode(IFileProperties* props = nullptr) : properties(props) {}
  CFileNode(const CFileNode&) = delete;
  CFileNode& operator=(const CFileNode&) = delete;
  // Clears the links only; frees neither children nor properties.
  virtual ~CFileNode();

  virtual bool IsFileSystemNode() const { return false; }
  // Location of the enclosing file system (first sector on the device,
  // sectors per cluster), from the nearest file-system ancestor. False with
  // both outputs 0 when there is none.
  virtual bool GetPartitionLocation(std::uint64_t& firstSector, int& sectorsPerCluster) const;
  // Type code of the nearest file-system node, this one included; kFsUnknown
  // outside any file system.
  virtual int GetFileSystemType() const;

  // Prepends child (so children are listed newest first). A child that is
  // still linked under another parent is unlinked from it first.
  void AddChild(CFileNode* child);
  // Unlinks child; false when it is not a child of this node.
  bool RemoveChild(CFileNode* child);

  CFileNode* parent = nullptr;
  CFileNode* firstChild = nullptr;
  CFileNode* nextSibling = nullptr;
  IFileProperties* properties = nullptr;
  // Meaningful only while an NTFS build runs.
  CCommonFileRecordInfo* recordInfo = nullptr;
  // The child most recently linked by AddChild.
  CFileNode* lastAdded = nullptr;
};

// Size of the descriptor block a file-system node carries.
inline constexpr std::size_t kDescriptorSize = 264;
using FileSystemDescriptor = std::array<std::uint8_t, kDescriptorSize>;
// Value this system writes into the descriptor's second 32-bit word for a
// node that wraps a plain file list.
inline constexpr std::uint32_t kDescriptorPlainFileList = 2;

class CFileSystemNode : public CFileNode {
 public:
  // Longest label kept, in characters.
  static constexpr std::size_t kMaxLabelLength = 40;

  explicit CFileSystemNode(IFileProperties* props = nullptr) : CFileNode(props) {}
  ~CFileSystemNode() override;

  bool IsFileSystemNode() const override { return true; }
  bool GetPartitionLocation(std::uint64_t& firstSector, int& sectorsPerCluster) const override;
  int GetFileSystemType() const override { return fileSystemType_; }
  virtual void SetPartitionLocation(std::uint64_t firstSector, int sectorsPerCluster);
  virtual void SetFileSystemType(int code) { fileSystemType_ = code; }
  virtual void GetDescriptor(FileSystemDescriptor& out) const { out = descriptor_; }
  virtual void SetDescriptor(const FileSystemDescriptor& in) { descriptor_ = in; }
  // Selects or deselects node (see the free ApplyCheckState).
  virtual bool ApplyCheckState(CFileNode* node, bool onlyThisNode, int state);
  // The previous mark as the properties answer it; 0 without node or properties.
  virtual int SetMarkOnProperties(CFileNode* node, int value);
  virtual bool GetSelectionStats(SelectionStats& out) const {
    out = stats_;
    return true;
  }
  // Recounts the statistics over the whole subtree.
  virtual void RecountSelectionStats();

  // Keeps the first 40 characters; an empty text or null clears the label.
  void SetLabel(std::u16string_view text);
  void SetLabel(const char16_t* text) { SetLabel(text ? std::u16string_view(text) : std::u16string_view()); }
  const std::u16string& GetLabel() const { return label_; }
  int GetLabelLength() const { return static_cast<int>(label_.size()); }

 private:
  friend bool ApplyCheckState(CFileNode* node, bool onlyThisNode, int state);
  // Moves the selected counts by the subtree sums s of a change: "add"
  // selects what in s was not selected yet, otherwise what was selected is
  // taken away.
  void AdjustStats(const SelectionStats& s, bool add);

  SelectionStats stats_;
  FileSystemDescriptor descriptor_{};
  std::uint64_t firstSector_ = 0;
  int sectorsPerCluster_ = 0;
  int fileSystemType_ = kFsUnknown;
  std::u16string label_;
};

// Releases the subtree of root, children before their parent, deleting each
// node's properties first when withProperties is true. A root still linked
// under a parent is unlinked first. Null does nothing.
void FreeTree(CFileNode* root, bool withProperties);

// Holds a whole tree: deleting it frees every node with its properties.
struct TreeDeleter {
  void operator()(CFileNode* root) const { FreeTree(root, true); }
};
using TreePtr = std::unique_ptr<CFileNode, TreeDeleter>;
using FileSystemTreePtr = std::unique_ptr<CFileSystemNode, TreeDeleter>;

// Selection of files for recovery. state is 0, 2 (set) or kCheckToggle
// (selected becomes 0, anything else 2). With onlyThisNode only node's own
// properties change. Otherwise the whole subtree takes the new state, the
// ancestors' states are recomputed from their children, and the statistics
// of every file-system node on the path from node to the root, and of every
// file-system node inside the subtree, follow the change. False for a null
// node.
bool ApplyCheckState(CFileNode* node, bool onlyThisNode, int state);

// Selection statistics of root's subtree (root included), counted afresh.
SelectionStats CountSelectionStats(const CFileNode* root);

// State of a directory from its children: 0 when none is selected or partly
// selected, 2 when all are selected, otherwise 1. A directory without
// children (or without properties) keeps its state.
void UpdateStateFromChildren(CFileNode* directory);
// The same for every directory of root's subtree, bottom-up.
void RecomputeDirectoryStates(CFileNode* root);

}  // namespace tarnwick
