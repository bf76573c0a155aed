// Name patterns, search criteria, the search over a result tree and the
// find dialog's walk.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/Text.h"
#include "raw/RawTree.h"
#include "results/NameSearch.h"
#include "scan/ScanModel.h"
#include "scan/ScanTestUtil.h"

namespace tarnwick {
namespace {

using test::TestFileProperties;

constexpr FileTime kMax = std::numeric_limits<FileTime>::max();
constexpr FileTime kT = 133'000'000'000'000'000;  // a time in 2022

// How a file of a case is made.
enum class Kind { kFile, kCarved, kNoTimes, kNoName, kNoSize };

struct FileSpec {
  const char16_t* name;
  std::int64_t size = 1000;
  FileTime modified = kT;
  FileTime created = kT;
  FileTime accessed = kT;
  std::uint16_t attributes = kAttrArchive;
  Kind kind = Kind::kFile;
};

std::unique_ptr<IFileProperties> MakeFile(const FileSpec& f) {
  if (f.kind == Kind::kCarved) return CRAWFileProperties::MakeFile(f.name, 100, static_cast<std::uint64_t>(f.size));
  auto p = std::make_unique<TestFileProperties>(f.name, f.size, f.attributes);
  p->SetTimes(f.created, f.modified, f.accessed);
  int fields = kFieldsFileSystemFile;
  if (f.kind == Kind::kNoTimes) fields &= ~(kFieldCreationTime | kFieldWriteTime | kFieldAccessTime);
  if (f.kind == Kind::kNoName) fields &= ~kFieldName;
  if (f.kind == Kind::kNoSize) fields &= ~kFieldSize;
  p->SetAvailableFields(fields);
  return p;
}

struct Criteria {
  const char16_t* name = u"";
  const char16_t* types = u"";
  std::uint32_t flags = 0;
  int dateKind = kDateModified;
  FileTime from = 0;
  FileTime to = 0;
  int sizeKind = kSizeSmallerThan;
  std::uint64_t limit = 0;
  bool caseSensitive = false;
  bool includeEncrypted = false;
};

SearchCriteria Compiled(const Criteria& c) {
  SearchCriteria s;
  s.name = c.name;
  s.typeList = c.types;
  s.flags = c.flags;
  s.dateKind = c.dateKind;
  s.dateFrom = c.from;
  s.dateTo = c.to;
  s.sizeKind = c.sizeKind;
  s.sizeLimit = c.limit;
  s.caseSensitive = c.caseSensitive;
  s.includeEncrypted = c.includeEncrypted;
  CompileSearchCriteria(s);
  return s;
}

TEST(NameSearchTest, CriteriaCases) {
  const struct {
    const char* what;
    Criteria criteria;
    FileSpec file;
    bool pass;
  } cases[] = {
      // Name: a plain word is found inside names, in any letter case.
      {"word inside a name", {.name = u"abc"}, {.name = u"xabcx.jpg"}, true},
      {"word in other case", {.name = u"abc"}, {.name = u"ABC.doc"}, true},
      {"word split by a dot", {.name = u"abc"}, {.name = u"ab.c"}, false},
      {"match case", {.name = u"abc", .flags = kCriterionOther, .caseSensitive = true}, {.name = u"ABC.doc"}, false},
      {"match case, same case", {.name = u"abc", .flags = kCriterionOther, .caseSensitive = true},
       {.name = u"xabcx.jpg"}, true},
      {"case beyond ASCII", {.name = u"köln"}, {.name = u"Grüße aus KÖLN.txt"}, true},
      {"empty name: every file", {.name = u""}, {.name = u"anything.bin"}, true},
      {"name not available", {.name = u""}, {.name = u"a.jpg", .kind = Kind::kNoName}, false},
      // Trailing `?` of the search dialog: `*` when the text has no dot.
      {"report? is report*", {.name = u"report?"}, {.name = u"report"}, true},
      {"report? is report*, longer", {.name = u"report?"}, {.name = u"my report 2023.txt"}, true},
      {"rep?rt.doc: one character", {.name = u"rep?rt.doc"}, {.name = u"REPORT.DOC"}, true},
      {"rep?rt.doc: not none", {.name = u"rep?rt.doc"}, {.name = u"reprt.doc"}, false},
      {"rep?rt.doc: not two", {.name = u"rep?rt.doc"}, {.name = u"repoort.doc"}, false},
      {"*.do? keeps its ?", {.name = u"*.do?"}, {.name = u"a.doc"}, true},
      {"*.do? needs the character", {.name = u"*.do?"}, {.name = u"a.do"}, false},
      {"*.do? whole name", {.name = u"*.do?"}, {.name = u"a.docx"}, false},
      {"* and ? runs collapse", {.name = u"a**?*b"}, {.name = u"ab"}, true},
      // What the user types is matched literally, never run as an expression.
      {"plus and parentheses", {.name = u"a+b (1)"}, {.name = u"x a+b (1).jpg"}, true},
      {"plus is no repeat", {.name = u"a+b"}, {.name = u"aab"}, false},
      {"dot is no wildcard", {.name = u"a.b"}, {.name = u"axb"}, false},
      {"braces are no count", {.name = u"a{2}"}, {.name = u"aa"}, false},
      {"braces literal", {.name = u"a{2}"}, {.name = u"a{2}.txt"}, true},
      {"brackets literal", {.name = u"[x]"}, {.name = u"photo [x].jpg"}, true},
      {"brackets are no class", {.name = u"[x]"}, {.name = u"x"}, false},
      {"caret and dollar", {.name = u"^a$"}, {.name = u"^a$.txt"}, true},
      {"minus", {.name = u"img-01"}, {.name = u"IMG-0100.JPG"}, true},
      // Names written on Linux may hold characters that Windows forbids.
      {"colon in a name", {.name = u"*.jpg"}, {.name = u"Meeting 10:30.jpg"}, true},
      {"every name, odd characters", {.name = u""}, {.name = u"a|b?c*d<e>\"f\".txt"}, true},
      {"one character, a colon", {.name = u"10?30"}, {.name = u"10:30.jpg"}, true},
      // Type list: whole extensions, any letter case.
      {"jpg list, JPG name", {.types = u"*.jpg", .flags = kCriterionType}, {.name = u"IMG_1.JPG"}, true},
      {"jpg list, jpeg name", {.types = u"*.jpg", .flags = kCriterionType}, {.name = u"IMG_1.jpeg"}, false},
      {"jpg list, jpg inside", {.types = u"*.jpg", .flags = kCriterionType}, {.name = u"a.jpg.txt"}, false},
      {"jpg list, odd characters", {.types = u"*.jpg", .flags = kCriterionType}, {.name = u"a?:b.jpg"}, true},
      {"jpg;jpeg list, jpeg", {.types = u"*.jpg;*.jpeg", .flags = kCriterionType}, {.name = u"b.Jpeg"}, true},
      {"jpg;jpeg list, jpg", {.types = u"*.jpg;*.jpeg", .flags = kCriterionType}, {.name = u"b.jpg"}, true},
      {"blanks around masks", {.types = u" *.jpg ; *.png ", .flags = kCriterionType}, {.name = u"x.png"}, true},
      {"empty mask is no mask", {.types = u"*.jpg;", .flags = kCriterionType}, {.name = u"x.txt"}, false},
      {"empty list: every file", {.types = u"", .flags = kCriterionType}, {.name = u"x.txt"}, true},
      {"operators in a list", {.types = u"*.c++", .flags = kCriterionType}, {.name = u"main.c++"}, true},
      {"operators in a list, literal", {.types = u"*.c++", .flags = kCriterionType}, {.name = u"main.cc"}, false},
      {"list off: not tested", {.types = u"*.jpg"}, {.name = u"x.txt"}, true},
      {"name and list together", {.name = u"img", .types = u"*.jpg", .flags = kCriterionType},
       {.name = u"cat.jpg"}, false},
      // Date: the chosen time within both bounds, inclusive.
      {"modified at the lower bound", {.flags = kCriterionDate, .from = kT, .to = kT + 10}, {.name = u"a"}, true},
      {"modified at the upper bound", {.flags = kCriterionDate, .from = kT - 10, .to = kT}, {.name = u"a"}, true},
      {"modified before", {.flags = kCriterionDate, .from = kT + 1, .to = kT + 10}, {.name = u"a"}, false},
      {"modified after", {.flags = kCriterionDate, .from = kT - 10, .to = kT - 1}, {.name = u"a"}, false},
      {"created is the one tested",
       {.flags = kCriterionDate, .dateKind = kDateCreated, .from = kT, .to = kT},
       {.name = u"a", .modified = 5, .created = kT, .accessed = 5}, true},
      {"created out of range",
       {.flags = kCriterionDate, .dateKind = kDateCreated, .from = kT, .to = kT},
       {.name = u"a", .modified = kT, .created = 5, .accessed = kT}, false},
      {"accessed is the one tested",
       {.flags = kCriterionDate, .dateKind = kDateAccessed, .from = kT, .to = kT},
       {.name = u"a", .modified = 5, .created = 5, .accessed = kT}, true},
      {"carved file, widest range", {.flags = kCriterionDate, .from = 0, .to = kMax},
       {.name = u"FILE001.JPG", .kind = Kind::kCarved}, false},
      {"carved file, created", {.flags = kCriterionDate, .dateKind = kDateCreated, .from = 0, .to = kMax},
       {.name = u"FILE001.JPG", .kind = Kind::kCarved}, false},
      {"carved file, no date criterion", {.name = u"file"}, {.name = u"FILE001.JPG", .kind = Kind::kCarved}, true},
      {"times not available", {.flags = kCriterionDate, .from = 0, .to = kMax},
       {.name = u"a", .kind = Kind::kNoTimes}, false},
      // Size: both bounds inclusive; an unknown size never passes.
      {"smaller than: equal", {.flags = kCriterionSize, .sizeKind = kSizeSmallerThan, .limit = 1024},
       {.name = u"a", .size = 1024}, true},
      {"smaller than: one more", {.flags = kCriterionSize, .sizeKind = kSizeSmallerThan, .limit = 1024},
       {.name = u"a", .size = 1025}, false},
      {"bigger than: equal", {.flags = kCriterionSize, .sizeKind = kSizeBiggerThan, .limit = 1024},
       {.name = u"a", .size = 1024}, true},
      {"bigger than: one less", {.flags = kCriterionSize, .sizeKind = kSizeBiggerThan, .limit = 1024},
       {.name = u"a", .size = 1023}, false},
      {"size not known", {.flags = kCriterionSize, .sizeKind = kSizeSmallerThan, .limit = 1024},
       {.name = u"a", .size = -1}, false},
      {"size not available", {.flags = kCriterionSize, .sizeKind = kSizeBiggerThan, .limit = 0},
       {.name = u"a", .kind = Kind::kNoSize}, false},
      {"carved file has a size", {.flags = kCriterionSize, .sizeKind = kSizeBiggerThan, .limit = 500},
       {.name = u"FILE001.JPG", .size = 600, .kind = Kind::kCarved}, true},
      // Encrypted files go whenever the other-parameters panel is on
      // without include-encrypted.
      {"encrypted, panel off", {}, {.name = u"a", .attributes = kAttrEncrypted}, true},
      {"encrypted, panel on", {.flags = kCriterionOther}, {.name = u"a", .attributes = kAttrEncrypted}, false},
      {"encrypted, included", {.flags = kCriterionOther, .includeEncrypted = true},
       {.name = u"a", .attributes = kAttrEncrypted}, true},
      {"not encrypted, panel on", {.flags = kCriterionOther}, {.name = u"a", .attributes = kAttrArchive}, true},
  };
  for (const auto& c : cases) {
    const SearchCriteria criteria = Compiled(c.criteria);
    CFileNode node(MakeFile(c.file).release());
    EXPECT_EQ(MatchCriteria(node, criteria), c.pass) << c.what;
    EXPECT_FALSE(criteria.namePattern.fellBack) << c.what;
    delete node.properties;
  }
}

TEST(NameSearchTest, FindDialogPatterns) {
  const struct {
    const char16_t* text;
    bool matchCase;
    bool wholeWord;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"abc", false, true, u"abc", true},     {u"abc", false, true, u"ABC", true},
      {u"abc", true, true, u"ABC", false},     {u"abc", false, true, u"abc.txt", false},
      {u"abc", false, true, u"xabc", false},   {u"abc", false, false, u"xabc.txt", true},
      // Rule 1: a trailing `?` becomes `*` even after a dot.
      {u"*.do?", false, false, u"a.do", true}, {u"*.do?", false, false, u"a.docx", true},
      {u"a?c", false, true, u"abc", true},     {u"a?c", false, true, u"ac", false},
  };
  for (const auto& c : cases) {
    const NamePattern p = MakeNamePattern(c.text, c.matchCase, c.wholeWord, TrailingRule::kFind);
    EXPECT_EQ(MatchName(p, c.name), c.match) << ToUtf8(c.text) << " / " << ToUtf8(c.name);
  }
}

TEST(NameSearchTest, Translation) {
  const std::u16string run(kWildcardRun), one(kWildcardOne);
  // Every `*` but the last keeps the first place where its piece fits.
  EXPECT_EQ(MakeNamePattern(u"report?", false, false, TrailingRule::kSearch).expression,
            u"(?>" + run + u"?report)" + run);
  EXPECT_EQ(MakeNamePattern(u"?ab", false, false, TrailingRule::kSearch).expression, one + u"ab" + run);
  EXPECT_EQ(MakeNamePattern(u"a.b", false, true, TrailingRule::kSearch).expression, u"a\\x2eb");
  // A backslash can only come in literally, never as an escape of its own.
  const NamePattern backslash = MakeNamePattern(u"\\d", false, true, TrailingRule::kFind);
  EXPECT_EQ(backslash.expression, u"\\x5Cd");
  EXPECT_TRUE(MatchName(backslash, u"\\d"));
  EXPECT_FALSE(MatchName(backslash, u"5"));
  EXPECT_EQ(MakeExtensionPattern(u"*.jpg;*.png").expression,
            u"(" + run + u"\\x2ejpg$)|(" + run + u"\\x2epng$)");
  // A character outside the basic plane is one character for `?`.
  EXPECT_TRUE(MatchName(MakeNamePattern(u"a?b", false, true, TrailingRule::kFind), u"a\U0001F600b"));
}

TEST(NameSearchTest, ABacktrackingPatternEndsWithoutAMatch) {
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"*a";
  text += u"*b";
  const NamePattern p = MakeNamePattern(text, false, true, TrailingRule::kFind);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MatchName(p, std::u16string(250, u'a')));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(MatchName(p, std::u16string(40, u'a') + u"b"));
}

