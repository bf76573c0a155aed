// The names of the folders the scanners make up ("Root", "Raw Files",
// "LOST DIR", "LostFiles", the carved types' folders) are written into the
// destination as the engine names them, in English; the views show them in
// the interface language.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

class CFileNode;

// True for the texts that name result folders: the engine's builders must
// get them in English, whatever the interface language.
bool NamesResultFolder(int textId);

// The number of the text a made-up folder is named by; 0 for any other
// name.
int ResultFolderTextId(std::u16string_view name);

// The name a view shows for the node: a made-up folder's name in the
// interface language, any other name as it is.
std::u16string ShownName(const CFileNode& node);

}  // namespace tarnwick
