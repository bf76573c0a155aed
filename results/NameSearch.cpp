#include "results/NameSearch.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <exception>
#include <locale>
#include <utility>

#include "platform/Log.h"
#include "results/Filters.h"
#include "scan/FileNode.h"

namespace tarnwick {

// Expressions are compiled and matched as wide (UTF-32 on Linux) text: a
// UTF-16 surrogate pair becomes one character, so that `?` stands for one
// character whatever plane it comes from.
//
// Case-insensitive expressions are compiled and matched in lower case
// (the expression and each name folded through the same locale) rather
// than with the engine's case-insensitive flag, which folds character by
// character during the match and costs most of the time of a search.
struct CompiledExpression {
  boost::wregex regex;
  bool foldCase = false;
};

namespace {

// Case-insensitive matching follows the Unicode case mapping of a UTF-8
// locale (so "Ä" matches "ä"); without one, only ASCII letters fold.
const std::locale& MatchLocale() {
  static const std::locale locale = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::exception&) {
      }
    }
    return std::locale::classic();
  }();
  return locale;
}

void ToWide(std::u16string_view text, std::wstring& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(c));  // an unpaired surrogate stays as it is
    }
  }
}

std::wstring ToWide(std::u16string_view text) {
  std::wstring out;
  ToWide(text, out);
  return out;
}

void FoldCase(std::wstring& text) {
  if (text.empty()) return;
  static const std::ctype<wchar_t>& ctype = std::use_facet<std::ctype<wchar_t>>(MatchLocale());
  ctype.tolower(text.data(), text.data() + text.size());
}

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Each character the expression language reads as an operator, as its
// hexadecimal escape. The backslash comes first, since the escapes bring
// backslashes of their own.
std::u16string EscapeOperators(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    switch (c) {
      case u'\\': out += u"\\x5C"; break;
      case u'[': out += u"\\x5B"; break;
      case u']': out += u"\\x5D"; break;
      case u'{': out += u"\\x7B"; break;
      case u'}': out += u"\\x7D"; break;
      case u'(': out += u"\\x28"; break;
      case u')': out += u"\\x29"; break;
      case u'+': out += u"\\x2B"; break;
      case u'|': out += u"\\x7C"; break;
      case u'^': out += u"\\x5E"; break;
      case u'$': out += u"\\x24"; break;
      case u'-': out += u"\\x2D"; break;
      case u'.': out += u"\\x2e"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// `?` as the one-character expression.
std::u16string TranslateOne(std::u16string_view text) {
  std::u16string out;
  for (const char16_t c : text) {
    if (c == u'?')
      out += kWildcardOne;
    else
      out.push_back(c);
  }
  return out;
}

// `*` and `?` as the wildcard expressions, in escaped text. When the
// user's text held no character that a name pattern may not have, each `*` but the
// last takes the shortest run up to the next fixed-length piece, which it
// then keeps (an atomic group): the earliest place of each piece is always
// the right one, and a pattern with many `*` is matched in linear time
// instead of trying every split of the name. Otherwise every `*` is the
// plain run.
std::u16string TranslateWildcards(std::u16string_view text, bool atomic) {
  std::vector<std::u16string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t star = text.find(u'*', start);
    if (star == std::u16string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, star - start));
    start = star + 1;
  }
  std::u16string out = TranslateOne(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    if (atomic && !last && !pieces[i].empty()) {
      out += u"(?>";
      out += kWildcardRun;
      out += u'?';
      out += TranslateOne(pieces[i]);
      out += u')';
    } else {
      out += kWildcardRun;
      out += TranslateOne(pieces[i]);
    }
  }
  return out;
}

// Compiles expression; when it does not compile, the wildcard "*" (every
// name) is compiled instead and fellBack is set.
std::shared_ptr<const CompiledExpression> Compile(const std::u16string& expression, bool caseSensitive,
                                                  bool& fellBack) {
  // The expressions hold hexadecimal escapes and no escapes by letter, so
  // folding the whole text to lower case changes only its literal letters.
  auto compiled = std::make_shared<CompiledExpression>();
  compiled->foldCase = !caseSensitive;
  compiled->regex.imbue(MatchLocale());
  auto assign = [&](std::u16string_view text) {
    std::wstring wide = ToWide(text);
    if (compiled->foldCase) FoldCase(wide);
    compiled->regex.assign(wide, boost::regex_constants::perl);
  };
  fellBack = false;
  try {
    assign(expression);
    return compiled;
  } catch (const std::exception& e) {
    WriteLog(2, "name pattern does not compile: %s", e.what());
  }
  fellBack = true;
  try {
    assign(kWildcardRun);
    return compiled;
  } catch (const std::exception&) {
    return nullptr;  // matches nothing
  }
}

bool FullMatch(const std::shared_ptr<const CompiledExpression>& compiled, std::u16string_view name) {
  if (!compiled) return false;
  thread_local std::wstring wide;
  ToWide(name, wide);
  if (compiled->foldCase) FoldCase(wide);
  try {
    return boost::regex_match(wide, compiled->regex);
  } catch (const std::exception&) {
    // The engine gave up (too complex a match): no match.
    return false;
  }
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool IsFolderNode(const CFileNode& node) {
  return node.firstChild != nullptr || (node.properties != nullptr && node.properties->IsDirectory());
}

bool IsFileNode(const CFileNode& node) { return node.properties != nullptr && !node.properties->IsDirectory(); }

// The folder after node in display order within root, wrapping to root.
CFileNode* NextFolder(CFileNode* node, CFileNode* root) {
  CFileNode* n = node;
  while (true) {
    if (n->firstChild != nullptr) {
      n = n->firstChild;
    } else {
      while (n != root && n->parent != nullptr && n->nextSibling == nullptr) n = n->parent;
      if (n == root || n->parent == nullptr) return root;
      n = n->nextSibling;
    }
    if (n == node || IsFolderNode(*n)) return n;
  }
}

}  // namespace

NamePattern MakeNamePattern(std::u16string_view text, bool caseSensitive, bool wholeWord, TrailingRule rule) {
  NamePattern pattern;
  pattern.caseSensitive = caseSensitive;
  pattern.wholeWord = wholeWord;
  pattern.trailingRule = rule;

  std::u16string s(text);
  if (s.find(u'*') == std::u16string::npos && !wholeWord) {
    if (s.empty() || s.front() != u'?') s.insert(s.begin(), u'*');
    s.push_back(u'*');
  }
  // Runs of wildcards holding a `*` become one `*`.
  {
    static const boost::wregex runs(L"(\\*+\\?+)|(\\?+\\*+)|(\\*+)", boost::regex_constants::perl);
    try {
      s = ToUtf16(boost::regex_replace(ToWide(s), runs, std::wstring(L"*")));
    } catch (const std::exception&) {
      // Not collapsed: the runs stay as typed.
    }
  }
  if (!s.empty() && s.back() == u'?' &&
      (rule == TrailingRule::kFind || s.find(u'.') == std::u16string::npos))
    s.back() = u'*';

  pattern.expression = TranslateWildcards(EscapeOperators(s), IsValidNameText(s));
  pattern.compiled = Compile(pattern.expression, caseSensitive, pattern.fellBack);
  return pattern;
}

ExtensionPattern MakeExtensionPattern(std::u16string_view text) {
  std::vector<std::u16string> masks;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u';', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view mask = text.substr(start, end - start);
    while (!mask.empty() && IsBlank(mask.front())) mask.remove_prefix(1);
    while (!mask.empty() && IsBlank(mask.back())) mask.remove_suffix(1);
    if (!mask.empty()) masks.emplace_back(mask);
    start = end + 1;
  }
  if (masks.empty()) masks.emplace_back(u"*");

  std::u16string s;
  for (const std::u16string& mask : masks) {
    if (!s.empty()) s += u"|";
    std::u16string part(1, u'*');
    part += mask;
    // "**" is one run (and spares the matcher a second loop).
    part.erase(std::unique(part.begin(), part.end(), [](char16_t a, char16_t b) { return a == u'*' && b == u'*'; }),
               part.end());
    s += u'(';
    s += TranslateWildcards(EscapeOperators(part), IsValidNameText(part));
    s += u"$)";
  }
  ExtensionPattern pattern;
  pattern.expression = std::move(s);
  pattern.compiled = Compile(pattern.expression, false, pattern.fellBack);
  return pattern;
}

bool MatchName(const NamePattern& pattern, std::u16string_view name) { return FullMatch(pattern.compiled, name); }

bool MatchName(const ExtensionPattern& pattern, std::u16string_view name) {
  return FullMatch(pattern.compiled, name);
}

bool IsValidNameText(std::u16string_view text) {
  return text.find_first_of(u"\\/:\"<>|") == std::u16string_view::npos;
}

void CompileSearchCriteria(SearchCriteria& criteria) {
  criteria.namePattern = MakeNamePattern(criteria.name, criteria.caseSensitive, false, TrailingRule::kSearch);
  criteria.extensionPattern = MakeExtensionPattern(criteria.typeList);
  criteria.attributeMask = criteria.includeEncrypted ? -1 : kAttrEncrypted;
}

bool MatchCriteria(const CFileNode& node, const SearchCriteria& criteria) {
  const IFileProperties* p = node.properties;
  if (p == nullptr) return false;
  const int fields = p->GetAvailableFields();
  const std::uint32_t flags = criteria.flags;

  if ((flags & kCriterionOther) != 0 && criteria.attributeMask != -1 &&
      CFileAttributeFilter(criteria.attributeMask).Accept(*p))
    return false;

  if ((fields & kFieldName) == 0) return false;
  const std::u16string_view name = p->GetNameView();
  if (!MatchName(criteria.namePattern, name)) return false;
  if ((flags & kCriterionType) != 0 && !MatchName(criteria.extensionPattern, name)) return false;

  if ((flags & kCriterionDate) != 0) {
    FileTime time = 0;
    switch (criteria.dateKind) {
      case kDateModified:
        if ((fields & kFieldWriteTime) == 0) return false;
        p->GetWriteTime(time);
        break;
      case kDateCreated:
        if ((fields & kFieldCreationTime) == 0) return false;
        p->GetCreationTime(time);
        break;
      case kDateAccessed:
        if ((fields & kFieldAccessTime) == 0) return false;
        p->GetAccessTime(time);
        break;
      case kDateTaken:
        time = p->GetTakenTime();
        if (time == 0) return false;
        break;
      default:
        return false;
    }
    if (time < criteria.dateFrom || time > criteria.dateTo) return false;
  }

  if ((flags & kCriterionVerdict) != 0) {
    const std::optional<CarveVerdict> verdict =
        criteria.verdicts != nullptr ? criteria.verdicts->Find(node) : std::nullopt;
    if (!verdict || (criteria.verdictKinds & VerdictKindBit(verdict->kind)) == 0) return false;
  }

  if ((flags & kCriterionSize) != 0) {
    if ((fields & kFieldSize) == 0) return false;
    const std::int64_t size = p->GetSize();
    if (size < 0) return false;
    const auto bytes = static_cast<std::uint64_t>(size);
    switch (criteria.sizeKind) {
      case kSizeSmallerThan:
        if (bytes > criteria.sizeLimit) return false;
        break;
      case kSizeBiggerThan:
        if (bytes < criteria.sizeLimit) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

SearchResult RunSearch(CFileNode& root, SearchCriteria& criteria) {
  SearchResult result;
  if (!criteria.name.empty() && !IsValidNameText(criteria.name)) {
    result.refused = true;
    return result;
  }
  if (criteria.dateFrom > criteria.dateTo) std::swap(criteria.dateFrom, criteria.dateTo);
  CompileSearchCriteria(criteria);

  // Depth first without recursion: a deep tree cannot exhaust the stack.
  CFileNode* top = criteria.location != nullptr ? criteria.location : &root;
  std::vector<CFileNode*> pending;
  if (top->firstChild != nullptr) pending.push_back(top->firstChild);
  while (!pending.empty()) {
    CFileNode* node = pending.back();
    pending.pop_back();
    if (node->nextSibling != nullptr) pending.push_back(node->nextSibling);
    if (node->firstChild != nullptr) pending.push_back(node->firstChild);
    if (!IsFileNode(*node) || !MatchCriteria(*node, criteria)) continue;
    result.files.push_back(node);
    if (criteria.autoSelect && node->properties->GetCheckState() != kCheckSelected)
      ApplyCheckState(node, false, kCheckToggle);
  }
  return result;
}

std::u16string SearchTabTitle(std::u16string_view name, std::u16string_view caption) {
  std::u16string title(caption);
  title += u" (";
  if (name.size() > 30) {
    title += name.substr(0, CutLength(name, 26));
    title += u"...)";
  } else {
    title += name;
    title += u") ";
  }
  return title;
}

FindResult FindNext(CFileNode& root, const FindPosition& from, const NamePattern& pattern) {
  FindResult result;
  CFileNode* start = from.folder != nullptr ? from.folder : &root;
  // A folder outside root would never be come back to: start at root.
  const CFileNode* up = start;
  while (up != nullptr && up != &root) up = up->parent;
  if (up == nullptr) start = &root;
  CFileNode* after = (from.file != nullptr && from.file->parent == start) ? from.file : nullptr;
  auto firstMatch = [&](CFileNode* folder, CFileNode* first, const CFileNode* stop) {
    for (CFileNode* c = first; c != nullptr && c != stop; c = c->nextSibling)
      if (IsFileNode(*c) && MatchName(pattern, c->properties->GetNameView())) {
        result.found = true;
        result.position = {folder, c};
        return true;
      }
    return false;
  };

  if (firstMatch(start, after != nullptr ? after->nextSibling : start->firstChild, nullptr)) return result;
  for (CFileNode* folder = NextFolder(start, &root); folder != start; folder = NextFolder(folder, &root))
    if (firstMatch(folder, folder->firstChild, nullptr)) return result;
  if (after != nullptr) firstMatch(start, start->firstChild, after);
  return result;
}

FindResult FindNext(CFileNode& root, const FindPosition& from, std::u16string_view text, bool matchCase,
                    bool wholeWord) {
  if (!IsValidNameText(text)) {
    FindResult refused;
    refused.refused = true;
    return refused;
  }
  return FindNext(root, from, MakeNamePattern(text, matchCase, wholeWord, TrailingRule::kFind));
}

}  // namespace tarnwick