// Plain wildcard matching over the whole name, for comparison: `*` any
// run, `?` one character.
bool GlobMatch(std::u16string_view p, std::u16string_view n) {
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(n.size() + 1, 0));
  m[0][0] = 1;
  for (std::size_t i = 1; i <= p.size(); ++i)
    for (std::size_t j = 0; j <= n.size(); ++j) {
      if (p[i - 1] == u'*')
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      else if (j > 0)
        m[i][j] = m[i - 1][j - 1] && (p[i - 1] == u'?' || p[i - 1] == n[j - 1]);
    }
  return m[p.size()][n.size()] != 0;
}

TEST(NameSearchTest, PatternsAgreeWithPlainWildcardMatching) {
  // Whole-word patterns that end in a letter go through no rewriting but
  // the merging of `*` runs; every one of them, on every name, must give
  // what plain wildcard matching gives.
  const char16_t patternChars[] = {u'a', u'b', u'.', u'*', u'?'};
  const char16_t nameChars[] = {u'a', u'b', u'.'};
  unsigned seed = 12345;
  auto next = [&seed](unsigned bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  int compared = 0;
  for (int i = 0; i < 400; ++i) {
    std::u16string text;
    const unsigned length = 1 + next(7);
    for (unsigned k = 0; k < length; ++k) {
      const char16_t c = patternChars[next(5)];
      // No `?` next to a `*`: merging such runs changes what they match.
      if ((c == u'?' && !text.empty() && text.back() == u'*') || (c == u'*' && !text.empty() && text.back() == u'?'))
        continue;
      text.push_back(c);
    }
    text.push_back(u'b');
    const NamePattern p = MakeNamePattern(text, true, true, TrailingRule::kFind);
    for (int j = 0; j < 20; ++j) {
      std::u16string name;
      const unsigned nameLength = next(10);
      for (unsigned k = 0; k < nameLength; ++k) name.push_back(nameChars[next(3)]);
      ASSERT_EQ(MatchName(p, name), GlobMatch(text, name)) << ToUtf8(text) << " / " << ToUtf8(name);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 8000);
}

// Root
//   1 NTFS (file system)
//     photos/  a.jpg  b.txt  raw/ c.jpg
//     docs/    d.jpg (encrypted)
//     e.jpg
struct Tree {
  TreePtr root;
  CFileNode* fs = nullptr;
  CFileNode* photos = nullptr;
  CFileNode* raw = nullptr;
  CFileNode* docs = nullptr;
  CFileNode *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
};

CFileNode* AddNode(CFileNode* parent, std::u16string_view name, std::int64_t size, std::uint16_t attributes,
                   FileTime modified = kT) {
  auto* p = new TestFileProperties(name, size, attributes);
  p->SetTimes(kT, modified, kT);
  p->SetStatus(kStatusDeleted);
  p->SetAvailableFields(kFieldsFileSystemFile);
  auto* node = new CFileNode(p);
  // Children are listed newest first: append at the end of the list.
  if (parent->firstChild == nullptr) {
    parent->AddChild(node);
  } else {
    CFileNode* last = parent->firstChild;
    while (last->nextSibling) last = last->nextSibling;
    last->nextSibling = node;
    node->parent = parent;
  }
  return node;
}

Tree MakeTree() {
  Tree t;
  auto* root = new CFileSystemNode(new CMyFileProperties(u"Root", kAttrDirectory));
  t.root.reset(root);
  auto* fs = new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory));
  root->AddChild(fs);
  t.fs = fs;
  t.photos = AddNode(fs, u"photos", 0, kAttrDirectory);
  t.a = AddNode(t.photos, u"a.jpg", 100, kAttrArchive, kT - 100);
  t.b = AddNode(t.photos, u"b.txt", 200, kAttrArchive);
  t.raw = AddNode(t.photos, u"raw", 0, kAttrDirectory);
  t.c = AddNode(t.raw, u"c.jpg", 300, kAttrArchive);
  t.docs = AddNode(fs, u"docs", 0, kAttrDirectory);
  t.d = AddNode(t.docs, u"d.jpg", 400, kAttrEncrypted);
  t.e = AddNode(fs, u"e.jpg", 500, kAttrArchive);
  fs->RecountSelectionStats();
  root->RecountSelectionStats();
  return t;
}

