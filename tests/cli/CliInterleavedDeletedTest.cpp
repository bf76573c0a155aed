// Deleted files written in turns on volumes made at test time: FAT after the
// layout of the public FAT undelete test image (interleaved-deleted.sh), FAT
// photographs whose structure alone misleads (interleaved-deleted-photos.sh),
// and exFAT made through exfat-fuse (interleaved-deleted-exfat.sh). The
// Sleuth Kit, which takes a deleted file as the clusters from its first one
// on, gets the files written in turns wrong; deleted mode gives every file
// back byte for byte and calls those put together from pieces reassembled.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CardSupport.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;

// The sectors istat lists for the entry at inode.
std::vector<long long> SectorsOf(const std::string& img, const std::string& inode) {
  const CommandResult r = RunCommand({"istat", img, inode});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<long long> sectors;
  const std::size_t at = r.out.find("Sectors:");
  if (at == std::string::npos) return sectors;
  std::istringstream in(r.out.substr(at + 8));
  for (long long s; in >> s;)
    if (s != 0) sectors.push_back(s);
  return sectors;
}

int Pieces(const std::vector<long long>& sectors) {
  int pieces = 0;
  for (std::size_t i = 0; i < sectors.size(); ++i)
    if (i == 0 || sectors[i] != sectors[i - 1] + 1) ++pieces;
  return pieces;
}

// Inode of each file (by name without its first character) as fls -r lists it.
std::map<std::string, std::string> Inodes(const std::string& img) {
  const CommandResult r = RunCommand({"fls", "-r", img});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> inodes;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    const std::size_t colon = line.rfind(':', tab);
    if (tab == std::string::npos || colon == std::string::npos || line.find("r/r") == std::string::npos) continue;
    std::size_t from = colon;
    while (from > 0 && line[from - 1] != ' ') --from;
    const std::string name = line.substr(tab + 1);
    if (name.size() > 1) inodes[name.substr(1)] = line.substr(from, colon - from);
  }
  return inodes;
}

void Collect(const nlohmann::json& node, std::map<std::string, nlohmann::json>& verdicts) {
  for (const nlohmann::json& child : node["children"]) {
    const std::string name = child["name"].get<std::string>();
    if (child.contains("verdict") && name.size() > 1) verdicts[name.substr(1)] = child["verdict"];
    Collect(child, verdicts);
  }
}

// Runs recover in mode into dir/out; back: the digest of every file written,
// by its name without the first character.
void Recover(const test::TempDir& dir, const std::string& mode, const std::string& img,
             std::map<std::string, std::string>& back) {
  const fs::path dest = dir / "out";
  const CommandResult recovered = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(),
                                              "recover", "--mode", mode, img, dest.string()});
  ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.is_regular_file()) back[f.path().filename().string().substr(1)] = test::Sha256(f.path());
}

// A volume made by script with deleted files, checked against the truth of
// the volume before the deletions (live.img).
struct DeletedLayout {
  const char* script;
  // The originals in files/, by their names without the first character
  // (which the deletion overwrites).
  std::map<std::string, std::string> original;
  // How many pieces each file had; 0: at least two, as istat counts them.
  std::map<std::string, int> pieces;
  // The files The Sleuth Kit's icat gives back right after the deletions;
  // not given: those in one piece.
  std::optional<std::set<std::string>> tskRight = std::nullopt;
  bool needsRoot = false;
};

void CheckDeletedModeGivesEveryFileBack(const DeletedLayout& layout) {
  if (layout.needsRoot && !test::IsRoot()) GTEST_SKIP() << "needs root for the loop device and the FUSE mount";
  test::TempDir dir;
  const CommandResult made = RunCommand({layout.script, dir.path().string()});
  if (layout.needsRoot && made.exitCode == 77) GTEST_SKIP() << made.err;
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string img = (dir / "card.img").string();
  const std::string live = (dir / "live.img").string();
  const auto digestOf = [&](const std::string& key) { return test::Sha256(dir / "files" / layout.original.at(key)); };

  // The truth, before the deletions: how many pieces each file had.
  std::map<std::string, int> pieces;
  const std::map<std::string, std::string> liveInodes = Inodes(live);
  for (const auto& [name, count] : layout.pieces) {
    ASSERT_EQ(liveInodes.count(name), 1u) << name;
    pieces[name] = Pieces(SectorsOf(live, liveInodes.at(name)));
    if (count == 0) EXPECT_GE(pieces[name], 2) << name;
    else EXPECT_EQ(pieces[name], count) << name;
  }

  // The Sleuth Kit after the deletions: only the files in one piece (or
  // those it is known to get) are right.
  const std::map<std::string, std::string> inodes = Inodes(img);
  for (const auto& [name, count] : pieces) {
    ASSERT_EQ(inodes.count(name), 1u) << name;
    const fs::path out = dir / ("icat-" + name);
    const CommandResult r =
        RunCommand({"sh", "-c", "icat \"$0\" \"$1\" > \"$2\"", img, inodes.at(name), out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::Sha256(out) == digestOf(name), layout.tskRight ? layout.tskRight->count(name) != 0 : count == 1)
        << name;
  }

  // Deleted mode: every file byte for byte.
  std::map<std::string, std::string> back;
  ASSERT_NO_FATAL_FAILURE(Recover(dir, "deleted", img, back));
  for (const auto& [name, count] : pieces) {
    ASSERT_EQ(back.count(name), 1u) << name;
    EXPECT_EQ(back.at(name), digestOf(name)) << name;
  }

  // The files written in turns are reassembled from their pieces; no
  // deleted file is called intact.
  const CommandResult scanned =
      RunCommand({TARNWICK_CLI_PATH, "--quiet", "scan", "--mode", "deleted", "--json", img});
  ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
  std::map<std::string, nlohmann::json> verdicts;
  Collect(nlohmann::json::parse(scanned.out)["root"], verdicts);
  // A file of the file system has a verdict only when it was put together.
  for (const auto& [name, count] : pieces) {
    if (count == 1) {
      EXPECT_EQ(verdicts.count(name), 0u) << name;
      continue;
    }
    ASSERT_EQ(verdicts.count(name), 1u) << name;
    const nlohmann::json& v = verdicts.at(name);
    EXPECT_EQ(v["state"], "reassembled") << name;
    EXPECT_EQ(v["pieces"], count) << name;
  }
}

TEST(CliInterleavedDeleted, EveryFileComesBackAndThoseWrittenInTurnsAreReassembled) {
  CheckDeletedModeGivesEveryFileBack({TARNWICK_INTERLEAVED_DELETED_SCRIPT,
                                      {{"ing.dat", "sing.dat"},
                                       {"ult1.dat", "mult1.dat"},
                                       {"rag1.dat", "frag1.dat"},
                                       {"rag2.dat", "frag2.dat"},
                                       {"ult2.dat", "mult2.dat"},
                                       {"rag3.dat", "frag3.dat"}},
                                      {{"ing.dat", 1},
                                       {"ult1.dat", 1},
                                       {"rag1.dat", 2},
                                       {"rag2.dat", 3},
                                       {"ult2.dat", 1},
                                       {"rag3.dat", 2}}});
}

// Two photographs written in turns cluster pair by cluster pair, and one
// around the clusters of a file no entry names: the structure alone puts
// each of them together from clusters of the others; their decode tells
// which cluster continues which.
TEST(CliInterleavedDeleted, PhotographsWrittenInTurnsArePutBackByTheirContent) {
  CheckDeletedModeGivesEveryFileBack(
      {TARNWICK_INTERLEAVED_PHOTOS_SCRIPT,
       {{"MG_0001.JPG", "IMG_0001.JPG"}, {"MG_0002.JPG", "IMG_0002.JPG"}, {"MG_0003.JPG", "IMG_0003.JPG"}},
       {{"MG_0001.JPG", 0}, {"MG_0002.JPG", 0}, {"MG_0003.JPG", 0}}});
}

// exFAT (mkfs.exfat, filled through exfat-fuse): the deletion clears the
// chains of the files stored in pieces and their bitmap bits. Two photos
// written in turns are told apart by their content, a file written in turns
// with a live one by the bitmap; a file stored in one run keeps it. The
// Sleuth Kit, which passes over the allocated clusters, gets the last two.
TEST(CliInterleavedDeleted, ExfatFilesWhoseChainsWereClearedComeBack) {
  CheckDeletedModeGivesEveryFileBack({TARNWICK_INTERLEAVED_EXFAT_SCRIPT,
                                      {{"MG_0001.JPG", "IMG_0001.JPG"},
                                       {"MG_0002.JPG", "IMG_0002.JPG"},
                                       {"ata.bin", "data.bin"},
                                       {"ne.bin", "one.bin"}},
                                      {{"MG_0001.JPG", 0}, {"MG_0002.JPG", 0}, {"ata.bin", 0}, {"ne.bin", 1}},
                                      std::set<std::string>{"ata.bin", "ne.bin"},
                                      true});
}

// The same photographs in a folder of a card formatted again after the
// deletions: the full scan finds the folder by its clusters and puts its
// deleted photos back as the deleted scan does.
TEST(CliInterleavedDeleted, PhotographsWrittenInTurnsComeBackFromAFormattedCard) {
  test::TempDir dir;
  const CommandResult made = RunCommand({TARNWICK_INTERLEAVED_PHOTOS_SCRIPT, dir.path().string(), "formatted"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string img = (dir / "card.img").string();
  const std::vector<std::string> names = {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"};
  std::map<std::string, std::string> back;
  ASSERT_NO_FATAL_FAILURE(Recover(dir, "full", img, back));
  const CommandResult scanned = RunCommand({TARNWICK_CLI_PATH, "--quiet", "scan", "--mode", "full", "--json", img});
  ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
  std::map<std::string, nlohmann::json> verdicts;
  Collect(nlohmann::json::parse(scanned.out)["root"], verdicts);
  const std::map<std::string, std::string> liveInodes = Inodes((dir / "live.img").string());
  for (const std::string& name : names) {
    const std::string key = name.substr(1);
    ASSERT_EQ(back.count(key), 1u) << name;
    EXPECT_EQ(back.at(key), test::Sha256(dir / "files" / name)) << name;
    ASSERT_EQ(verdicts.count(key), 1u) << name;
    EXPECT_EQ(verdicts.at(key)["state"], "reassembled") << name;
    ASSERT_EQ(liveInodes.count(key), 1u) << name;
    EXPECT_EQ(verdicts.at(key)["pieces"], Pieces(SectorsOf((dir / "live.img").string(), liveInodes.at(key)))) << name;
  }
}

}  // namespace
}  // namespace tarnwick
