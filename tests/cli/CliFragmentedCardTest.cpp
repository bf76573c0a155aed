// Photos written in pieces: FAT cards made as a camera fills them (photos
// copied, every third deleted, larger ones copied into the gaps, and on one
// card a second round of deleting and copying larger ones still; The Sleuth
// Kit's istat tells which photos are in pieces), quick-formatted and recovered
// in media mode; FAT and exFAT cards with the photos in DCIM/100CANON,
// recovered by the full scan, whose rebuilt folders keep the photos' names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <regex>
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

using test::PiecesOnCard;

std::set<std::string> DigestsIn(const fs::path& dir) {
  std::set<std::string> out;
  if (fs::exists(dir))
    for (const auto& f : fs::recursive_directory_iterator(dir))
      if (f.is_regular_file()) out.insert(test::Sha256(f.path()));
  return out;
}

struct Card {
  const char* name;
  int sectorsPerCluster;
  int kib;
  int mostPieces;  // the card holds a photo in at least this many pieces
  int rounds;      // of deleting and copying larger photos (fragmented-card.sh)
  int atLeast;     // photos in this many pieces or more
  int manyPieces;  // of at least so many pieces each
};

class CliFragmentedCardTest : public testing::TestWithParam<Card> {};

TEST_P(CliFragmentedCardTest, PhotosInPiecesComeBackWholeAndSaySo) {
  const Card card = GetParam();
  test::TempDir dir;
  const std::string spc = std::to_string(card.sectorsPerCluster);
  const CommandResult made =
      RunCommand({TARNWICK_FRAGMENTED_CARD_SCRIPT, spc, std::to_string(card.kib), dir.path().string(), "1", "",
                  std::to_string(card.rounds)});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string img = (dir / "card.img").string();

  // The truth, from the file system before the quick format.
  std::set<std::string> fragmented, whole;
  int mostPieces = 0, many = 0;
  const CommandResult listed = RunCommand({"fls", "-u", "-F", img});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::regex line(R"(r/r (\d+):\s+(\S+\.JPG))");
  for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), line), end; it != end; ++it) {
    const int pieces = PiecesOnCard(img, (*it)[1]);
    const std::string digest = test::Sha256(dir / "photos" / (*it)[2].str());
    ASSERT_EQ(digest.size(), 64u) << (*it)[2];
    (pieces > 1 ? fragmented : whole).insert(digest);
    mostPieces = std::max(mostPieces, pieces);
    many += pieces >= card.manyPieces ? 1 : 0;
  }
  ASSERT_GE(fragmented.size(), 5u) << listed.out;
  ASSERT_GE(whole.size(), 10u);
  EXPECT_GE(mostPieces, card.mostPieces);
  EXPECT_GE(many, card.atLeast) << "photos in " << card.manyPieces << " pieces or more";
  ASSERT_EQ(RunCommand({"mkfs.fat", "-s", spc, "-n", "CARD", img}).exitCode, 0);

  auto recover = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> args = {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(img);
    args.push_back((dir / out).string());
    const CommandResult r = RunCommand(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return DigestsIn(dir / out);
  };
  const std::set<std::string> all = recover("all", {});
  std::size_t back = 0;
  for (const std::string& d : fragmented) back += all.count(d);
  EXPECT_GE(back * 10, fragmented.size() * 9) << back << " of " << fragmented.size() << " photos in pieces";
  for (const std::string& d : whole) EXPECT_EQ(all.count(d), 1u) << "a photo in one piece was lost or changed";

  // Verdicts: the reassembled ones are the photos in pieces, the intact ones
  // the photos in one piece.
  const std::set<std::string> reassembled = recover("reassembled", {"--verdict", "reassembled"});
  for (const std::string& d : reassembled) EXPECT_EQ(fragmented.count(d), 1u) << "called reassembled: " << d;
  EXPECT_EQ(reassembled.size(), back);
  const std::set<std::string> intact = recover("intact", {"--verdict", "intact"});
  for (const std::string& d : whole) EXPECT_EQ(intact.count(d), 1u);
  for (const std::string& d : intact) EXPECT_EQ(fragmented.count(d), 0u) << "a photo in pieces called intact";
}