TEST(NameSearchTest, RunSearchFindsFilesDepthFirstAndSelectsThem) {
  Tree t = MakeTree();
  SearchCriteria criteria;
  criteria.typeList = u"*.jpg";
  criteria.flags = kCriterionType | kCriterionOther;  // encrypted files left out
  criteria.autoSelect = true;
  const SearchResult r = RunSearch(*t.root, criteria);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.files, (std::vector<CFileNode*>{t.a, t.c, t.e}));

  EXPECT_EQ(t.a->properties->GetCheckState(), kCheckSelected);
  EXPECT_EQ(t.b->properties->GetCheckState(), kCheckNone);
  EXPECT_EQ(t.d->properties->GetCheckState(), kCheckNone);
  EXPECT_EQ(t.raw->properties->GetCheckState(), kCheckSelected);
  EXPECT_EQ(t.photos->properties->GetCheckState(), kCheckPartly);
  EXPECT_EQ(t.docs->properties->GetCheckState(), kCheckNone);
  SelectionStats stats;
  static_cast<CFileSystemNode*>(t.root.get())->GetSelectionStats(stats);
  EXPECT_EQ(stats.files, 5);
  EXPECT_EQ(stats.selectedFiles, 3);
  EXPECT_EQ(stats.selectedSize, 900);
  EXPECT_EQ(stats, CountSelectionStats(t.root.get()));

  // A second search does not toggle what is already selected.
  criteria.name = u"a";
  EXPECT_EQ(RunSearch(*t.root, criteria).files, (std::vector<CFileNode*>{t.a}));
  EXPECT_EQ(t.a->properties->GetCheckState(), kCheckSelected);
}

