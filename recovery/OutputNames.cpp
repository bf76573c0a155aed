/*
 * Turns names into single path components the file system accepts and creates files and folders
 * under them. MakeSafeName cleans and shortens one component; the creating functions join it to a
 * folder, try to create it, and take EEXIST as the sign to go on to numbered names.
 * MakeOutputFileName also falls back to the root when the folder is missing or the path too long.
 * It and CreateOutputFolder report names that had to be altered through renamed.
 */
#include "recovery/OutputNames.h"

#include <cerrno>
#include <cstdio>

#include "core/Text.h"
#include "platform/Log.h"

namespace tarnwick {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A high surrogate directly followed by a low one is a pair and both are skipped: D83D DE00
// passes, while D83D at the end or DE00 on its own does not.
bool HasUnpairedSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i])) {
      if (i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        ++i;
        continue;
      }
      return true;
    }
    if (IsLowSurrogate(text[i])) return true;
  }
  return false;
}

// The first bytes of text, at most maxBytes, without splitting a UTF-8
// sequence.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[n] is the first byte dropped; while it is a continuation byte the cut lies inside a
  // sequence and moves back. Cutting the bytes 61 C3 A9 to 2 finds A9 at index 2, steps back to C3
  // and keeps only 61.
  std::size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Bytes from 0x80 up pass, so multi-byte UTF-8 stays intact. A slash would start another component
// and a NUL would end the path early.
bool IsUnsafeByte(unsigned char c) { return c == '/' || c < 0x20 || c == 0x7F; }

