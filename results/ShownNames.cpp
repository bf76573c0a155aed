#include "results/ShownNames.h"

#include "core/Texts.h"
#include "raw/FileTypeRegistry.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

namespace tarnwick {

namespace {

constexpr int kFolderTexts[] = {kTextRoot, kTextRawFiles, kTextLostDir, kTextLostFiles};

}  // namespace

bool NamesResultFolder(int textId) {
  if (textId == 0) return false;
  for (const int id : kFolderTexts)
    if (id == textId) return true;
  for (const FileTypeEntry& e : FileTypeRegistry())
    if (e.textId == textId) return true;
  return false;
}

int ResultFolderTextId(std::u16string_view name) {
  if (name.empty()) return 0;
  for (const int id : kFolderTexts)
    if (EnglishText(id) == name) return id;
  for (const FileTypeEntry& e : FileTypeRegistry())
    if (e.textId != 0 && EnglishText(e.textId) == name) return e.textId;
  return 0;
}

std::u16string ShownName(const CFileNode& node) {
  if (node.properties == nullptr) return {};
  const std::u16string_view name = node.properties->GetNameView();
  if (!node.properties->IsDirectory()) return std::u16string(name);
  const int id = ResultFolderTextId(name);
  if (id == 0) return std::u16string(name);
  std::u16string shown = InterfaceText(id);
  return shown.empty() ? std::u16string(name) : shown;
}

}  // namespace tarnwick