TEST(NameSearchTest, RunSearchLocationRefusalAndBackwardsDates) {
  Tree t = MakeTree();
  SearchCriteria criteria;
  criteria.location = t.photos;
  EXPECT_EQ(RunSearch(*t.root, criteria).files, (std::vector<CFileNode*>{t.a, t.b, t.c}));

  for (const char16_t* bad : {u"a/b", u"a\\b", u"c:", u"\"x\"", u"<", u">", u"a|b"}) {
    SearchCriteria refused;
    refused.name = bad;
    refused.autoSelect = true;
    const SearchResult r = RunSearch(*t.root, refused);
    EXPECT_TRUE(r.refused) << ToUtf8(bad);
    EXPECT_TRUE(r.files.empty());
  }
  EXPECT_EQ(t.a->properties->GetCheckState(), kCheckNone);

  SearchCriteria dates;
  dates.flags = kCriterionDate;
  dates.dateFrom = kT;  // entered backwards: swapped before use
  dates.dateTo = kT - 100;
  EXPECT_EQ(RunSearch(*t.root, dates).files, (std::vector<CFileNode*>{t.a, t.b, t.c, t.d, t.e}));
  EXPECT_EQ(dates.dateFrom, kT - 100);
  dates.dateFrom = kT - 1;
  dates.dateTo = kT - 100;
  EXPECT_EQ(RunSearch(*t.root, dates).files, (std::vector<CFileNode*>{t.a}));
}

TEST(NameSearchTest, FindNextWalksInDisplayOrderAndWraps) {
  Tree t = MakeTree();
  const NamePattern jpg = MakeNamePattern(u"*.jpg", false, false, TrailingRule::kFind);
  // From the start: a.jpg in photos, then raw/c.jpg, docs/d.jpg, e.jpg in
  // the file system folder, and round again.
  std::vector<CFileNode*> seen;
  FindPosition at{t.photos, nullptr};
  for (int i = 0; i < 5; ++i) {
    const FindResult r = FindNext(*t.root, at, jpg);
    ASSERT_TRUE(r.found) << i;
    EXPECT_EQ(r.position.file->parent, r.position.folder);
    seen.push_back(r.position.file);
    at = r.position;
  }
  EXPECT_EQ(seen, (std::vector<CFileNode*>{t.a, t.c, t.d, t.e, t.a}));

  // The only match is before the selected file of the same folder.
  const NamePattern aOnly = MakeNamePattern(u"a", false, false, TrailingRule::kFind);
  FindResult r = FindNext(*t.root, {t.photos, t.b}, aOnly);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.position.file, t.a);
  // The selected file itself is no new match.
  EXPECT_FALSE(FindNext(*t.root, {t.photos, t.a}, aOnly).found);
  EXPECT_FALSE(FindNext(*t.root, {}, MakeNamePattern(u"zzz", false, false, TrailingRule::kFind)).found);
  // Folders are never found, only files.
  EXPECT_FALSE(FindNext(*t.root, {}, MakeNamePattern(u"raw", false, true, TrailingRule::kFind)).found);

  r = FindNext(*t.root, {}, u"E.JPG", false, true);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.position.folder, t.fs);
  EXPECT_FALSE(FindNext(*t.root, {}, u"E.JPG", true, true).found);
  r = FindNext(*t.root, {}, u"a:b", false, false);
  EXPECT_TRUE(r.refused);
  EXPECT_FALSE(r.found);
}

TEST(NameSearchTest, SearchTabTitle) {
  EXPECT_EQ(SearchTabTitle(u"img"), u"Search Files (img) ");
  EXPECT_EQ(SearchTabTitle(std::u16string(30, u'x')), u"Search Files (" + std::u16string(30, u'x') + u") ");
  EXPECT_EQ(SearchTabTitle(std::u16string(31, u'x')), u"Search Files (" + std::u16string(26, u'x') + u"...)");
  EXPECT_EQ(SearchTabTitle(u"img", u"Dateien suchen"), u"Dateien suchen (img) ");  // the interface language's caption
}

}  // namespace
}  // namespace tarnwick
