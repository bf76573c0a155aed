// scan and recover with search criteria, on the NTFS and FAT32 fixture
// volumes (mkfs.ntfs + ntfs-3g, mkfs.fat + mtools; see tests/fixtures).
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

const fs::path kFixtures = TARNWICK_FIXTURES_DIR;

class CliSearchTest : public testing::Test {
 protected:
  fs::path Unpack(const std::string& fixture, const std::string& name) {
    const fs::path image = dir_ / name;
    EXPECT_EQ(RunCommand({"sh", "-c", "xz -dc '" + (kFixtures / fixture).string() + "' > '" + image.string() + "'"})
                  .exitCode,
              0);
    return image;
  }
  // Runs the tool in the time zone UTC, so that dates are days of UTC.
  CommandResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "TZ=UTC", TARNWICK_CLI_PATH, "--quiet", "--log", (dir_ / "log.txt").string()});
    return RunCommand(args);
  }

  TempDir dir_;
};

// sha256 of every file below root, by path relative to it.
std::map<std::string, std::string> HashTree(const fs::path& root) {
  std::map<std::string, std::string> hashes;
  if (!fs::exists(root)) return hashes;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file()) continue;
    const CommandResult r = RunCommand({"sha256sum", f.path().string()});
    hashes[fs::relative(f.path(), root).string()] = r.out.substr(0, 64);
  }
  return hashes;
}

// sha256 by path of the manifest's entries (path is the last field).
std::map<std::string, std::string> ManifestHashes(const std::string& manifest) {
  std::map<std::string, std::string> hashes;
  std::ifstream in(kFixtures / manifest);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
    if (fields.size() >= 4) hashes[fields.back()] = fields[2];
  }
  return hashes;
}

