/*
 * Links the result tree, moves check states through it and keeps the selection totals in step. A
 * change enters through ApplyCheckState, which walks the subtree, sums its files as they were
 * before, sets the new state, then climbs the parents to recompute their states and adjust the
 * totals of file-system nodes by those sums. The totals are thus carried forward by differences:
 * RecountSelectionStats has to set them up first, and again after files are added or removed,
 * since linking a node does not touch them. Walks down the tree use a queue or stack of their own,
 * so depth costs no call stack.
 */
#include "scan/FileNode.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "scan/FileProperties.h"

namespace tarnwick {

namespace {

// A node without properties counts as not selected, which keeps its parent from becoming fully
// selected.
int CheckStateOf(const CFileNode* node) {
  return node->properties ? node->properties->GetCheckState() : kCheckNone;
}

// Byte sums of a subtree stop at the largest int64: a damaged record may give
// a file any 63-bit size, and a few of those would overflow the sum.
std::int64_t AddSizes(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Two numbers can overflow only when they have the same sign, so the sign of b tells which limit
  // was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// Adds one node to the subtree sums (directories and bare nodes count nothing).
void CountNode(const CFileNode* node, SelectionStats& s) {
  const IFileProperties* p = node->properties;
  if (!p || p->IsDirectory()) return;
  const bool selected = p->GetCheckState() == kCheckSelected;
  // An unknown size (negative) counts as nothing.
  const std::int64_t size = p->GetSize() > 0 ? p->GetSize() : 0;
  const std::uint16_t attributes = p->GetAttributes();
  ++s.files;
  s.totalSize = AddSizes(s.totalSize, size);
  if (selected) {
    ++s.selectedFiles;
    s.selectedSize = AddSizes(s.selectedSize, size);
  }
  if (attributes & kAttrCompressed) {
    ++s.compressedFiles;
    if (selected) ++s.selectedCompressed;
  }
  if (attributes & kAttrEncrypted) {
    ++s.encryptedFiles;
    if (selected) ++s.selectedEncrypted;
  }
}

// Root must not be null. The children are read after visit returns, so visit must not free the
// node.
template <typename Node, typename Visit>
void WalkBreadthFirst(Node* root, Visit visit) {
  std::deque<Node*> queue{root};
  while (!queue.empty()) {
    Node* node = queue.front();
    queue.pop_front();
    visit(node);
    for (CFileNode* c = node->firstChild; c; c = c->nextSibling) queue.push_back(c);
  }
}

}  // namespace

// ---- CFileNode ----

CFileNode::~CFileNode() {
  parent = nullptr;
  firstChild = nullptr;
  nextSibling = nullptr;
  properties = nullptr;
  recordInfo = nullptr;
  lastAdded = nullptr;
}

bool CFileNode::GetPartitionLocation(std::uint64_t& firstSector, int& sectorsPerCluster) const {
  // Starts at the parent, as a file-system node overrides this method and answers for itself.
  for (const CFileNode* a = parent; a; a = a->parent)
    if (a->IsFileSystemNode()) return a->GetPartitionLocation(firstSector, sectorsPerCluster);
  firstSector = 0;
  sectorsPerCluster = 0;
  return false;
}

int CFileNode::GetFileSystemType() const {
  for (const CFileNode* a = parent; a; a = a->parent)
    if (a->IsFileSystemNode()) return a->GetFileSystemType();
  return kFsUnknown;
}

// Adding a node that is already a child here moves it to the front, because it is unlinked first.
void CFileNode::AddChild(CFileNode* child) {
  if (!child || child == this) return;
  if (child->parent) child->parent->RemoveChild(child);
  child->parent = this;
  child->nextSibling = firstChild;
  firstChild = child;
  lastAdded = child;
}

bool CFileNode::RemoveChild(CFileNode* child) {
  if (!child) return false;
  CFileNode* previous = nullptr;
  for (CFileNode* c = firstChild; c; previous = c, c = c->nextSibling) {
    if (c != child) continue;
    if (previous)
      previous->nextSibling = c->nextSibling;
    else
      firstChild = c->nextSibling;
    // lastAdded must not keep pointing to an unlinked node; it falls back to the sibling before
    // it, or to null when child was first.
    if (lastAdded == child) lastAdded = previous;
    child->parent = nullptr;
    child->nextSibling = nullptr;
    return true;
  }
  return false;
}

// ---- CFileSystemNode ----

CFileSystemNode::~CFileSystemNode() {
  stats_ = {};
  descriptor_.fill(0);
  firstSector_ = 0;
  sectorsPerCluster_ = 0;
  fileSystemType_ = kFsUnknown;
  label_.clear();
}

bool CFileSystemNode::GetPartitionLocation(std::uint64_t& firstSector, int& sectorsPerCluster) const {
  firstSector = firstSector_;
  sectorsPerCluster = sectorsPerCluster_;
  // Succeeds even if no location was set, so a caller has to check sectorsPerCluster for 0 itself.
  return true;
}

void CFileSystemNode::SetPartitionLocation(std::uint64_t firstSector, int sectorsPerCluster) {
  firstSector_ = firstSector;
  sectorsPerCluster_ = sectorsPerCluster;
}

bool CFileSystemNode::ApplyCheckState(CFileNode* node, bool onlyThisNode, int state) {
  // The qualifier picks the free function; without it the name would find this method again and
  // recurse without end.
  return tarnwick::ApplyCheckState(node, onlyThisNode, state);
}

int CFileSystemNode::SetMarkOnProperties(CFileNode* node, int value) {
  if (!node || !node->properties) return 0;
  return node->properties->SetMark(value);
}

void CFileSystemNode::RecountSelectionStats() { stats_ = CountSelectionStats(this); }

void CFileSystemNode::SetLabel(std::u16string_view text) {
  label_.assign(text.substr(0, CutLength(text, kMaxLabelLength)));
}

// The sums in s are those from before the change. For a subtree of 5 files with 2 selected,
// selecting adds 3 and deselecting takes away 2.
void CFileSystemNode::AdjustStats(const SelectionStats& s, bool add) {
  if (add) {
    stats_.selectedFiles += s.files - s.selectedFiles;
    stats_.selectedSize = AddSizes(stats_.selectedSize, s.totalSize - s.selectedSize);
    stats_.selectedCompressed += s.compressedFiles - s.selectedCompressed;
    stats_.selectedEncrypted += s.encryptedFiles - s.selectedEncrypted;
  } else {
    stats_.selectedFiles -= s.selectedFiles;
    // Sums are capped at the largest int64, so taking parts away from a capped total can go below
    // 0 and is stopped there.
    stats_.selectedSize = std::max<std::int64_t>(stats_.selectedSize - s.selectedSize, 0);
    stats_.selectedCompressed -= s.selectedCompressed;
    stats_.selectedEncrypted -= s.selectedEncrypted;
  }
}

// ---- tree algorithms ----

void FreeTree(CFileNode* root, bool withProperties) {
  if (!root) return;
  // Unlinked first, or the parent would keep a pointer to a freed node.
  if (root->parent) root->parent->RemoveChild(root);
  // Visiting a node before its children, with the children pushed in list
  // order, and reversing gives the post-order (children before parent).
  std::vector<CFileNode*> order;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    order.push_back(node);
    for (CFileNode* c = node->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    CFileNode* node = *it;
    if (withProperties) delete node->properties;
    delete node;
  }
}

SelectionStats CountSelectionStats(const CFileNode* root) {
  SelectionStats s;
  if (!root) return s;
  WalkBreadthFirst(root, [&s](const CFileNode* node) { CountNode(node, s); });
  return s;
}

void UpdateStateFromChildren(CFileNode* directory) {
  if (!directory || !directory->properties || !directory->firstChild) return;
  int n = 0;
  int selected = 0;
  int partly = 0;
  for (const CFileNode* c = directory->firstChild; c; c = c->nextSibling) {
    ++n;
    const int state = CheckStateOf(c);
    if (state == kCheckSelected) ++selected;
    if (state == kCheckPartly) ++partly;
  }
  // One partly selected child is enough to keep the folder partly selected: states 2, 2 and 1 give
  // selected 2 against n 3.
  int state = kCheckPartly;
  if (selected == 0 && partly == 0)
    state = kCheckNone;
  else if (selected == n)
    state = kCheckSelected;
  directory->properties->SetCheckState(state);
}

void RecomputeDirectoryStates(CFileNode* root) {
  if (!root) return;
  std::vector<CFileNode*> order;
  WalkBreadthFirst(root, [&order](CFileNode* node) { order.push_back(node); });
  // Reverse breadth-first order reaches every child before its parent.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    CFileNode* node = *it;
    if (node->properties && node->properties->IsDirectory()) UpdateStateFromChildren(node);
  }
}

bool ApplyCheckState(CFileNode* node, bool onlyThisNode, int state) {
  if (!node) return false;
  int newState = CheckStateOf(node) == kCheckSelected ? kCheckNone : kCheckSelected;
  if (state != kCheckToggle) newState = state;
  // The statistics move by what the change does: only a change to
  // "selected" adds; anything else takes away what was selected.
  const bool add = newState == kCheckSelected;

  if (onlyThisNode) {
    // Neither the parents' states nor the statistics follow here; a caller that changes nodes
    // singly can finish with RecomputeDirectoryStates and RecountSelectionStats.
    if (node->properties) node->properties->SetCheckState(newState);
    return true;
  }

  SelectionStats s;
  std::vector<CFileSystemNode*> innerFileSystems;
  WalkBreadthFirst(node, [&](CFileNode* visited) {
    // Counted before the state is set, because AdjustStats needs to know what was selected until
    // now.
    CountNode(visited, s);
    if (visited->properties) visited->properties->SetCheckState(newState);
    if (visited != node && visited->IsFileSystemNode())
      innerFileSystems.push_back(static_cast<CFileSystemNode*>(visited));
  });

  // File systems nested inside the subtree are recounted as a whole, since
  // the sums s cover more than their part of the change.
  for (CFileSystemNode* fs : innerFileSystems) fs->RecountSelectionStats();
  if (node->IsFileSystemNode()) static_cast<CFileSystemNode*>(node)->AdjustStats(s, add);
  // Goes from the nearest parent up, so each state is computed from children that are already up
  // to date.
  for (CFileNode* a = node->parent; a; a = a->parent) {
    UpdateStateFromChildren(a);
    if (a->IsFileSystemNode()) static_cast<CFileSystemNode*>(a)->AdjustStats(s, add);
  }
  return true;
}

}  // namespace tarnwick