// What the kernel answers for a path that cannot be made because its folder
// is missing or the path is too long: the cases that fall back to the root.
bool IsMissingOrTooLong(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// An overlong path gets the error the kernel would give, so IsMissingOrTooLong treats both alike.
int TryCreateFile(const std::string& path) {
  if (!PathFits(path)) return ENAMETOOLONG;
  return platform::CreateNewFile(path);
}

int TryCreateFolder(const std::string& path) {
  if (!PathFits(path)) return ENAMETOOLONG;
  return platform::CreateFolder(path);
}

// Numbered names "<stem>_NNN<extension>" of name in folder. 0 with the path
// and the name used, EEXIST when every number is taken, or the first other
// error.
int CreateNumberedFile(std::string_view folder, std::u16string_view name, std::string& path, SafeName& used) {
  for (int i = 0; i <= kMaxNumberedName; ++i) {
    // Built from the unnumbered name each time, so suffixes do not pile up and the name is cut to
    // make room for the number.
    SafeName candidate = MakeSafeName(name, NumberSuffix(i));
    std::string p = JoinPath(folder, candidate.name);
    const int error = TryCreateFile(p);
    if (error == 0) {
      path = std::move(p);
      used = std::move(candidate);
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

// MakeUniqueDirectory, also answering whether the numbered name had to be
// shortened.
bool MakeNumberedFolder(std::string& path, int lastError, bool& shortened) {
  shortened = false;
  // Numbering only helps against a taken name; other errors go back to the caller as a plain
  // failure.
  if (lastError != EEXIST) return false;
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string component = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int i = 0; i <= kMaxNumberedName; ++i) {
    // A folder's dot starts no extension, so "a.b" becomes "a.b_000". From CreateOutputFolder the
    // component is already cleaned, so changed can only mean it was cut.
    const SafeName candidate = MakeSafeName(component, NumberSuffix(i), SuffixPlace::kAtEnd);
    std::string p = parent + candidate.name;
    const int error = TryCreateFolder(p);
    if (error == 0) {
      path = std::move(p);
      shortened = candidate.changed;
      return true;
    }
    if (error != EEXIST) return false;
  }
  return false;
}

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SafeName MakeSafeName(std::u16string_view name, std::string_view suffix, SuffixPlace place) {
  SafeName result = MakeSafeName(std::string_view(ToUtf8(name)), suffix, place);
  // A lone surrogate has no valid UTF-8 form, so the result cannot stand for the original name
  // even if no byte was replaced.
  if (HasUnpairedSurrogate(name)) result.changed = true;
  return result;
}

SafeName MakeSafeName(std::string_view utf8Name, std::string_view suffix, SuffixPlace place) {
  SafeName result;
  std::string s(utf8Name);
  for (char& c : s) {
    if (IsUnsafeByte(static_cast<unsigned char>(c))) {
      c = '_';
      result.changed = true;
    }
  }
  // An empty name would leave the path of the folder itself, as "." would, and ".." would lead to
  // its parent.
  if (s.empty() || s == ".") {
    s.assign(1, '_');
    result.changed = true;
  } else if (s == "..") {
    s.assign(2, '_');
    result.changed = true;
  }

  // A suffix longer than a name can be is a caller's mistake; keep it whole
  // and let the name go.
  const std::size_t budget = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 1;
  // The last dot decides: "a.tar.gz" with "_000" becomes "a.tar_000.gz". In ".profile" the stem is
  // empty, which gives "_000.profile".
  const std::size_t dot = s.rfind('.');
  std::string_view stem = s;
  std::string_view extension;
  if (dot != std::string::npos) {
    stem = std::string_view(s).substr(0, dot);
    extension = std::string_view(s).substr(dot);
  }
  // The stem is cut before the extension: with a budget of 10, "holiday.jpeg" keeps its 5-byte
  // extension and becomes "holid.jpeg".
  if (s.size() > budget) {
    result.changed = true;
    if (extension.size() < budget) {
      stem = CutUtf8(stem, budget - extension.size());
    } else {
      // An extension that leaves no room for the stem is not kept.
      stem = CutUtf8(s, budget);
      extension = {};
    }
  }
  if (place == SuffixPlace::kBeforeExtension) {
    result.name.reserve(stem.size() + suffix.size() + extension.size());
    result.name.append(stem).append(suffix).append(extension);
  } else {
    result.name.reserve(stem.size() + extension.size() + suffix.size());
    result.name.append(stem).append(extension).append(suffix);
  }
  return result;
}

std::string NumberSuffix(int n) {
  char text[16];
  // Three digits are the minimum, not the limit: 7 gives "_007" and 1000 gives "_1000".
  std::snprintf(text, sizeof text, "_%03d", n);
  return text;
}

bool PathFits(std::string_view path) {
  if (path.size() > kMaxPathBytes) return false;
  std::size_t start = 0;
  // start may equal the size, which checks the empty component after a trailing slash; the next
  // step goes past the size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end - start > kMaxNameBytes) return false;
    start = end + 1;
  }
  return true;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

bool MakeOutputFileName(std::string& path, std::string_view root, std::string_view folder,
                        std::u16string_view name, std::vector<RenamedName>* renamed, int* error) {
  const SafeName base = MakeSafeName(name);
  SafeName used = base;
  std::string p = JoinPath(folder, base.name);
  int e = TryCreateFile(p);

  // Starts again from the unnumbered name, since the root may still have it free.
  const auto intoRoot = [&] {
    used = base;
    p = JoinPath(root, base.name);
    e = TryCreateFile(p);
    if (e == EEXIST) e = CreateNumberedFile(root, name, p, used);
  };
  if (IsMissingOrTooLong(e)) {
    intoRoot();
  } else if (e == EEXIST) {
    e = CreateNumberedFile(folder, name, p, used);
    // The suffix lengthens the path, so a numbered name can be too long where the plain one was
    // merely taken. When all numbers are taken, the error stays EEXIST and the root is not tried.
    if (IsMissingOrTooLong(e)) intoRoot();
  }

  if (error) *error = e;
  if (e != 0) {
    WriteLog(1, "Error code:%d", e);
    return false;
  }
  path = std::move(p);
  // A number alone is not recorded; changed is set only when the name itself was altered or cut.
  if (used.changed && renamed) renamed->push_back({std::u16string(name), used.name, path});
  return true;
}

bool MakeUniqueDirectory(std::string& path, int lastError) {
  bool shortened = false;
  return MakeNumberedFolder(path, lastError, shortened);
}

std::string CreateOutputFolder(std::string_view parent, std::u16string_view name,
                               std::vector<RenamedName>* renamed) {
  const SafeName safe = MakeSafeName(name);
  std::string path = JoinPath(parent, safe.name);
  bool shortened = false;
  const int error = TryCreateFolder(path);
  if (error != 0 && !MakeNumberedFolder(path, error, shortened)) return {};
  if ((safe.changed || shortened) && renamed)
    renamed->push_back({std::u16string(name), LastComponent(path), path});
  return path;
}

int CreateSideFile(const std::string& path, std::string_view extension, std::string& created,
                   platform::FileHandle& file) {
  const std::size_t slash = path.rfind('/');
  // Keeps the slash, or stays empty for a bare name, so that the side file remains relative;
  // JoinPath would put a slash in front.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  name.append(extension);
  // -1 stands for the plain name, tried before the numbers: "x.jpg" with ".txt" gives "x.jpg.txt",
  // then "x.jpg_000.txt".
  for (int i = -1; i <= kMaxNumberedName; ++i) {
    const SafeName candidate = i < 0 ? MakeSafeName(std::string_view(name))
                                     : MakeSafeName(std::string_view(name), NumberSuffix(i));
    std::string p = folder + candidate.name;
    const int error = PathFits(p) ? file.CreateNew(p) : ENAMETOOLONG;
    if (error == 0) {
      created = std::move(p);
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

}  // namespace tarnwick
