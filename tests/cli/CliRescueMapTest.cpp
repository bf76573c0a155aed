// Images of failing cards with the imaging tool's rescue map: what the tool
// could not read behaves as bad sectors do. Carving never takes it for data;
// a recovered file gets zeros there and is reported as damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;
using test::WriteFile;

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()});
  return RunCommand(args);
}

// A map whose areas are given as (first sector, sectors, status), in order,
// covering the whole image.
std::string MapOf(const std::vector<std::tuple<std::uint64_t, std::uint64_t, char>>& areas) {
  std::string text = "# Mapfile\n# current_pos  current_status  current_pass\n0x00000000     ?               1\n";
  for (const auto& [first, sectors, status] : areas) {
    char line[96];
    std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(first * 512),
                  static_cast<unsigned long long>(sectors * 512), status);
    text += line;
  }
  return text;
}

std::size_t CountFiles(const nlohmann::json& node) {
  std::size_t n = node.contains("size") && node["size"].is_number() ? 1 : 0;
  if (node.contains("children"))
    for (const auto& c : node["children"]) n += CountFiles(c);
  return n;
}

std::optional<nlohmann::json> FindNode(const nlohmann::json& node, const std::string& name) {
  if (node.contains("name") && node["name"] == name) return node;
  if (node.contains("children"))
    for (const auto& c : node["children"])
      if (auto found = FindNode(c, name)) return found;
  return std::nullopt;
}

TEST(CliRescueMapTest, CarvingNeverTakesWhatWasNotRescued) {
  TempDir dir;
  const std::string a = ReadFile(fs::path(TARNWICK_FIXTURES_DIR) / "camera" / "Canon_40D.jpg");
  const std::string b = ReadFile(fs::path(TARNWICK_FIXTURES_DIR) / "camera" / "Nikon_D70.jpg");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // 8 MiB image: one photo at sector 64, another at sector 8192. The second
  // lies in an area the imaging tool never read: whatever the image file
  // holds there (here: a stale copy) is not the card's.
  std::string image(8u << 20, '\0');
  image.replace(64 * 512, a.size(), a);
  image.replace(8192 * 512, b.size(), b);
  WriteFile(dir / "card.img", image);
  WriteFile(dir / "card.map", MapOf({{0, 8192, '+'}, {8192, 4096, '?'}, {12288, 4096, '+'}}));

  const CommandResult plain = Cli(dir, {"scan", "--json", (dir / "card.img").string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(CountFiles(nlohmann::json::parse(plain.out)["root"]), 2u);

  const CommandResult mapped =
      Cli(dir, {"scan", "--json", "--rescue-map", (dir / "card.map").string(), (dir / "card.img").string()});
  ASSERT_EQ(mapped.exitCode, 0) << mapped.err;
  EXPECT_EQ(CountFiles(nlohmann::json::parse(mapped.out)["root"]), 1u) << mapped.out;

  const fs::path dest = dir / "out";
  const CommandResult recovered =
      Cli(dir, {"recover", "--rescue-map", (dir / "card.map").string(), (dir / "card.img").string(), dest.string()});
  ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
  std::vector<std::string> files;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.is_regular_file()) files.push_back(ReadFile(f.path()));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0] == a);
}

TEST(CliRescueMapTest, DeletedFileWithUnrescuedSectorsComesBackWithZerosAndIsReported) {
  TempDir dir;
  const fs::path image = dir / "volume.img";
  const fs::path fixture = fs::path(TARNWICK_FIXTURES_DIR) / "fat" / "fat12.img.xz";
  ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + fixture.string() + "' > '" + image.string() + "'"}).exitCode, 0);
  const std::uint64_t sectors = fs::file_size(image) / 512;

  const CommandResult listing = Cli(dir, {"scan", "--mode", "deleted", "--json", image.string()});
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  const auto photo = FindNode(nlohmann::json::parse(listing.out)["root"], "#mg_0001.jpg");
  ASSERT_TRUE(photo.has_value());
  ASSERT_EQ((*photo)["extents"].size(), 1u);
  const std::uint64_t first = (*photo)["extents"][0]["sector"];
  const std::uint64_t size = (*photo)["size"];
  ASSERT_GT(size, 4u * 512);

  // Sectors 2 and 3 of the photo were bad on the card.
  WriteFile(dir / "volume.map",
            MapOf({{0, first + 2, '+'}, {first + 2, 2, '-'}, {first + 4, sectors - first - 4, '+'}}));
  const fs::path dest = dir / "out";
  const CommandResult r = Cli(dir, {"recover", "--mode", "deleted", "--rescue-map", (dir / "volume.map").string(),
                                    image.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(", 0 failed"), std::string::npos) << r.out;
  // tarnwick-cli: damaged: PATH: 2 sectors unreadable
  const std::string prefix = "tarnwick-cli: damaged: ";
  const std::size_t at = r.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string line = r.err.substr(at + prefix.size(), r.err.find('\n', at) - at - prefix.size());
  const std::string suffix = ": 2 sectors unreadable";
  ASSERT_GT(line.size(), suffix.size()) << line;
  ASSERT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
  const std::string path = line.substr(0, line.size() - suffix.size());
  EXPECT_NE(path.find("mg_0001.jpg"), std::string::npos) << path;
  const std::string got = ReadFile(path);
  const std::string source = ReadFile(image).substr(first * 512, size);
  ASSERT_EQ(got.size(), size);
  EXPECT_TRUE(got.substr(0, 1024) == source.substr(0, 1024));
  EXPECT_TRUE(got.substr(1024, 1024) == std::string(1024, '\0'));
  EXPECT_TRUE(got.substr(2048) == source.substr(2048));
  EXPECT_NE(source.substr(1024, 1024), std::string(1024, '\0')) << "the damaged sectors held data";

  // Without the map nothing is damaged.
  const CommandResult whole = Cli(dir, {"recover", "--mode", "deleted", image.string(), (dir / "out2").string()});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.err.find("damaged:"), std::string::npos) << whole.err;
}

TEST(CliRescueMapTest, AMapThatCannotBeReadIsAUsageError) {
  TempDir dir;
  WriteFile(dir / "card.img", std::string(1u << 20, '\0'));
  WriteFile(dir / "notes.txt", "shopping list\nmilk\n");
  const struct {
    std::string map;
    std::string message;
  } cases[] = {
      {(dir / "missing.map").string(), "cannot open rescue map"},
      {(dir / "notes.txt").string(), "is not a rescue map: line 1"},
  };
  for (const auto& c : cases) {
    const CommandResult r = Cli(dir, {"scan", "--rescue-map", c.map, (dir / "card.img").string()});
    EXPECT_EQ(r.exitCode, 2) << c.map;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tarnwick
