// scan --sort COLUMN [--descending] on the FAT16 fixture volume (mkfs.fat +
// mtools; see tests/fixtures): each folder's listing in the order of the
// file list, in the text and the JSON output; bad columns are usage errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

class CliSortTest : public testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_ / "fat16.img";
    const fs::path fixture = fs::path(TARNWICK_FIXTURES_DIR) / "fat/fat16.img.xz";
    ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + fixture.string() + "' > '" + image_.string() + "'"}).exitCode, 0);
  }
  CommandResult Scan(std::vector<std::string> args) {
    std::vector<std::string> argv{TARNWICK_CLI_PATH, "--quiet", "--log", (dir_ / "log.txt").string(), "scan",
                                  "--mode", "deleted"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(image_.string());
    return RunCommand(argv);
  }

  TempDir dir_;
  fs::path image_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The paths of the JSON document's nodes below the root, in pre-order.
void JsonPaths(const nlohmann::json& node, const std::string& path, std::vector<std::string>& out) {
  for (const auto& child : node["children"]) {
    const std::string childPath = path.empty() ? child["name"].get<std::string>()
                                               : path + "/" + child["name"].get<std::string>();
    out.push_back(childPath);
    JsonPaths(child, childPath, out);
  }
}

TEST_F(CliSortTest, SizeDescendingGivesTheExactOrder) {
  // Folders by the sums of the files below them: frag 30 x 4096 = 122880,
  // #hotos 65000, many 25310, docs 19100 (reports 7000 before #ld 3100);
  // the frag pieces are all 4096 bytes, so they come in the reverse of
  // their ascending (tree) order.
  std::string expected =
      "00\t-\t1 FAT16\n"
      "00\t-\t1 FAT16/frag\n";
  for (int n = 59; n >= 1; n -= 2) {
    char line[64];
    std::snprintf(line, sizeof line, "01\t4096\t1 FAT16/frag/#iece%02d.bin\n", n);
    expected += line;
  }
  expected +=
      "01\t-\t1 FAT16/#hotos\n"
      "01\t-\t1 FAT16/#hotos/#aw\n"
      "01\t15000\t1 FAT16/#hotos/#aw/#MG_0003.CR2\n"
      "01\t30000\t1 FAT16/#hotos/#mg_0001.jpg\n"
      "01\t20000\t1 FAT16/#hotos/#mg_0002.jpg\n"
      "00\t-\t1 FAT16/many\n";
  for (int n = 60; n >= 3; n -= 3) {
    char line[128];
    std::snprintf(line, sizeof line, "01\t%d\t1 FAT16/many/Quarterly statement number %02d for the archive.txt\n",
                  211 + 111 * (n / 3 - 1), n);
    expected += line;
  }
  expected +=
      "00\t-\t1 FAT16/docs\n"
      "00\t-\t1 FAT16/docs/reports\n"
      "00\t-\t1 FAT16/docs/reports/2023\n"
      "01\t7000\t1 FAT16/docs/reports/2023/#RAFT2.BIN\n"
      "01\t-\t1 FAT16/docs/#ld\n"
      "01\t2500\t1 FAT16/docs/#ld/#.bin\n"
      "01\t600\t1 FAT16/docs/#ld/#.txt\n"
      "01\t9000\t1 FAT16/docs/Old Report (final).doc\n"
      "01\t57044\t1 FAT16/scattered.bin\n"
      "01\t5000\t1 FAT16/#RAFT.BIN\n"
      "01\t1500\t1 FAT16/Long file name with spaces.txt\n"
      "01\t700\t1 FAT16/Grüße aus Köln.txt\n";

  const CommandResult text = Scan({"--sort", "size", "--descending"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, expected);

  // The JSON document lists its nodes in the same order.
  const CommandResult json = Scan({"--json", "--sort", "size", "--descending"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::vector<std::string> paths;
  JsonPaths(nlohmann::json::parse(json.out)["root"], "", paths);
  std::vector<std::string> textPaths;
  for (const std::string& line : Lines(expected)) textPaths.push_back(line.substr(line.rfind('\t') + 1));
  EXPECT_EQ(paths, textPaths);
}

TEST_F(CliSortTest, AscendingIsTheReverseWithinEachGroup) {
  const CommandResult up = Scan({"--sort", "size"});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  std::vector<std::string> top;
  for (const std::string& line : Lines(up.out)) {
    const std::string path = line.substr(line.rfind('\t') + 1);
    if (path.rfind("1 FAT16/", 0) == 0 && path.find('/', 8) == std::string::npos) top.push_back(path.substr(8));
  }
  const std::vector<std::string> expected{
      "docs",      "many",         "#hotos", "frag", "Grüße aus Köln.txt", "Long file name with spaces.txt",
      "#RAFT.BIN", "scattered.bin"};
  EXPECT_EQ(top, expected);
}

TEST_F(CliSortTest, NameIsTheDefaultOrder) {
  const CommandResult plain = Scan({});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const CommandResult byName = Scan({"--sort", "name"});
  EXPECT_EQ(byName.exitCode, 0);
  EXPECT_EQ(byName.out, plain.out);
  // --descending alone turns the order by name round: folders still first.
  const CommandResult down = Scan({"--descending"});
  ASSERT_EQ(down.exitCode, 0) << down.err;
  const auto lines = Lines(down.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "00\t-\t1 FAT16/many");
  EXPECT_EQ(lines.back(), "01\t5000\t1 FAT16/#RAFT.BIN");  // "#" sorts before letters
  EXPECT_NE(down.out, plain.out);
}

TEST_F(CliSortTest, EveryColumnIsAcceptedAndAnUnknownOneIsAUsageError) {
  for (const char* column : {"name", "size", "type", "modified", "created", "accessed", "count", "status"}) {
    const CommandResult r = Scan({"--sort", column});
    EXPECT_EQ(r.exitCode, 0) << column << ": " << r.err;
    EXPECT_EQ(Lines(r.out).size(), Lines(Scan({}).out).size()) << column;
  }
  for (const char* column : {"bogus", "Size", "", "1"}) {
    const CommandResult r = Scan({"--sort", column});
    EXPECT_EQ(r.exitCode, 2) << column;
    EXPECT_EQ(r.out, "") << column;
    EXPECT_EQ(r.err.rfind("tarnwick-cli: ", 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("--sort"), std::string::npos) << r.err;
  }
  // Without a column at all.
  const CommandResult missing =
      RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir_ / "log.txt").string(), "scan", image_.string(), "--sort"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(Lines(missing.err).size(), 1u) << missing.err;
}

}  // namespace
}  // namespace tarnwick