TEST_F(CliSearchTest, RecoverTakesOnlyTheMatchingDeletedFiles) {
  const struct {
    const char* fixture;
    const char* manifest;
    const char* node;
    std::vector<std::string> args;
    // Recovered path below the file-system folder -> path in the manifest.
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"ntfs/deleted.img.xz",
       "ntfs/deleted.manifest",
       "1 NTFS",
       {"--name", "img", "--extensions", "*.jpg"},
       {{"photos/img_0001.jpg", "photos/img_0001.jpg"}, {"photos/img_0002.jpg", "photos/img_0002.jpg"}}},
      {"ntfs/deleted.img.xz",
       "ntfs/deleted.manifest",
       "1 NTFS",
       {"--name", "IMG_0003"},
       {{"photos/raw/img_0003.cr2", "photos/raw/img_0003.cr2"}}},
      {"ntfs/deleted.img.xz",
       "ntfs/deleted.manifest",
       "1 NTFS",
       {"--extensions", "*.txt;*.bin", "--bigger-than", "97"},
       {{"compressed/gone.txt", "compressed/gone.txt"}}},
      // A deleted 8.3 entry has lost its first character: "#RAFT.BIN".
      {"fat/fat32.img.xz",
       "fat/fat32.manifest",
       "1 FAT32",
       {"--name", "raft?", "--extensions", "*.bin"},
       {{"#RAFT.BIN", "DRAFT.BIN"}, {"docs/reports/2023/#RAFT2.BIN", "docs/reports/2023/DRAFT2.BIN"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path image = Unpack(c.fixture, "volume" + std::to_string(n) + ".img");
    const fs::path dest = dir_ / ("out" + std::to_string(n++));
    std::vector<std::string> args = {"recover", "--mode", "deleted"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {image.string(), dest.string()});
    const CommandResult r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Recovered " + std::to_string(c.expected.size()) + " files (", 0), 0u) << r.out;
    const auto recovered = HashTree(dest / c.node);
    const auto manifest = ManifestHashes(c.manifest);
    std::set<std::string> paths;
    for (const auto& [path, hash] : recovered) paths.insert(path);
    std::set<std::string> wanted;
    for (const auto& [path, source] : c.expected) {
      wanted.insert(path);
      ASSERT_TRUE(manifest.count(source)) << source;
      EXPECT_EQ(recovered.count(path) ? recovered.at(path) : "", manifest.at(source)) << path;
    }
    EXPECT_EQ(paths, wanted) << c.args[0];
  }
}

TEST_F(CliSearchTest, ScanListsTheMatchesAndTheFoldersAboveThem) {
  const fs::path image = Unpack("ntfs/deleted.img.xz", "ntfs.img");
  CommandResult r = Cli({"scan", "--mode", "deleted", "--name", "img_000", "--extensions", "*.jpg;*.cr2",
                         "--smaller-than", "40", image.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "00\t-\t1 NTFS\n"
            "01\t-\t1 NTFS/photos\n"
            "01\t-\t1 NTFS/photos/raw\n"
            "01\t30000\t1 NTFS/photos/raw/img_0003.cr2\n"
            "01\t40000\t1 NTFS/photos/img_0001.jpg\n");  // 40 KB is 40960 bytes
  r = Cli({"scan", "--mode", "deleted", "--name", "img_000", "--extensions", "*.jpg", "--smaller-than", "40",
           "--json", image.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  const auto& photos = doc["root"]["children"][0]["children"];
  ASSERT_EQ(photos.size(), 1u);
  ASSERT_EQ(photos[0]["children"].size(), 1u);
  EXPECT_EQ(photos[0]["children"][0]["name"], "img_0001.jpg");

  r = Cli({"scan", "--mode", "deleted", "--name", "no such name", image.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(CliSearchTest, DatesAreWholeDaysWithBothBoundsInclusive) {
  const fs::path image = Unpack("ntfs/deleted.img.xz", "ntfs.img");
  // The day img_0001.jpg was last written, from the JSON document (UTC).
  CommandResult r = Cli({"scan", "--mode", "deleted", "--json", "--name", "img_0001.jpg", image.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  const std::string modified = doc["root"]["children"][0]["children"][0]["children"][0]["modified"];
  const std::string created = doc["root"]["children"][0]["children"][0]["children"][0]["created"];
  const std::string day = modified.substr(0, 10);
  ASSERT_EQ(created.substr(0, 10), day) << "the fixture's files were made on one day";
  const std::string line = "01\t40000\t1 NTFS/photos/img_0001.jpg\n";

  const struct {
    std::vector<std::string> dates;
    bool listed;
  } cases[] = {
      {{"--modified-after", day, "--modified-before", day}, true},
      {{"--modified-after", day}, true},
      {{"--modified-before", day}, true},
      {{"--created-after", day, "--created-before", day}, true},
      {{"--accessed-after", day}, true},
      {{"--modified-before", "2001-01-01"}, false},
      {{"--modified-after", "9999-12-31"}, false},
      // Given backwards: swapped.
      {{"--modified-after", day, "--modified-before", "2001-01-01"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"scan", "--mode", "deleted", "--name", "img_0001"};
    args.insert(args.end(), c.dates.begin(), c.dates.end());
    args.push_back(image.string());
    r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find(line) != std::string::npos, c.listed) << c.dates[0] << " " << c.dates[1] << "\n" << r.out;
  }
}

TEST_F(CliSearchTest, BadCriteriaAreUsageErrorsThatSayWhich) {
  const fs::path image = Unpack("ntfs/deleted.img.xz", "ntfs.img");
  const struct {
    std::vector<std::string> args;
    const char* names;  // what the message must name
  } cases[] = {
      {{"--modified-after", "2023-02-30"}, "--modified-after: '2023-02-30' is not a date"},
      {{"--created-before", "13/01/2023"}, "--created-before: '13/01/2023' is not a date"},
      {{"--accessed-after", "2023-1-5"}, "--accessed-after"},
      {{"--smaller-than", "-5"}, "--smaller-than: '-5' is a negative size"},
      {{"--bigger-than=-1"}, "--bigger-than: '-1' is a negative size"},
      {{"--bigger-than", "12kb"}, "--bigger-than: '12kb' is not a size"},
      {{"--smaller-than", "1000000001"}, "--smaller-than"},
      {{"--smaller-than", "5", "--bigger-than", "1"}, "one size bound"},
      {{"--modified-after", "2023-01-01", "--created-before", "2023-02-01"}, "one time"},
      {{"--name", "a/b"}, "--name"},
      {{"--name", "c:x"}, "--name"},
      {{"--name", std::string(260, 'x')}, "--name: longer than 259"},
      {{"--extensions", std::string(1024, 'x')}, "--extensions: longer than 1023"},
  };
  for (const char* command : {"scan", "recover"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args = {command, "--mode", "deleted"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back(image.string());
      const fs::path dest = dir_ / "never";
      if (std::string(command) == "recover") args.push_back(dest.string());
      const CommandResult r = Cli(args);
      EXPECT_EQ(r.exitCode, 2) << command << " " << c.args[0];
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("tarnwick-cli: ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dest));
    }
  }
}

}  // namespace
}  // namespace tarnwick
