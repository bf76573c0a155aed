// Names read from a disk never steer the recovery outside its destination:
// a FAT volume (mkfs.fat + mtools) whose long names were then rewritten to
// "..", to hold "/" or a control character, or to need more than the 255
// bytes a Linux name may have. Each is renamed and reported, the files land
// inside the destination with their contents, and nothing else is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

// Where the k-th character of a long name lies, given the entry that holds
// its first five characters (long-name entries come last part first, 13
// characters each: 5 at offset 1, 6 at 14, 2 at 28).
std::size_t LongNameChar(std::size_t firstEntry, std::size_t k) {
  const std::size_t entry = firstEntry - 32 * (k / 13);
  const std::size_t i = k % 13;
  return entry + (i < 5 ? 1 + 2 * i : i < 11 ? 14 + 2 * (i - 5) : 28 + 2 * (i - 11));
}

// The long-name entry just before the deleted short entry whose name (from
// its second character) is shortName.
std::size_t FindLongName(const std::string& image, const std::string& shortName) {
  const std::size_t at = image.find(shortName);
  return at == std::string::npos || at < 33 ? std::string::npos : at - 1 - 32;
}

void SetChar(std::string& image, std::size_t at, char16_t c) {
  image[at] = static_cast<char>(c & 0xFF);
  image[at + 1] = static_cast<char>(c >> 8);
}

TEST(CliHostileNamesTest, NamesFromTheDiskStayInsideTheDestination) {
  TempDir dir;
  const fs::path image = dir / "names.img";
  const std::string img = image.string();
  const std::string longName(200, 'l');
  // 4 KiB clusters: the root directory's first cluster holds every entry,
  // so each long name's entries lie side by side.
  std::string make = "truncate -s 300M '" + img + "' && mkfs.fat -F 32 -s 8 -n NAMES '" + img + "' >/dev/null";
  const std::pair<std::string, std::string> files[] = {
      {"dotdot-dotdot", "one"},  // 13 characters: one long-name entry
      {"slash-name-here.txt", "two"},
      {"control-char-here.txt", "three"},
      {longName + ".txt", "four"},
  };
  // All copied, then all deleted (a copy after a delete would reuse the
  // deleted entries).
  for (const auto& [name, content] : files) {
    test::WriteFile(dir / content, content);
    make += " && mcopy -i '" + img + "' '" + (dir / content).string() + "' '::/" + name + "'";
  }
  for (const auto& [name, content] : files) make += " && mdel -i '" + img + "' '::/" + name + "'";
  const CommandResult made = RunCommand({"sh", "-c", make});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  // The root directory lies in the first MiB (reserved sectors, two FATs).
  std::string bytes(1 << 20, '\0');
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(file.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
  const std::size_t dots = FindLongName(bytes, "OTDOT~1   ");
  const std::size_t slash = FindLongName(bytes, "LASH-~1TXT");
  const std::size_t control = FindLongName(bytes, "ONTRO~1TXT");
  const std::size_t lls = FindLongName(bytes, "LLLLL~1TXT");
  for (const std::size_t at : {dots, slash, control, lls}) ASSERT_NE(at, std::string::npos) << bytes.size();
  SetChar(bytes, LongNameChar(dots, 0), u'.');  // "..", then the end mark and padding
  SetChar(bytes, LongNameChar(dots, 1), u'.');
  SetChar(bytes, LongNameChar(dots, 2), 0);
  for (std::size_t k = 3; k < 13; ++k) SetChar(bytes, LongNameChar(dots, k), 0xFFFF);
  SetChar(bytes, LongNameChar(slash, 5), u'/');     // "slash/name-here.txt": the reader drops it
  SetChar(bytes, LongNameChar(control, 7), u'\n');  // "control\nchar-here.txt"
  for (std::size_t k = 0; k < longName.size(); ++k) SetChar(bytes, LongNameChar(lls, k), u'\u00E9');  // 400 bytes
  file.seekp(0);
  ASSERT_TRUE(file.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
  file.close();

  // A folder beside the destination that a ".." must never reach.
  const fs::path outside = dir / "outside";
  fs::create_directory(outside);
  const fs::path dest = dir / "dest" / "recovered";
  const CommandResult r = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover",
                                      "--mode", "deleted", img, dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Recovered 4 files"), std::string::npos) << r.out;

  const fs::path volume = dest / "1 FAT32";
  std::set<std::string> names;
  for (const auto& f : fs::directory_iterator(volume)) names.insert(f.path().filename().string());
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";  // 250 bytes, and ".txt" keeps the name within 255
  // A long name holding "/" is not a valid long name: the reader gives the
  // 8.3 name (first character lost) instead.
  EXPECT_EQ(names, (std::set<std::string>{"__", "#LASH-~1.TXT", "control_char-here.txt", accented + ".txt"}));
  EXPECT_EQ(test::ReadFile(volume / "__"), "one");
  EXPECT_EQ(test::ReadFile(volume / "#LASH-~1.TXT"), "two");
  EXPECT_EQ(test::ReadFile(volume / "control_char-here.txt"), "three");
  EXPECT_EQ(test::ReadFile(volume / (accented + ".txt")), "four");
  // Nothing outside the destination.
  EXPECT_TRUE(fs::is_empty(outside));
  std::set<std::string> top;
  for (const auto& f : fs::directory_iterator(dir.path())) top.insert(f.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"names.img", "one", "two", "three", "four", "outside", "dest", "log"}));
  std::set<std::string> inDest;
  for (const auto& f : fs::directory_iterator(dir / "dest")) inDest.insert(f.path().filename().string());
  EXPECT_EQ(inDest, (std::set<std::string>{"recovered"}));

  // Each changed name is reported, with the name from the disk escaped.
  const std::string renamed = "tarnwick-cli: renamed: ";
  for (const std::string& line :
       {renamed + ".. -> " + (volume / "__").string() + "\n",
        renamed + "control\\x0Achar-here.txt -> " + (volume / "control_char-here.txt").string() + "\n",
        renamed + accented + accented.substr(0, 150) + ".txt -> " + (volume / (accented + ".txt")).string() + "\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
}

}  // namespace
}  // namespace tarnwick