// A camera card whose photos are in DCIM/100CANON, quick-formatted.
struct ListedCard {
  const char* name;
  bool exfat;
  int cluster;  // FAT: sectors per cluster; exFAT: KiB
  int kib;
  int fatBits;  // FAT only
  const char* node;  // the file-system node of the full scan's tree
  // DCIM/100CANON's entries fill one cluster: the folder comes back whole.
  // (Else its later clusters, written between the photos, come back as
  // folders of their own under LOST DIR, the names kept.)
  bool oneFolder;
  // Also with the boot sector zeroed: media mode with the file systems
  // carves, on the grid of the full scan's candidate.
  bool zeroBootToo;
  // The larger photos carry a preview after their end marker.
  bool previews;
};

class CliFragmentedListedTest : public testing::TestWithParam<ListedCard> {};

// The recovered files below dir by name: name -> digests.
std::map<std::string, std::set<std::string>> DigestsByName(const fs::path& dir) {
  std::map<std::string, std::set<std::string>> out;
  if (fs::exists(dir))
    for (const auto& f : fs::recursive_directory_iterator(dir))
      if (f.is_regular_file()) out[f.path().filename().string()].insert(test::Sha256(f.path()));
  return out;
}

// Every file node of a scan's JSON document by name.
void FilesByName(const nlohmann::json& node, const std::string& path, std::map<std::string, nlohmann::json>& out) {
  const std::string here = path + "/" + node.value("name", std::string());
  if ((node.value("attributes", 0) & 0x10) == 0 && node.value("children", nlohmann::json::array()).empty()) {
    out[node.value("name", std::string())] = node;
    out[node.value("name", std::string())]["path"] = here;
    return;
  }
  for (const auto& child : node.value("children", nlohmann::json::array())) FilesByName(child, here, out);
}

