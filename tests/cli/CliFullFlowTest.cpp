// Full and partition recovery end to end, and media mode with
// --with-file-systems, on volumes made by mkfs.fat and mtools
// (tests/fixtures/fat), formatted again by mkfs.fat (tests/fixtures/fatfull),
// and laid into disk images whose partition table is gone: zero sectors
// before the volume (and after it) stand for a table that was wiped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

const fs::path kFixtures = fs::path(TARNWICK_FIXTURES_DIR);

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Unxz(const fs::path& file) {
  const CommandResult r = RunCommand({"xz", "-dc", file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// sectorsBefore zero sectors, the volume, sectorsAfter zero sectors.
fs::path MakeDisk(const TempDir& dir, const std::string& name, const std::string& volume, std::size_t sectorsBefore,
                  std::size_t sectorsAfter) {
  std::string bytes(sectorsBefore * 512, '\0');
  bytes += volume;
  bytes.append(sectorsAfter * 512, '\0');
  const fs::path image = dir / name;
  test::WriteFile(image, bytes);
  return image;
}

// The volume as mkfs.fat left it after formatting it again.
std::string Reformatted(const std::string& name) {
  std::string bytes = Unxz(kFixtures / "fat" / (name + ".img.xz"));
  const std::string prefix = Unxz(kFixtures / "fatfull" / ("reformat-" + name + ".prefix.xz"));
  EXPECT_LE(prefix.size(), bytes.size());
  std::copy(prefix.begin(), prefix.end(), bytes.begin());
  return bytes;
}

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

struct ManifestFile {
  std::string state;
  std::uint64_t size = 0;
  std::string sha256;
  std::string clusters;
  std::string path;
  // One run of clusters: the data is where a cleared allocation table
  // leaves it.
  bool Contiguous() const { return clusters != "-" && clusters.find(',') == std::string::npos; }
};

std::vector<ManifestFile> Manifest(const std::string& volume) {
  std::vector<ManifestFile> files;
  std::istringstream in(test::ReadFile(kFixtures / "fat" / (volume + ".manifest")));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() != 6) continue;
    files.push_back({f[0], std::stoull(f[1]), f[2], f[3], f[5]});
  }
  return files;
}

// sha256 of every recovered file by its path below root, in lower case
// (short names come back in capitals).
std::map<std::string, std::string> HashTree(const fs::path& root) {
  std::map<std::string, std::string> hashes;
  if (!fs::is_directory(root)) return hashes;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    const CommandResult r = RunCommand({"sha256sum", f.path().string()});
    hashes[Lower(fs::relative(f.path(), root).string())] = r.out.substr(0, 64);
  }
  return hashes;
}

// Every live, unfragmented file of the manifest comes back byte-identical
// at its path; returns how many were compared.
int ExpectLiveFilesAt(const std::map<std::string, std::string>& recovered, const std::string& volume) {
  int checked = 0;
  for (const ManifestFile& f : Manifest(volume)) {
    if (f.state != "live" || f.size == 0 || !f.Contiguous()) continue;
    const auto it = recovered.find(Lower(f.path));
    if (it == recovered.end()) {
      ADD_FAILURE() << "not recovered: " << f.path;
      continue;
    }
    EXPECT_EQ(it->second, f.sha256) << f.path;
    ++checked;
  }
  return checked;
}

std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// ---- a quick-formatted FAT32 volume ----

TEST(CliFullFlowTest, QuickFormattedFat32GivesBackTheFilesOfItsFolders) {
  TempDir dir;
  const fs::path image = dir / "formatted.img";
  test::WriteFile(image, Reformatted("fat32"));
  const fs::path dest = dir / "out";
  const CommandResult r = Cli(dir, {"recover", "--mode", "full", image.string(), dest.string()});
  // The allocation table is empty now, so a file's clusters are taken to
  // follow its first one: keep-frag.bin, fragmented at the volume's end,
  // would run past the end of the image and is the one file that fails.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find(", 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("/keep-frag.bin: the source ends inside the file"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::is_directory(dest / "1 FAT32")) << r.out;

  // The new root directory is empty, but the folders' own sectors are
  // still there: their files come back under made-up folders, by name.
  std::multimap<std::string, std::string> byLeaf;
  for (const auto& [path, sha] : HashTree(dest / "1 FAT32")) byLeaf.emplace(Leaf(path), sha);
  int checked = 0;
  for (const ManifestFile& f : Manifest("fat32")) {
    // Files of the root folder went with it; a folder of several clusters
    // loses the chain that joins them, and with it some long names.
    if (f.state != "live" || f.size == 0 || !f.Contiguous() || f.path.find('/') == std::string::npos ||
        f.path.rfind("many/", 0) == 0)
      continue;
    const auto [from, to] = byLeaf.equal_range(Lower(Leaf(f.path)));
    bool same = false;
    for (auto it = from; it != to; ++it) same = same || it->second == f.sha256;
    EXPECT_TRUE(same) << f.path;
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

// ---- a disk whose table was wiped ----

class CliWipedDiskTest : public testing::Test {
 protected:
  void SetUp() override { image_ = MakeDisk(dir_, "disk.img", Unxz(kFixtures / "fat" / "fat32.img.xz"), 2048, 2048); }
  TempDir dir_;
  fs::path image_;
};

TEST_F(CliWipedDiskTest, TheCandidateTableListsTheVolume) {
  const CommandResult text = Cli(dir_, {"scan", "--mode", "full", "--candidates", image_.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  std::istringstream lines(text.out);
  std::string header, row, extra;
  std::getline(lines, header);
  std::getline(lines, row);
  EXPECT_FALSE(std::getline(lines, extra)) << text.out;
  EXPECT_EQ(header,
            "index\tpartition\tlabel\tstart_lba\tsize\tsuggested\toptions\tfiles_match\tfolders_match\tchecked");
  std::vector<std::string> cells;
  std::istringstream fields(row);
  for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
  ASSERT_EQ(cells.size(), 10u) << row;
  EXPECT_EQ(cells[0], "1");
  EXPECT_EQ(cells[1], "Partition 1 FAT32");
  EXPECT_EQ(cells[2], "TARNWICK");
  EXPECT_EQ(cells[3], "2048");
  EXPECT_EQ(cells[4], std::to_string(81920 * 512));
  EXPECT_EQ(cells[5], "100%");
  EXPECT_EQ(cells[6], "FAT1,FAT2");
  EXPECT_GT(std::stoi(cells[8]), 2);  // docs, docs/reports, docs/reports/2023, ...
  EXPECT_EQ(cells[9], "yes");

  const CommandResult json = Cli(dir_, {"scan", "--mode", "full", "--candidates", "--json", image_.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc.at("source"), image_.string());
  EXPECT_EQ(doc.at("mode"), "full");
  ASSERT_EQ(doc.at("candidates").size(), 1u);
  const nlohmann::json& c = doc.at("candidates")[0];
  EXPECT_EQ(c.at("index"), 1);
  EXPECT_EQ(c.at("file_system"), "FAT32");
  EXPECT_EQ(c.at("label"), "TARNWICK");
  EXPECT_EQ(c.at("start_lba"), 2048);
  EXPECT_EQ(c.at("sector_count"), 81920);
  EXPECT_EQ(c.at("suggested"), 100);
  EXPECT_EQ(c.at("options"), nlohmann::json::array({"FAT1", "FAT2"}));
  EXPECT_EQ(c.at("folders_match"), std::stoi(cells[8]));
  EXPECT_EQ(c.at("checked"), true);
}

TEST_F(CliWipedDiskTest, FullModeGivesBackEveryFileUnderItsName) {
  const fs::path dest = dir_ / "out";
  const CommandResult r = Cli(dir_, {"recover", "--mode", "full", image_.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(", 0 failed"), std::string::npos) << r.out;
  EXPECT_GE(ExpectLiveFilesAt(HashTree(dest / "1 FAT32"), "fat32"), 40);

  // The listing is the suggested partition's tree, its sectors absolute.
  const CommandResult scan = Cli(dir_, {"scan", "--mode", "full", "--json", image_.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  const nlohmann::json doc = nlohmann::json::parse(scan.out);
  EXPECT_EQ(doc.at("mode"), "full");
  ASSERT_EQ(doc.at("root").at("name"), "Root");
  const nlohmann::json& children = doc.at("root").at("children");
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].at("name"), "1 FAT32");
}

TEST_F(CliWipedDiskTest, PartitionModeFindsTheVolumeOnItsMiBBoundary) {
  const CommandResult table = Cli(dir_, {"scan", "--mode", "partition", image_.string()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out,
            "index\tfirst_sector\tsector_count\tfile_system\tlabel\tcapacity\n1\t2048\t81920\tFAT32\tTARNWICK\t" +
                std::to_string(81920 * 512) + "\n");
}

TEST_F(CliWipedDiskTest, PartitionModeFallsBackToTheFullScansCandidates) {
  // The volume at sector 1000: on no cylinder and no MiB boundary, so the
  // quick search finds nothing and the full scan's table is shown.
  image_ = MakeDisk(dir_, "off-grid.img", Unxz(kFixtures / "fat" / "fat32.img.xz"), 1000, 2048);
  const CommandResult table = Cli(dir_, {"scan", "--mode", "partition", image_.string()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  const CommandResult full = Cli(dir_, {"scan", "--mode", "full", "--candidates", image_.string()});
  EXPECT_EQ(table.out, full.out);

  const CommandResult choose = Cli(dir_, {"recover", "--mode", "partition", image_.string(), (dir_ / "x").string()});
  EXPECT_EQ(choose.exitCode, 2);
  EXPECT_NE(choose.err.find("--candidate N: 1: Partition 1 FAT32 at sector 1000"), std::string::npos) << choose.err;
  EXPECT_FALSE(fs::exists(dir_ / "x"));

  const fs::path dest = dir_ / "out";
  const CommandResult r =
      Cli(dir_, {"recover", "--mode", "partition", "--candidate", "1", image_.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(ExpectLiveFilesAt(HashTree(dest / "1 FAT32"), "fat32"), 40);

  const CommandResult beyond = Cli(dir_, {"scan", "--mode", "full", "--candidate", "2", image_.string()});
  EXPECT_EQ(beyond.exitCode, 2);
  EXPECT_NE(beyond.err.find("no partition 2"), std::string::npos) << beyond.err;
  EXPECT_EQ(beyond.out, "");
}

// ---- a lost partition on a cylinder boundary ----

TEST(CliPartitionFlowTest, ALostVolumeIsListedAndBuiltWithItsScanner) {
  TempDir dir;
  // fat12 (4 MiB) at sector 63, the second track of cylinder 0.
  const fs::path image = MakeDisk(dir, "disk.img", Unxz(kFixtures / "fat" / "fat12.img.xz"), 63, 100);
  const CommandResult text = Cli(dir, {"scan", "--mode", "partition", image.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out,
            "index\tfirst_sector\tsector_count\tfile_system\tlabel\tcapacity\n"
            "1\t63\t8192\tFAT12\tTARNWICK\t4194304\n");

  const CommandResult choose = Cli(dir, {"recover", "--mode", "partition", image.string(), (dir / "x").string()});
  EXPECT_EQ(choose.exitCode, 2);
  EXPECT_NE(choose.err.find("choose one with --lost N: 1: sector 63, 8192 sectors, FAT12 \"TARNWICK\""),
            std::string::npos)
      << choose.err;
  const CommandResult beyond = Cli(dir, {"scan", "--mode", "partition", "--lost", "2", image.string()});
  EXPECT_EQ(beyond.exitCode, 2);
  EXPECT_NE(beyond.err.find("no lost partition 2"), std::string::npos) << beyond.err;
  // The full scan on request, as the page's "Full scan" button runs it.
  const CommandResult full = Cli(dir, {"scan", "--mode", "partition", "--candidates", image.string()});
  ASSERT_EQ(full.exitCode, 0) << full.err;
  EXPECT_NE(full.out.find("\n1\tPartition 1 FAT12\tTARNWICK\t63\t4194304\t100%\t"), std::string::npos) << full.out;

  // The whole volume, existing files included, at its paths.
  const fs::path dest = dir / "out";
  const CommandResult r = Cli(dir, {"recover", "--mode", "partition", "--lost", "1", image.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(ExpectLiveFilesAt(HashTree(dest / "1 FAT12"), "fat12"), 40);
  // Sectors stay absolute: the volume's data lies after sector 63.
  const CommandResult json = Cli(dir, {"scan", "--mode", "partition", "--lost", "1", "--json", image.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"sector\": "), std::string::npos);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc.at("root").at("children")[0].at("name"), "1 FAT12");
}

TEST(CliPartitionFlowTest, EveryFindOfAWipedDiskIsListed) {
  // The disk of tests/fixtures/partition (FAT32, NTFS and FAT16 found on
  // cylinder boundaries): the rows of lost.manifest with their capacity.
  TempDir dir;
  const fs::path image = dir / "lost-wiped.img";
  test::WriteFile(image, Unxz(kFixtures / "partition" / "lost-wiped.img.xz"));
  std::string expected = "index\tfirst_sector\tsector_count\tfile_system\tlabel\tcapacity\n";
  std::istringstream manifest(test::ReadFile(kFixtures / "partition" / "lost.manifest"));
  int index = 0;
  std::vector<std::uint64_t> counts;
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::uint64_t first = 0, count = 0;
    std::string type, label;
    f >> first >> count >> type >> label;
    counts.push_back(count);
    expected += std::to_string(++index) + "\t" + std::to_string(first) + "\t" + std::to_string(count) + "\t" + type +
                "\t" + label + "\t" + std::to_string(count * 512) + "\n";
  }
  ASSERT_EQ(index, 3);
  const CommandResult text = Cli(dir, {"scan", "--mode", "partition", image.string()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, expected);

  const CommandResult json = Cli(dir, {"scan", "--mode", "partition", "--json", image.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json rows = nlohmann::json::parse(json.out);
  ASSERT_TRUE(rows.is_array());
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].size(), 6u) << rows[i].dump();
    EXPECT_EQ(rows[i].at("index"), i + 1);
    EXPECT_EQ(rows[i].at("capacity"), counts[i] * 512);
  }
  EXPECT_EQ(rows[1].at("file_system"), "NTFS");
  EXPECT_EQ(rows[1].at("label"), "LOSTNTFS");

  // Find 3 (FAT16, freshly made: no files) is read with the FAT scanner.
  const CommandResult fat16 = Cli(dir, {"scan", "--mode", "partition", "--lost", "3", image.string()});
  ASSERT_EQ(fat16.exitCode, 0) << fat16.err;
  EXPECT_EQ(fat16.out, "00\t-\t1 FAT16\n");
}

// ---- media mode with the file systems ----

TEST(CliMediaWithFileSystemsTest, PhotosOfAFoundFileSystemKeepTheirNamesAndFolders) {
  TempDir dir;
  const fs::path image = dir / "fat32.img";
  test::WriteFile(image, Unxz(kFixtures / "fat" / "fat32.img.xz"));
  const CommandResult plain = Cli(dir, {"scan", "--mode", "media", image.string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out.find("1 FAT32"), std::string::npos) << plain.out;

  const CommandResult scan = Cli(dir, {"scan", "--mode", "media", "--with-file-systems", image.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_NE(scan.out.find("\t1 FAT32/#hotos/#mg_0001.jpg\n"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("\t1 FAT32/#hotos/#aw/#MG_0003.CR2\n"), std::string::npos) << scan.out;
  // Pruned to the photo types: no text, no documents, no folder left empty.
  for (const char* gone : {".txt\n", ".bin\n", ".doc\n", "/docs\n", "/frag\n"})
    EXPECT_EQ(Lower(scan.out).find(gone), std::string::npos) << gone;

  const fs::path dest = dir / "out";
  const CommandResult r =
      Cli(dir, {"recover", "--mode", "media", "--with-file-systems", image.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::map<std::string, std::string> recovered = HashTree(dest / "1 FAT32");
  int checked = 0;
  for (const ManifestFile& f : Manifest("fat32")) {
    if (f.path.rfind("photos/", 0) != 0 || !f.Contiguous()) continue;
    // Deleted: the first character of each short name is lost.
    std::string path = Lower(f.path);
    for (std::size_t at = 0; at != std::string::npos; at = path.find('/', at + 1)) path[at == 0 ? 0 : at + 1] = '#';
    const auto it = recovered.find(path);
    ASSERT_NE(it, recovered.end()) << path;
    EXPECT_EQ(it->second, f.sha256) << path;
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

// Photos under names no photo has (as on the DFTT #8 image: a JPEG named
// file2.dat, a deleted one named file7.hmm) and one inside another file:
// with the file systems, every photo that plain carving finds still comes
// back, the named ones under their names. A card made by mkfs.fat + mtools.
TEST(CliMediaWithFileSystemsTest, PhotosUnderOddNamesComeBackAsByPlainCarving) {
  TempDir dir;
  const fs::path image = dir / "card.img";
  const fs::path camera = kFixtures / "camera";
  const std::string script =
      "set -e; export MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC\n"
      "img='" +
      image.string() + "'; w='" + dir.path().string() + "'; c='" + camera.string() +
      "'\n"
      "truncate -s 32M \"$img\"; mkfs.fat -F 16 -s 4 -n CARD \"$img\" >/dev/null\n"
      "head -c 4096 /dev/urandom > \"$w/report.doc\"; cat \"$c/Sony_HDR-HC3.jpg\" >> \"$w/report.doc\"\n"
      "head -c 3000 /dev/urandom > \"$w/data.bin\"\n"
      "mmd -i \"$img\" ::/DCIM\n"
      "mcopy -i \"$img\" \"$c/Canon_40D.jpg\" ::/DCIM/IMG_0001.JPG\n"
      "mcopy -i \"$img\" \"$c/Nikon_D70.jpg\" ::/file2.dat\n"
      "mcopy -i \"$img\" \"$c/Pentax_K10D.jpg\" ::/file7.hmm\n"
      "mcopy -i \"$img\" \"$w/report.doc\" \"$w/data.bin\" ::/\n"
      "mdel -i \"$img\" ::/file7.hmm\n";
  const CommandResult made = RunCommand({"sh", "-c", script});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const CommandResult plain = Cli(dir, {"recover", "--mode", "media", image.string(), (dir / "plain").string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  std::multiset<std::string> carved;
  for (const auto& [path, hash] : HashTree(dir / "plain")) carved.insert(hash);
  ASSERT_EQ(carved.size(), 4u);  // the four JPEGs

  const CommandResult scan = Cli(dir, {"scan", "--mode", "media", "--with-file-systems", image.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_NE(scan.out.find("\t1 FAT16/DCIM/IMG_0001.JPG\n"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("00\t" + std::to_string(fs::file_size(camera / "Nikon_D70.jpg")) + "\t1 FAT16/file2.dat\n"),
            std::string::npos)
      << scan.out;
  EXPECT_NE(scan.out.find("01\t" + std::to_string(fs::file_size(camera / "Pentax_K10D.jpg")) + "\t1 FAT16/#ile7.hmm\n"),
            std::string::npos)
      << scan.out;
  // Neither the document nor the other file is a photo: the JPEG inside
  // the document is listed as carved.
  for (const char* gone : {"report.doc\n", "data.bin\n"}) EXPECT_EQ(scan.out.find(gone), std::string::npos) << gone;
  EXPECT_NE(scan.out.find("\t1 FAT16/Raw Files/"), std::string::npos) << scan.out;

  const CommandResult r =
      Cli(dir, {"recover", "--mode", "media", "--with-file-systems", image.string(), (dir / "with").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::multiset<std::string> kept;
  for (const auto& [path, hash] : HashTree(dir / "with")) kept.insert(hash);
  // Every photo plain carving finds, each once.
  EXPECT_EQ(kept, carved);
}

// ---- usage errors ----

TEST(CliFullFlowTest, OptionsOfOtherModesAreUsageErrors) {
  TempDir dir;
  const fs::path image = dir / "empty.img";
  test::WriteFile(image, std::string(64 * 512, '\0'));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"scan", "--mode", "media", "--candidates"}, "--candidates"},
      {{"scan", "--mode", "deleted", "--candidate", "1"}, "--candidate"},
      {{"scan", "--candidate", "1"}, "--candidate"},
      {{"scan", "--mode", "full", "--lost", "1"}, "--lost"},
      {{"scan", "--mode", "full", "--with-file-systems"}, "--with-file-systems"},
      {{"scan", "--mode", "partition", "--partition", "1"}, "--partition"},
      {{"scan", "--mode", "full", "--candidates", "--candidate", "1"}, "--candidate"},
      {{"scan", "--mode", "full", "--candidate", "0"}, "--candidate"},
      {{"scan", "--mode", "partition", "--lost", "-1"}, "--lost"},
      {{"scan", "--mode", "partition", "--lost", "1", "--candidate", "1"}, "--lost and --candidate"},
      {{"recover", "--mode", "full", "--candidates"}, "--candidates"},
  };
  for (const auto& [args, named] : cases) {
    std::vector<std::string> argv = args;
    argv.push_back(image.string());
    if (args[0] == "recover") argv.push_back((dir / "out").string());
    const CommandResult r = Cli(dir, argv);
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_EQ(r.exitCode, 2) << shown;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace tarnwick
