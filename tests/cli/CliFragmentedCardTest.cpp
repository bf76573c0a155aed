// Photos written in pieces: FAT cards made as a camera fills them (photos
// copied, every third deleted, larger ones copied into the gaps, and on one
// card a second round of deleting and copying larger ones still; The Sleuth
// Kit's istat tells which photos are in pieces), quick-formatted and recovered
// in media mode.
#include <gtest/gtest.h>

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

// How many runs of sectors istat lists for the file at inode.
int PiecesOnCard(const std::string& img, const std::string& inode) {
  const CommandResult r = RunCommand({"istat", img, inode});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::size_t at = r.out.find("Sectors:");
  if (at == std::string::npos) return 0;
  std::istringstream in(r.out.substr(at + 8));
  long long previous = -2;
  int pieces = 0;
  for (long long s; in >> s;) {
    if (s == 0) continue;  // the padding of the last line
    if (s != previous + 1) ++pieces;
    previous = s;
  }
  return pieces;
}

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

INSTANTIATE_TEST_SUITE_P(Clusters, CliFragmentedCardTest,
                         testing::Values(Card{"Sectors512", 1, 2048, 3, 1, 0, 0}, Card{"Clusters4K", 8, 4096, 3, 1, 0, 0},
                                         Card{"Clusters32K", 64, 8192, 2, 1, 0, 0},
                                         // A second round: larger photos in 4 to 8 pieces.
                                         Card{"Clusters4KTwoRounds", 8, 4096, 6, 2, 4, 4}),
                         [](const testing::TestParamInfo<Card>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick
