// Name patterns and the two searches of the result browser: "Find file by
// name", which walks the result tree to the next file whose name matches,
// and "Search files", which collects every file that satisfies a set of
// criteria (name, type list, a date range, a size bound, encryption).
//
// The user types wildcards: `*` (any run of characters) and `?` (exactly
// one). They are translated into a regular expression that is matched
// against the whole name; every other character the user typed is escaped,
// so a pattern is always matched literally and never runs as an expression.
// Nothing here throws: a pattern that cannot be compiled falls back to "*"
// (every name), and a match that the engine gives up on is no match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "results/CarveVerdicts.h"
#include "scan/FileProperties.h"

namespace tarnwick {

class CFileNode;

// The expression that a `*` becomes: any run of characters but a slash,
// which no name holds. A `?` becomes one such character. (Characters that
// Windows forbids in names, such as ":" or "?", are ordinary characters
// here: volumes written on Linux have names like "10:30.jpg", and a search
// must find them.)
inline constexpr std::u16string_view kWildcardRun = u"[^/]*";
inline constexpr std::u16string_view kWildcardOne = u"[^/]";

// What happens to a `?` at the end of a name pattern.
enum class TrailingRule : int {
  kFind = 1,    // find dialog: a trailing `?` becomes `*`
  kSearch = 2,  // search dialog: the same, but only when the text has no "."
};

struct CompiledExpression;  // the compiled expression (NameSearch.cpp)

// A compiled name pattern. Copies share the compiled expression.
struct NamePattern {
  std::u16string expression;  // the text after translation
  bool caseSensitive = false;
  bool wholeWord = false;
  TrailingRule trailingRule = TrailingRule::kSearch;
  bool fellBack = false;  // the translation did not compile; "*" was used
  std::shared_ptr<const CompiledExpression> compiled;  // null: matches nothing
};

// A compiled type list ("*.jpg;*.jpeg"); always case-insensitive.
struct ExtensionPattern {
  std::u16string expression;
  bool fellBack = false;
  std::shared_ptr<const CompiledExpression> compiled;
};

// Translates a user's name pattern. Without a `*` and without whole-word,
// the text is surrounded by `*` (no leading one when it starts with `?`),
// so a plain word matches every name that contains it. Runs of wildcards
// holding a `*` become one `*`; a trailing `?` becomes `*` by rule.
NamePattern MakeNamePattern(std::u16string_view text, bool caseSensitive, bool wholeWord, TrailingRule rule);

// Translates a list of masks separated by ";" (each normally "*.ext"). An
// empty list stands for "*". Blanks around a mask are ignored and empty
// masks are left out (a list ending in ";" does not match everything);
// `?` is one character, as in names.
ExtensionPattern MakeExtensionPattern(std::u16string_view text);

// True when the whole name matches the pattern.
bool MatchName(const NamePattern& pattern, std::u16string_view name);
bool MatchName(const ExtensionPattern& pattern, std::u16string_view name);

// True when text holds none of \ / : " < > |, the characters a name
// pattern may not use (the search dialog also refuses an empty text;
// here an empty text is valid).
bool IsValidNameText(std::u16string_view text);

// Criterion flags: which optional panels of the search dialog are on.
inline constexpr std::uint32_t kCriterionType = 0x01;
inline constexpr std::uint32_t kCriterionDate = 0x02;
inline constexpr std::uint32_t kCriterionSize = 0x04;
inline constexpr std::uint32_t kCriterionOther = 0x08;  // case, encrypted files
inline constexpr std::uint32_t kCriterionVerdict = 0x10;  // carved photographs by verdict

// The bit of a verdict kind in SearchCriteria::verdictKinds.
constexpr std::uint32_t VerdictKindBit(CarveVerdictKind kind) { return 1u << static_cast<unsigned>(kind); }

// The time a date criterion tests.
inline constexpr int kDateModified = 1;
inline constexpr int kDateCreated = 2;
inline constexpr int kDateAccessed = 4;
// When a photo was taken (IFileProperties::GetTakenTime).
inline constexpr int kDateTaken = 8;

// The bound a size criterion sets (both inclusive).
inline constexpr int kSizeSmallerThan = 1;  // size <= limit
inline constexpr int kSizeBiggerThan = 2;   // size >= limit

// Longest name text and type list the search dialog takes, in characters.
inline constexpr std::size_t kMaxSearchNameLength = 259;
inline constexpr std::size_t kMaxSearchTypeListLength = 1023;
// Largest size bound the dialog takes, in kilobytes (of 1024 bytes).
inline constexpr std::uint64_t kMaxSearchSizeKilobytes = 1'000'000'000;

// What the "Search files" dialog produces. CompileSearchCriteria fills the
// derived part; MatchCriteria uses it.
struct SearchCriteria {
  std::u16string name;      // "" matches every name
  std::u16string typeList;  // masks separated by ";"
  std::uint32_t flags = 0;  // kCriterion...
  int dateKind = kDateModified;
  FileTime dateFrom = 0;  // both bounds inclusive
  FileTime dateTo = 0;
  int sizeKind = kSizeSmallerThan;
  std::uint64_t sizeLimit = 0;  // bytes
  bool caseSensitive = false;
  bool includeEncrypted = false;
  bool autoSelect = false;         // select what is found (for recovery)
  CFileNode* location = nullptr;   // where to search; null: the whole tree
  std::uint32_t verdictKinds = 0;  // kCriterionVerdict: VerdictKindBit of each kind wanted
  const IVerdictSource* verdicts = nullptr;  // where the verdicts are found (not owned)

