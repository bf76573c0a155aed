// The registry of file types that carving knows: number, category list,
// extension and description, in registry order. Filled at compile time and
// never changed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// The six category lists, in the order the registry is filled.
enum FileTypeList : int {
  kListMultimedia = 1,
  kListGraphics = 2,
  kListDocuments = 3,
  kListArchives = 4,
  kListEmail = 5,
  kListDatabases = 6,
};
inline constexpr int kFileTypeListCount = 6;

struct FileTypeEntry {
  int type;                      // type number, 1..95
  int list;                      // FileTypeList
  std::u16string_view extension; // upper case, without the dot
  int textId;                    // interface text of the description; 0 when fixed
  std::u16string_view description;  // English description
};

// Every entry, in registry order (list 1 first, entries in table order).
std::span<const FileTypeEntry> FileTypeRegistry();

// The entry of a type number; null when the number has none.
const FileTypeEntry* FindFileType(int type);

// The first entry whose extension matches, lists searched in order 1 to 6,
// letters compared without regard to case. "JPEG", "TIFF" and "HTML" name
// the JPG, TIF and HTM types too. Null when no type has the extension.
const FileTypeEntry* FindFileTypeByExtension(std::u16string_view extension);

// The type of a file name: the text after its last "." looked up as above;
// null when the name has no extension or it names no type.
const FileTypeEntry* FindFileTypeOfName(std::u16string_view name);

// Interface text number of a category list's name (173 Graphics ... 178).
int CategoryTextId(int list);

}  // namespace tarnwick
