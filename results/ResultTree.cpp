#include "results/ResultTree.h"

#include <algorithm>

#include "core/Texts.h"
#include "raw/FileTypeRegistry.h"
#include "scan/FileProperties.h"
#include "scan/ScanOptions.h"

namespace tarnwick {

FileSystemTreePtr MakeResultRoot(IDIRBuildCallback* texts) {
  const std::u16string name = texts ? texts->LoadText(kTextRoot) : std::u16string(EnglishText(kTextRoot));
  return FileSystemTreePtr(new CFileSystemNode(new CMyFileProperties(name, kAttrDirectory)));
}

FileSystemTreePtr WrapUnderRoot(TreePtr scanned, IDIRBuildCallback* texts) {
  if (!scanned) return nullptr;
  FileSystemTreePtr root = MakeResultRoot(texts);
  FileSystemDescriptor descriptor;
  root->GetDescriptor(descriptor);
  descriptor[4] = static_cast<std::uint8_t>(kDescriptorPlainFileList);
  descriptor[5] = descriptor[6] = descriptor[7] = 0;
  root->SetDescriptor(descriptor);
  std::uint64_t firstSector = 0;
  int sectorsPerCluster = 0;
  scanned->GetPartitionLocation(firstSector, sectorsPerCluster);
  root->SetPartitionLocation(firstSector, sectorsPerCluster);
  root->SetFileSystemType(scanned->GetFileSystemType());
  root->AddChild(scanned.release());
  root->RecountSelectionStats();
  return root;
}

void RemoveEmptyFiles(CFileNode* node) {
  if (node == nullptr) return;
  CFileNode* child = node->firstChild;
  while (child != nullptr) {
    CFileNode* next = child->nextSibling;
    const IFileProperties* p = child->properties;
    if (p != nullptr && p->IsDirectory()) {
      RemoveEmptyFiles(child);
    } else if (p != nullptr && p->GetSize() == 0) {
      node->RemoveChild(child);
      FreeTree(child, true);
    }
    child = next;
  }
}

namespace {

bool IsEnabledType(const IFileProperties& file, const std::vector<int>& enabled) {
  const FileTypeEntry* type = FindFileTypeOfName(file.GetNameView());
  return type != nullptr && std::find(enabled.begin(), enabled.end(), type->type) != enabled.end();
}

bool Prune(CFileNode* folder, const std::vector<int>& enabled) {
  CFileNode* child = folder->firstChild;
  while (child != nullptr) {
    CFileNode* next = child->nextSibling;
    const IFileProperties* p = child->properties;
    const bool isFolder = child->firstChild != nullptr || (p != nullptr && p->IsDirectory());
    const bool keep = isFolder ? Prune(child, enabled) : (p != nullptr && IsEnabledType(*p, enabled));
    if (!keep) {
      folder->RemoveChild(child);
      FreeTree(child, true);
    }
    child = next;
  }
  return folder->firstChild != nullptr;
}

}  // namespace

bool PruneToEnabledTypes(CFileNode* folder) {
  if (folder == nullptr) return false;
  return Prune(folder, GetScanOptions().rawFileTypes);
}

}  // namespace tarnwick