  // Derived by CompileSearchCriteria.
  NamePattern namePattern;
  ExtensionPattern extensionPattern;
  std::int32_t attributeMask = -1;  // -1 with include-encrypted, else 0x40
};

// Fills the derived part of criteria: the name pattern (case per the flag,
// whole-word off, the search dialog's trailing rule), the type-list
// pattern and the attribute mask.
void CompileSearchCriteria(SearchCriteria& criteria);

// True when one file passes the criteria (compiled beforehand). Encrypted
// files fail when the other-parameters flag is on without
// include-encrypted; the name must be known and match; with the type flag
// the name must match the type list; with the date flag the chosen time
// must be known and lie within the bounds; with the size flag the size
// must be known and within its bound. A carved file has no times and so
// never passes a date criterion. With the verdict flag the file's verdict
// must be known (judged already) and of a kind wanted.
bool MatchCriteria(const CFileNode& node, const SearchCriteria& criteria);

struct SearchResult {
  // The name used a forbidden character; nothing was searched.
  bool refused = false;
  // The files found, depth first in list order (folders are never listed).
  std::vector<CFileNode*> files;
};

// Searches below criteria.location (or root): every node below it is
// judged, then its children. A date range given backwards is swapped
// first; the criteria are compiled. With autoSelect, each found file that
// is not selected yet is selected through ApplyCheckState, so folder check
// states and selection statistics follow.
SearchResult RunSearch(CFileNode& root, SearchCriteria& criteria);

// Title of a search-result tab: "Search Files (NAME) ", or with the name
// cut to 26 characters and "..." when it is longer than 30. caption
// replaces "Search Files" (the interface language's).
std::u16string SearchTabTitle(std::u16string_view name, std::u16string_view caption = u"Search Files");

// Where the find dialog stands: a folder of the result tree and a file
// among its children (null: before the first).
struct FindPosition {
  CFileNode* folder = nullptr;
  CFileNode* file = nullptr;
};

struct FindResult {
  bool refused = false;  // the text used a forbidden character
  bool found = false;
  FindPosition position;  // the folder to select and the file in it
};

// Finds the next file after from whose name matches, in display order
// (children in list order): first among the later files of from.folder,
// then in the folders that follow it in the tree (first child, else next
// sibling, else the next sibling of the nearest ancestor that has one,
// wrapping to root), and last among the files of from.folder before
// from.file. from.file itself is never found again. A null from.folder
// starts at root.
FindResult FindNext(CFileNode& root, const FindPosition& from, const NamePattern& pattern);
// The same from the dialog's text and check boxes (trailing rule of the
// find dialog); a text with a forbidden character is refused.
FindResult FindNext(CFileNode& root, const FindPosition& from, std::u16string_view text, bool matchCase,
                    bool wholeWord);

}  // namespace tarnwick
