// Names of what the writer creates: the sanitiser, free file and folder
// names, path limits and the fall-back to the destination root.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/Text.h"
#include "recovery/ByteSizeText.h"
#include "recovery/OutputNames.h"
#include "recovery/RecoveryWriter.h"
#include "RecoveryWriterTestSupport.h"

namespace tarnwick {
namespace {

using test::Listing;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Sends the string through UTF-16 and back. The check rests on malformed bytes, such as half of a
// cut character, not surviving that trip unchanged.
bool IsValidUtf8(const std::string& s) { return ToUtf8(FromUtf8(s)) == s; }

// The count is in units, not characters of storage: one unit of U+1F600 is two char16_t here but
// four bytes in the UTF-8 overload below, so input and expected text can be built with different
// counts.
std::u16string Repeat(std::u16string_view unit, std::size_t n) {
  std::u16string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}
std::string Repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Limits are counted in UTF-8 bytes after conversion, and the extension is kept when it leaves
// room for a stem. With ".jpg" the stem gets 255 - 4 = 251 bytes. Two-byte characters fill 125 * 2
// = 250 of them, so that result is 254 bytes long, not 255. "." and ".." must change because they
// are directory entries on disk, while "..." is an ordinary name.
TEST(RecoveryNames, SanitiserMakesEveryHostileNameSafe) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes
  struct Case {
    // The row with an embedded NUL passes its length explicitly; built from the bare literal, the
    // string would end at the NUL and the row would test only "a".
    std::u16string name;
    std::string expected;
    // True when a character was replaced or the name was shortened. Conversion to UTF-8 alone does
    // not count, as the accented row shows.
    bool changed;
  } cases[] = {
      {u"photo.jpg", "photo.jpg", false},
      {u"\u00e9t\u00e9.txt", "\xC3\xA9t\xC3\xA9.txt", false},
      {u"...", "...", false},
      {u"a/b.jpg", "a_b.jpg", true},
      {u"/", "_", true},
      {std::u16string(u"a\0b", 3), "a_b", true},
      {u".", "_", true},
      {u"..", "__", true},
      {u"", "_", true},
      {u"a\x01\x1f\x7f.txt", "a___.txt", true},
      {u"tab\there\r\n", "tab_here__", true},
      {std::u16string(u"x") + char16_t(0xD800) + u"y", "x\xEF\xBF\xBDy", true},  // lone high surrogate
      {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD", true},               // lone low surrogate
      {Repeat(u"a", 255), Repeat("a", 255), false},
      {Repeat(u"a", 300) + u".jpg", Repeat("a", 251) + ".jpg", true},
      // 2-byte characters: 251 bytes of room hold 125 of them, never half of one.
      {Repeat(u"\u00e9", 200) + u".txt", Repeat("\xC3\xA9", 125) + ".txt", true},
      // 4-byte characters (surrogate pairs in UTF-16): 62 fit in 251 bytes.
      {Repeat(u"\U0001F600", 100) + u".png", Repeat(emoji, 62) + ".png", true},
      // An extension that leaves no room is not kept; the name is cut whole.
      {u"a." + Repeat(u"x", 300), "a." + Repeat("x", 253), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    const SafeName safe = MakeSafeName(c.name);
    EXPECT_EQ(safe.name, c.expected);
    EXPECT_EQ(safe.changed, c.changed);
    EXPECT_LE(safe.name.size(), kMaxNameBytes);
    EXPECT_TRUE(IsValidUtf8(safe.name));
  }
}

// The suffix takes its bytes first and the name gives way. For 252 letters plus ".jpg" and "_000",
// the stem keeps 255 - 4 - 4 = 247 bytes. Adding a suffix does not by itself set the changed flag;
// only a replaced character or a cut does.
TEST(RecoveryNames, SuffixesAreNeverCutOff) {
  struct Case {
    std::u16string name;
    std::string suffix;
    // At the end, a dot has no special meaning: "photos.2020" becomes "photos.2020_000", where the
    // other placement would split it at the dot.
    SuffixPlace place;
    std::string expected;
    bool changed;
  } cases[] = {
      {u"a.jpg", "_000", SuffixPlace::kBeforeExtension, "a_000.jpg", false},
      {u"name", "_007", SuffixPlace::kBeforeExtension, "name_007", false},
      {u"photos.2020", "_000", SuffixPlace::kAtEnd, "photos.2020_000", false},
      {u"a/b", "_001", SuffixPlace::kAtEnd, "a_b_001", true},
      // A name that fits alone is shortened to make room for the number.
      {Repeat(u"a", 252) + u".jpg", "_000", SuffixPlace::kBeforeExtension, Repeat("a", 247) + "_000.jpg", true},
      {Repeat(u"d", 255), "_999", SuffixPlace::kAtEnd, Repeat("d", 251) + "_999", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const SafeName safe = MakeSafeName(c.name, c.suffix, c.place);
    EXPECT_EQ(safe.name, c.expected);
    EXPECT_EQ(safe.changed, c.changed);
    EXPECT_LE(safe.name.size(), kMaxNameBytes);
  }
}

TEST(RecoveryNames, PathLimits) {
  EXPECT_TRUE(PathFits("/tmp/a"));
  // One component may have 255 bytes. The next line adds one byte to it and fails although the
  // whole path is still short, so both limits are checked independently.
  EXPECT_TRUE(PathFits("/" + std::string(255, 'a') + "/b"));
  EXPECT_FALSE(PathFits("/" + std::string(256, 'a') + "/b"));
  // A path of slashes has no component to exceed the 255-byte limit, so these two lines test the
  // total length alone, at the limit and one past it.
  EXPECT_TRUE(PathFits(std::string(kMaxPathBytes, '/')));
  EXPECT_FALSE(PathFits(std::string(kMaxPathBytes + 1, '/')));
  // A separator is added only when the directory lacks one, so a root given with a trailing slash
  // does not yield a double slash.
  EXPECT_EQ(JoinPath("/d", "x"), "/d/x");
  EXPECT_EQ(JoinPath("/d/", "x"), "/d/x");
}

// Collisions of file names: what exists before, the name asked for, and
// the file that must be made. Existing files keep their content.
TEST(RecoveryNames, FreeFileNames) {
  // The plain name is tried first, then the lowest free number: with "_001" taken and "_000" free,
  // "_000" is used. A folder blocks a name just as a file does. The extension starts at the last
  // dot, even a leading one, which is why ".bashrc" has an empty stem and becomes "_000.bashrc".
  struct Case {
    std::vector<std::string> existing;
    std::vector<std::string> existingFolders;
    std::u16string name;
    std::string made;
  } cases[] = {
      {{}, {}, u"a.jpg", "a.jpg"},
      {{"a.jpg", "a_000.jpg"}, {}, u"a.jpg", "a_001.jpg"},
      {{"a.jpg", "a_001.jpg"}, {}, u"a.jpg", "a_000.jpg"},
      {{"name"}, {}, u"name", "name_000"},
      {{"name", "name_000"}, {}, u"name", "name_001"},
      {{"a.tar.gz"}, {}, u"a.tar.gz", "a.tar_000.gz"},
      {{".bashrc"}, {}, u".bashrc", "_000.bashrc"},
      {{}, {"d"}, u"d", "d_000"},
      {{"a_b.jpg"}, {}, u"a/b.jpg", "a_b_000.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    TempDir dir;
    // Each file holds its own name, so a file that was overwritten or swapped with another shows
    // up in the final read.
    for (const std::string& f : c.existing) WriteFile(dir / f, "old " + f);
    for (const std::string& f : c.existingFolders) std::filesystem::create_directory(dir / f);
    std::string path;
    // Starts at a value that is not success, so the 0 expected below proves the call wrote it.
    int error = -1;
    ASSERT_TRUE(MakeOutputFileName(path, dir.path().string(), dir.path().string(), c.name, nullptr, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(path, (dir / c.made).string());
    // The call creates the file, not just its name. The empty file holds the name, so a later
    // request for it gets a number.
    EXPECT_EQ(test::FileSize(path), 0u);
    for (const std::string& f : c.existing) EXPECT_EQ(ReadFile(dir / f), "old " + f);
  }
}

TEST(RecoveryNames, EveryNumberTakenFailsAndOverwritesNothing) {
  TempDir dir;
  WriteFile(dir / "a.jpg", "keep");
  // The bound is inclusive because the highest number is usable too. The plain name plus 1000
  // numbered ones gives the 1001 files counted below.
  for (int i = 0; i <= kMaxNumberedName; ++i) WriteFile(dir / ("a" + NumberSuffix(i) + ".jpg"), "keep");
  // On failure the caller's path must stay as it was; this value makes any write to it visible.
  std::string path = "untouched";
  int error = 0;
  EXPECT_FALSE(MakeOutputFileName(path, dir.path().string(), dir.path().string(), u"a.jpg", nullptr, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(path, "untouched");
  const std::vector<std::string> names = Listing(dir.path());
  EXPECT_EQ(names.size(), 1001u);
  for (const std::string& n : names) EXPECT_EQ(ReadFile(dir / n), "keep") << n;
}

TEST(RecoveryNames, MissingOrTooLongFolderFallsBackToTheRoot) {
  TempDir dir;
  // The trailing slash is deliberate: the paths expected below are root plus name, with no second
  // slash added.
  const std::string root = dir.path().string() + "/";
  // A folder so deep that folder/name passes 4095 bytes.
  std::string deep = dir.path().string();
  while (deep.size() < 3900) deep += "/" + std::string(200, 'd');
  std::filesystem::create_directories(deep);
  const std::u16string longName = Repeat(u"n", 200) + u".jpg";
  // Guards the setup: the folder has at least 3900 bytes, and a slash plus the 204-byte name bring
  // it to at least 4105, past the limit whatever the length of the temporary directory.
  ASSERT_FALSE(PathFits(JoinPath(deep, ToUtf8(longName))));

  struct Case {
    std::string folder;
    std::u16string name;
    std::vector<std::string> inRoot;  // files already in the root
    std::string made;                 // inside the root
  } cases[] = {
      {deep, longName, {}, ToUtf8(longName)},
      {deep, longName, {ToUtf8(longName)}, Repeat("n", 200) + "_000.jpg"},
      {dir.path().string() + "/missing", u"x.bin", {}, "x.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    for (const std::string& f : c.inRoot) WriteFile(dir / f, "old");
    std::string path;
    ASSERT_TRUE(MakeOutputFileName(path, root, c.folder, c.name));
    EXPECT_EQ(path, root + c.made);
    EXPECT_EQ(test::FileSize(path), 0u);
    for (const std::string& f : c.inRoot) EXPECT_EQ(ReadFile(dir / f), "old");
    // The rows share one root, so each removes what it made and what it placed there. A leftover
    // would take a name and change the number the next row gets.
    std::filesystem::remove(path);
    for (const std::string& f : c.inRoot) std::filesystem::remove(dir / f);
  }
  // A name taken in a folder that exists, whose numbered names no longer fit:
  // the root takes the file.
  std::string nearFull = deep;
  // Folder, slash and name together come to exactly the limit. The plain name fits but is taken,
  // and "_000" would need four more bytes. Since the folder has at least 3900 bytes, this name
  // also stays well under 255.
  const std::string fits = std::string(kMaxPathBytes - nearFull.size() - 1, 'q');
  WriteFile(nearFull + "/" + fits, "old");
  std::string path;
  ASSERT_TRUE(MakeOutputFileName(path, root, nearFull, FromUtf8(fits)));
  // The root starts over with the plain name, so no number appears although the name was taken in
  // the first folder.
  EXPECT_EQ(path, root + fits);
}

TEST(RecoveryNames, FoldersAreNumberedWhenTaken) {
  TempDir dir;
  const std::string parent = dir.path().string();
  std::filesystem::create_directory(dir / "pics");
  EXPECT_EQ(CreateOutputFolder(parent, u"pics", nullptr), parent + "/pics_000");
  // The call above really created "pics_000", so the same request now moves on to the next number.
  EXPECT_EQ(CreateOutputFolder(parent, u"pics", nullptr), parent + "/pics_001");
  WriteFile(dir / "notes", "a file, not a folder");
  EXPECT_EQ(CreateOutputFolder(parent, u"notes", nullptr), parent + "/notes_000");
  EXPECT_EQ(ReadFile(dir / "notes"), "a file, not a folder");
  EXPECT_EQ(CreateOutputFolder(parent, u"fresh", nullptr), parent + "/fresh");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "fresh"));

  // Only a taken name is numbered; other errors fail.
  std::string path = parent + "/missing/sub";
  // The second argument is the error of an earlier attempt to create the folder. EEXIST starts the
  // numbering; ENOENT fails at once, since no number can help when the parent is missing, and the
  // path is left alone.
  EXPECT_FALSE(MakeUniqueDirectory(path, ENOENT));
  EXPECT_EQ(path, parent + "/missing/sub");
  // An empty string is how this function reports failure; there is no separate error value to
  // check.
  EXPECT_EQ(CreateOutputFolder(parent + "/missing", u"sub", nullptr), "");
  path = parent + "/pics";
  EXPECT_TRUE(MakeUniqueDirectory(path, EEXIST));
  EXPECT_EQ(path, parent + "/pics_002");
}

// Four calls leave three entries, because "plain.jpg" was saved as asked. The second "a/b.jpg" is
// reported with its final name, number included, so the list matches what is on disk.
TEST(RecoveryNames, ChangedNamesAreReported) {
  TempDir dir;
  const std::string root = dir.path().string();
  std::vector<RenamedName> renamed;
  std::string path;
  ASSERT_TRUE(MakeOutputFileName(path, root, root, u"a/b.jpg", &renamed));
  ASSERT_TRUE(MakeOutputFileName(path, root, root, u"a/b.jpg", &renamed));
  ASSERT_TRUE(MakeOutputFileName(path, root, root, u"plain.jpg", &renamed));
  // Used unchanged, ".." would name the parent of the root. As "__" the folder stays inside it.
  const std::string folder = CreateOutputFolder(root, u"..", &renamed);
  ASSERT_EQ(renamed.size(), 3u);
  EXPECT_EQ(renamed[0].original, u"a/b.jpg");
  EXPECT_EQ(renamed[0].saved, "a_b.jpg");
  EXPECT_EQ(renamed[0].path, root + "/a_b.jpg");
  EXPECT_EQ(renamed[1].saved, "a_b_000.jpg");
  EXPECT_EQ(renamed[2].original, u"..");
  EXPECT_EQ(renamed[2].saved, "__");
  EXPECT_EQ(folder, root + "/__");
}

// The ending goes after the whole file name, and a number goes between the two: "a.jpg_000.EFS".
// The call returns 0 on success and hands back the open file through the handle.
TEST(RecoveryNames, SideFilesAreNewAndNumbered) {
  TempDir dir;
  const std::string file = (dir / "a.jpg").string();
  platform::FileHandle handle;
  std::string made;
  ASSERT_EQ(CreateSideFile(file, ".EFS", made, handle), 0);
  EXPECT_EQ(made, file + ".EFS");
  // The handle is closed before the second request, so what makes the name taken is the file on
  // disk, not its being open.
  handle.Close();
  ASSERT_EQ(CreateSideFile(file, ".EFS", made, handle), 0);
  EXPECT_EQ(made, (dir / "a.jpg_000.EFS").string());
  handle.Close();
  // A name at the limit keeps ".EFS" within 255 bytes.
  const std::string longFile = (dir / std::string(255, 'L')).string();
  // The base name gives up four bytes, 251 + 4 = 255, so the ending survives whole. The long file
  // itself need not exist.
  ASSERT_EQ(CreateSideFile(longFile, ".EFS", made, handle), 0);
  EXPECT_EQ(made, (dir / (std::string(251, 'L') + ".EFS")).string());
}

// Four destinations fail in turn: one component of 256 bytes, a path over the total limit, a
// folder that does not exist, and an empty string. Unlike file names, a destination is not
// shortened, since that would put the output somewhere the user did not choose.
TEST(RecoveryNames, DestinationsTooLongAreRefusedNotCut) {
  TempDir dir;
  test::MemoryDev dev(16);
  test::TestTree tree;
  tree.AddFile(tree.Root(), u"f.bin", 0, nullptr);
  const std::string longComponent = dir.path().string() + "/" + std::string(256, 'c');
  std::string longPath = dir.path().string();
  while (longPath.size() <= kMaxPathBytes) longPath += "/" + std::string(250, 'p');
  for (const std::string& destination :
       {longComponent, longPath, dir.path().string() + "/does-not-exist", std::string()}) {
    RecoveryContext context;
    context.device = &dev;
    std::string created = "none";
    EXPECT_FALSE(RecoverFileSystemNode(context, destination, *tree.Root(), created));
    // The output path is set only when a folder was made, so a refused call leaves the caller's
    // value.
    EXPECT_EQ(created, "none");
  }
  // Catches a destination that was shortened and then created, which the return value alone would
  // not show.
  EXPECT_TRUE(Listing(dir.path()).empty());
}

// Units step by 1024. Plain bytes have no decimals, larger units have two: 123456789 / 1048576 is
// 117.737, shown as 117.74. GB is the largest unit, so 1ull << 40 reads 1024.00 GB.
TEST(RecoveryByteSize, UnitsByTheLargestThatGivesOne) {
  const struct {
    std::uint64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0 Byte"},
      {1023, u"1023 Byte"},
      {1024, u"1.00 KB"},
      {1536, u"1.50 KB"},
      {1048576, u"1.00 MB"},
      {123456789, u"117.74 MB"},
      {1073741824, u"1.00 GB"},
      {5ull << 30, u"5.00 GB"},
      {1ull << 40, u"1024.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

// Decimals shrink as the whole part grows: 5.000, 10.00, 999.0, 1023. Unlike FormatByteSize, this
// one goes up to TB, and beyond that the number simply grows.
TEST(RecoveryByteSize, SizeTextKeepsFourFigures) {
  const struct {
    std::uint64_t bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0.000 B"},
      {5, u"5.000 B"},
      {10, u"10.00 B"},
      {999, u"999.0 B"},
      {1023, u"1023 B"},
      {1024, u"1.000 KB"},
      {1536, u"1.500 KB"},
      {123456789, u"117.7 MB"},
      {5ull << 30, u"5.000 GB"},
      {3ull << 40, u"3.000 TB"},
      {5000ull << 40, u"5000 TB"},  // never beyond TB
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarnwick
