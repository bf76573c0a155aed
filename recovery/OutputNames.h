// Names of what the recovery writer creates in a destination folder: the
// one sanitiser every name passes through, path limits, and the search for
// a free file or folder name ("a.jpg", then "a_000.jpg", "a_001.jpg", ...).
//
// Names on disk are UTF-8. A name read from a scanned disk may hold
// anything; the sanitiser makes it safe and never refuses it:
//   - "/" and NUL become "_", and so do control characters (below 0x20, 0x7F);
//   - a name "." becomes "_", ".." becomes "__", an empty name "_";
//   - an unpaired UTF-16 surrogate becomes U+FFFD;
//   - a name longer than 255 bytes is shortened, keeping its extension and
//     never splitting a UTF-8 sequence.
// Made-up names (numbered names, the raw encrypted stream "<name>.EFS")
// pass through the same function, so their numbers are never cut off.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileOutput.h"

namespace tarnwick {

// Longest name of one path component, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// Longest path, in bytes (PATH_MAX 4096 with its terminating NUL).
inline constexpr std::size_t kMaxPathBytes = 4095;
// Numbered names run from _000 to _999.
inline constexpr int kMaxNumberedName = 999;

// A name that the sanitiser changed, as handed to the user: the CLI prints
// "renamed: OLD -> NEW".
struct RenamedName {
  std::u16string original;  // as the scan found it
  std::string saved;        // the name given on disk (UTF-8), numbering included
  std::string path;         // where it was saved
};

// Where a suffix ("_000") goes: before the extension (files: "a_000.jpg")
// or at the end (folders: "photos.2020_000").
enum class SuffixPlace { kBeforeExtension, kAtEnd };

struct SafeName {
  std::string name;      // UTF-8, 1 to 255 bytes, no "/" and no NUL
  bool changed = false;  // the sanitiser changed the name (the suffix aside)
};

// The sanitiser. suffix is added where place says; the name is shortened so
// that the whole result fits in 255 bytes.
SafeName MakeSafeName(std::u16string_view name, std::string_view suffix = {},
                      SuffixPlace place = SuffixPlace::kBeforeExtension);
SafeName MakeSafeName(std::string_view utf8Name, std::string_view suffix = {},
                      SuffixPlace place = SuffixPlace::kBeforeExtension);

// "_%03d" of n.
std::string NumberSuffix(int n);

// True when the path is not longer than 4095 bytes and none of its
// components is longer than 255 bytes.
bool PathFits(std::string_view path);

// folder + "/" + name (no doubled "/" when folder already ends with one).
std::string JoinPath(std::string_view folder, std::string_view name);

// Picks a free name for a file and creates it there, empty, so that nothing
// else can take it (RecoverFile then writes into that file and no other).
//   1. folder/name; when folder is missing or the path too long, root/name;
//   2. when the name is taken, a numbered name in the same folder ("%s_%03d%s"
//      of stem, number and extension; the extension runs from the last "."),
//      falling back to root as in 1 when the folder is missing or the path
//      too long.
// An existing file is never overwritten. False when no name could be made
// (every numbered name taken, or another error, which is logged as "Error
// code:%d"); error then holds the errno (EEXIST when every name was taken).
// A name changed by the sanitiser is appended to renamed.
bool MakeOutputFileName(std::string& path, std::string_view root, std::string_view folder,
                        std::u16string_view name, std::vector<RenamedName>* renamed = nullptr,
                        int* error = nullptr);

// After creating the folder at path failed with lastError: when the name was
// taken (EEXIST), tries "%s_%03d" of path and 0..999 until a folder can be
// created and puts that name into path. Any other error fails.
bool MakeUniqueDirectory(std::string& path, int lastError);

// Creates the folder name (sanitised) inside parent, numbered when taken.
// The path of the folder made, or empty on failure; a changed name is
// appended to renamed.
std::string CreateOutputFolder(std::string_view parent, std::u16string_view name,
                               std::vector<RenamedName>* renamed);

// Creates a new file named "<base name of path><extension>" beside path,
// numbered ("<base name of path>_%03d<extension>") when taken, never over an
// existing file, and leaves it open in file. Answers the path made in
// created; 0 or the errno.
int CreateSideFile(const std::string& path, std::string_view extension, std::string& created,
                   platform::FileHandle& file);

}  // namespace tarnwick
