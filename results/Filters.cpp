#include "results/Filters.h"

#include "scan/FileProperties.h"

namespace tarnwick {

bool CFileStateFilter::Accept(const IFileProperties& file) const {
  if ((file.GetAvailableFields() & kFieldStatus) == 0) return false;
  if (mask_ == -1) return true;
  const bool changed = file.GetStatus() != 0;
  return (mask_ & 0x07) != 0 && changed;
}

bool CFileAttributeFilter::Accept(const IFileProperties& file) const {
  if ((file.GetAvailableFields() & kFieldAttributes) == 0) return false;
  if (mask_ == -1) return true;
  constexpr std::uint32_t kBits = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x40 | 0x400 | 0x800;
  return (static_cast<std::uint32_t>(mask_) & kBits & file.GetAttributes()) != 0;
}

namespace {

// Moves what passes from the children of from into to; true when anything
// was kept. Nodes that do not pass are freed with their properties.
bool FilterChildren(CFileNode& from, CFileNode& to, const IFileFilter& filter) {
  bool keptAny = false;
  CFileNode* child = from.firstChild;
  while (child != nullptr) {
    CFileNode* next = child->nextSibling;
    if (child->firstChild != nullptr) {
      auto kept = std::make_unique<CFileNode>(child->properties);
      child->properties = nullptr;
      if (FilterChildren(*child, *kept, filter)) {
        to.AddChild(kept.release());
        keptAny = true;
      } else {
        delete kept->properties;
        kept->properties = nullptr;
      }
    } else if (child->properties != nullptr) {
      const IFileProperties& p = *child->properties;
      if (!p.IsDirectory() && filter.Accept(p)) {
        to.AddChild(new CFileNode(child->properties));
        child->properties = nullptr;
        keptAny = true;
      }
    }
    child = next;
  }
  return keptAny;
}

}  // namespace

FileSystemTreePtr FilterTree(TreePtr root, const IFileFilter& filter) {
  if (!root) return nullptr;
  auto* name = new CMyFileProperties(root->properties ? root->properties->GetNameView() : std::u16string_view(),
                                     kAttrDirectory);
  name->SetAvailableFields(kFieldsFileSystemFile);
  FileSystemTreePtr result(new CFileSystemNode(name));
  FilterChildren(*root, *result, filter);
  std::uint64_t firstSector = 0;
  int sectorsPerCluster = 0;
  root->GetPartitionLocation(firstSector, sectorsPerCluster);
  result->SetPartitionLocation(firstSector, sectorsPerCluster);
  result->SetFileSystemType(root->GetFileSystemType());
  if (root->IsFileSystemNode()) result->SetLabel(static_cast<CFileSystemNode&>(*root).GetLabel());
  return result;  // the old tree goes with root, along with what was not kept
}

}  // namespace tarnwick
