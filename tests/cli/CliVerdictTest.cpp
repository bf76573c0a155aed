// Verdicts of carved photographs: an image holding a whole photograph, a
// truncated one, one spliced from two photographs with the same tables
// (ImageMagick, standard tables) and a PNG, carved by a media scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/VerdictCard.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using Bytes = std::string;

class CliVerdictTest : public testing::Test {
 protected:
  void SetUp() override {
    const test::VerdictCard card = test::MakeVerdictCard(dir_);
    ASSERT_FALSE(card.image.empty()) << card.error;
    image_ = card.image;
    whole_ = card.whole;
  }
  CommandResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir_ / "log").string()});
    return RunCommand(args);
  }
  // Carved file name -> verdict object, from a scan --json.
  static void Collect(const nlohmann::json& node, std::map<std::string, nlohmann::json>& out) {
    if (node.contains("verdict")) out[node["name"].get<std::string>()] = node["verdict"];
    for (const auto& child : node["children"]) Collect(child, out);
  }

  test::TempDir dir_;
  fs::path image_;
  Bytes whole_;
};

TEST_F(CliVerdictTest, EveryCarvedFileSaysWhetherItIsWhole) {
  const CommandResult r = Cli({"scan", "--mode", "media", "--json", image_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, nlohmann::json> verdicts;
  Collect(nlohmann::json::parse(r.out)["root"], verdicts);
  // In start order: FILE001 the whole photograph, FILE002 the truncated one, FILE003 the spliced one.
  ASSERT_TRUE(verdicts.count("FILE001.JPG") && verdicts.count("FILE002.JPG") && verdicts.count("FILE003.JPG")) << r.out;
  EXPECT_EQ(verdicts["FILE001.JPG"]["state"], "intact");
  EXPECT_EQ(verdicts["FILE002.JPG"]["state"], "damaged");
  EXPECT_EQ(verdicts["FILE003.JPG"]["state"], "damaged");
  for (const char* name : {"FILE002.JPG", "FILE003.JPG"}) {
    SCOPED_TRACE(name);
    const int percent = verdicts[name]["decoded_percent"].get<int>();
    EXPECT_GT(percent, 30);
    EXPECT_LT(percent, 100);
  }
  ASSERT_TRUE(verdicts.count("FILE001.PNG")) << r.out;
  EXPECT_EQ(verdicts["FILE001.PNG"]["state"], "not checked");
}

TEST_F(CliVerdictTest, VerdictSelectsWhatScanListsAndRecoverCopies) {
  const CommandResult damaged = Cli({"scan", "--mode", "media", "--verdict", "damaged", image_.string()});
  ASSERT_EQ(damaged.exitCode, 0) << damaged.err;
  EXPECT_EQ(damaged.out.find("FILE001.JPG"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("FILE002.JPG"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("FILE003.JPG"), std::string::npos) << damaged.out;
  EXPECT_EQ(damaged.out.find("PNG"), std::string::npos) << damaged.out;

  const fs::path dest = dir_ / "out";
  const fs::path report = dir_ / "report.xml";
  const CommandResult r = Cli({"recover", "--mode", "media", "--verdict", "intact,reassembled", "--report",
                               report.string(), image_.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<fs::path> copied;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.is_regular_file() && f.path().extension() == ".JPG") copied.push_back(f.path());
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(test::ReadFile(copied[0]), whole_);
  EXPECT_NE(test::ReadFile(report).find("<tarnwick:verdict>intact</tarnwick:verdict>"), std::string::npos);

  const CommandResult bad = Cli({"scan", "--mode", "media", "--verdict", "intact,whole", image_.string()});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(bad.err.find("'whole' is not a verdict"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace tarnwick