TEST_P(CliFragmentedListedTest, PhotosInPiecesComeBackWholeUnderTheirNames) {
  const ListedCard card = GetParam();
  if (card.exfat && !test::IsRoot()) GTEST_SKIP() << "needs root for the loop device and the FUSE mount";
  test::TempDir dir;
  const std::string cluster = std::to_string(card.cluster);
  const CommandResult made =
      card.exfat ? RunCommand({TARNWICK_FRAGMENTED_EXFAT_CARD_SCRIPT, cluster, std::to_string(card.kib), dir.path().string(), "2"})
                 : RunCommand({TARNWICK_FRAGMENTED_CARD_SCRIPT, cluster, std::to_string(card.kib), dir.path().string(), "2",
                               std::to_string(card.fatBits), "", "DCIM/100CANON", card.previews ? "previews" : ""});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string img = (dir / "card.img").string();

  // The truth, from the file system before the quick format: name -> (digest, pieces).
  std::map<std::string, std::pair<std::string, int>> truth;
  int fragmented = 0, mostPieces = 0;
  const CommandResult listed = RunCommand({"fls", "-r", "-u", "-F", "-p", img});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::regex line(R"(r/r (\d+):\s+DCIM/100CANON/(\S+\.JPG))");
  for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), line), end; it != end; ++it) {
    const int pieces = PiecesOnCard(img, (*it)[1]);
    const std::string digest = test::Sha256(dir / "photos" / (*it)[2].str());
    ASSERT_EQ(digest.size(), 64u) << (*it)[2];
    truth[(*it)[2].str()] = {digest, pieces};
    fragmented += pieces > 1;
    mostPieces = std::max(mostPieces, pieces);
  }
  ASSERT_GE(fragmented, 5) << listed.out;
  ASSERT_GE(truth.size(), static_cast<std::size_t>(fragmented + 20));
  EXPECT_GE(mostPieces, 3);
  const CommandResult formatted =
      card.exfat ? RunCommand({"mkfs.exfat", "-c", cluster + "K", "-L", "CARD", img})
                 : RunCommand({"mkfs.fat", "-F", std::to_string(card.fatBits), "-s", cluster, "-n", "CARD", img});
  ASSERT_EQ(formatted.exitCode, 0) << formatted.err;

  // Full mode and media mode with the file systems: each photo under its
  // own name, byte for byte.
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"--mode", "full"}, std::vector<std::string>{"--mode", "media", "--with-file-systems"}}) {
    SCOPED_TRACE(mode.back());
    const fs::path out = dir / ("out" + std::to_string(mode.size()));
    std::vector<std::string> args = {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back(img);
    args.push_back(out.string());
    const CommandResult r = RunCommand(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto byName = DigestsByName(out / card.node);
    int piecesBack = 0, wholeBack = 0, wrong = 0;
    for (const auto& [name, fact] : truth) {
      const auto it = byName.find(name);
      const bool back = it != byName.end() && it->second.count(fact.first) != 0;
      (fact.second > 1 ? piecesBack : wholeBack) += back;
      wrong += it != byName.end() && !back;
    }
    const int whole = static_cast<int>(truth.size()) - fragmented;
    EXPECT_GE(piecesBack * 10, fragmented * 9) << piecesBack << " of " << fragmented << " photos in pieces";
    EXPECT_GE(wholeBack * 100, whole * 95) << wholeBack << " of " << whole << " photos in one piece";
    EXPECT_LE(wrong * 10, fragmented) << wrong << " photos under their names with other bytes";
  }

  // The listing: each photo put together says so, with as many pieces as
  // the card had; the others have no verdict.
  const CommandResult scan = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "scan",
                                         "--mode", "full", "--json", img});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  std::map<std::string, nlohmann::json> files;
  FilesByName(nlohmann::json::parse(scan.out)["root"], "", files);
  int told = 0;
  for (const auto& [name, fact] : truth) {
    const auto it = files.find(name);
    if (it == files.end()) continue;
    const nlohmann::json& f = it->second;
    if (fact.second > 1 && f.contains("verdict")) {
      EXPECT_EQ(f["verdict"]["state"], "reassembled") << name;
      EXPECT_EQ(f["verdict"]["pieces"], fact.second) << name;
      EXPECT_EQ(f["extents"].size(), static_cast<std::size_t>(fact.second)) << name;
      ++told;
    }
    if (fact.second == 1) {
      EXPECT_FALSE(f.contains("verdict")) << name;
    }
  }
  EXPECT_GE(told * 10, fragmented * 9);
  // A photo called reassembled is whole, byte for byte.
  const fs::path reassembled = dir / "reassembled";
  ASSERT_EQ(RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover", "--mode", "full",
                        "--verdict", "reassembled", img, reassembled.string()})
                .exitCode,
            0);
  int copied = 0;
  for (const auto& [name, digests] : DigestsByName(reassembled / card.node)) {
    SCOPED_TRACE(name);
    ASSERT_EQ(truth.count(name), 1u);
    EXPECT_EQ(digests, std::set<std::string>{truth[name].first});
    ++copied;
  }
  EXPECT_EQ(copied, told);
  if (card.oneFolder) {
    for (const auto& [name, fact] : truth) {
      if (files.count(name) != 0) {
        EXPECT_NE(files[name]["path"].get<std::string>().find("/100CANON/" + name), std::string::npos);
      }
    }
  }
  if (card.zeroBootToo) {
    ASSERT_EQ(RunCommand({"dd", "if=/dev/zero", "of=" + img, "bs=512", "count=1", "conv=notrunc"}).exitCode, 0);
    const fs::path out = dir / "no-boot";
    const CommandResult r = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover", "--mode",
                                        "media", "--with-file-systems", img, out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::set<std::string> back = DigestsIn(out);
    int piecesBack = 0;
    for (const auto& [name, fact] : truth) {
      if (fact.second > 1) {
        piecesBack += back.count(fact.first) != 0;
      } else {
        EXPECT_EQ(back.count(fact.first), 1u) << name;
      }
    }
    EXPECT_GE(piecesBack * 10, fragmented * 9) << piecesBack << " of " << fragmented << " photos in pieces, no boot sector";
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, CliFragmentedListedTest,
                         testing::Values(ListedCard{"Fat32Sectors512", false, 1, 34816, 32, "1 FAT32", false, false, false},
                                         ListedCard{"Fat16Clusters4K", false, 8, 20480, 16, "1 FAT16", true, true, false},
                                         ListedCard{"Fat16PreviewsAppended", false, 8, 20480, 16, "1 FAT16", true, false, true},
                                         ListedCard{"ExfatClusters4K", true, 4, 16384, 0, "1 exFAT", false, false, false}),
                         [](const testing::TestParamInfo<ListedCard>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Clusters, CliFragmentedCardTest,
                         testing::Values(Card{"Sectors512", 1, 2048, 3, 1, 0, 0}, Card{"Clusters4K", 8, 4096, 3, 1, 0, 0},
                                         Card{"Clusters32K", 64, 8192, 2, 1, 0, 0},
                                         // A second round: larger photos in 4 to 8 pieces.
                                         Card{"Clusters4KTwoRounds", 8, 4096, 6, 2, 4, 4}),
                         [](const testing::TestParamInfo<Card>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick
