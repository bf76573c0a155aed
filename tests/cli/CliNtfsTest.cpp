// scan and recover in deleted mode, end to end on a real NTFS image (made by
// mkfs.ntfs and filled through ntfs-3g; see tests/fixtures/ntfs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

extern char** environ;

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

const fs::path kFixtures = TARNWICK_FIXTURES_DIR;

struct ManifestEntry {
  std::string kind, sha256, path;
  std::uint64_t size = 0;
};

std::vector<ManifestEntry> ReadManifest() {
  std::vector<ManifestEntry> entries;
  std::ifstream in(kFixtures / "ntfs/deleted.manifest");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ManifestEntry e;
    std::string size;
    std::getline(fields, e.kind, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, e.sha256, '\t');
    std::getline(fields, e.path);
    e.size = std::stoull(size);
    entries.push_back(e);
  }
  return entries;
}

std::string Sha256(const fs::path& file) {
  const CommandResult r = RunCommand({"sha256sum", file.string()});
  return r.out.substr(0, 64);
}

class CliNtfsTest : public testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_ / "deleted.img";
    ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + (kFixtures / "ntfs/deleted.img.xz").string() + "' > '" +
                                          image_.string() + "'"})
                  .exitCode,
              0);
  }
  CommandResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {TARNWICK_CLI_PATH, "--log", (dir_ / "log.txt").string()});
    return RunCommand(args);
  }

  TempDir dir_;
  fs::path image_;
};

TEST_F(CliNtfsTest, ScanListingMatchesGolden) {
  const CommandResult r = Cli({"scan", "--mode", "deleted", image_.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, test::ReadFile(fs::path(TARNWICK_GOLDEN_DIR) / "scan_deleted_ntfs.txt"));
  EXPECT_EQ(r.err, "");
}

// The extents in the JSON document point at the file's bytes in SOURCE.
TEST_F(CliNtfsTest, JsonExtentsAddressTheBytesInSource) {
  const CommandResult r = Cli({"scan", "--mode", "deleted", "--json", image_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["source"], image_.string());
  EXPECT_EQ(doc["mode"], "deleted");
  ASSERT_EQ(doc["root"]["children"].size(), 1u);
  const auto& fs = doc["root"]["children"][0];
  EXPECT_EQ(fs["name"], "1 NTFS");

  std::map<std::string, nlohmann::json> byPath;
  std::function<void(const nlohmann::json&, const std::string&)> walk = [&](const nlohmann::json& n,
                                                                            const std::string& path) {
    for (const auto& c : n["children"]) {
      const std::string p = path + "/" + c["name"].get<std::string>();
      byPath[p] = c;
      walk(c, p);
    }
  };
  walk(fs, "");
  const std::string image = test::ReadFile(image_);
  int checked = 0;
  for (const ManifestEntry& e : ReadManifest()) {
    if (e.kind != "deleted" || !byPath.count("/" + e.path)) continue;
    const auto& node = byPath["/" + e.path];
    EXPECT_EQ(node["size"], e.size);
    EXPECT_EQ(node["status"], 1);
    EXPECT_TRUE(node["modified"].is_string());
    if ((node["attributes"].get<int>() & 0x800) != 0) continue;  // compressed bytes differ
    std::string bytes;
    for (const auto& x : node["extents"]) {
      if (x.contains("resident")) {
        bytes += image.substr(x["sector"].get<std::size_t>() * 512 + x["offset"].get<std::size_t>(), e.size);
      } else if (x.contains("sparse")) {
        bytes += std::string(x["count"].get<std::size_t>() * 512, '\0');
      } else {
        bytes += image.substr(x["sector"].get<std::size_t>() * 512, x["count"].get<std::size_t>() * 512);
      }
    }
    bytes.resize(e.size);
    test::WriteFile(dir_ / "extent.bin", bytes);
    EXPECT_EQ(Sha256(dir_ / "extent.bin"), e.sha256) << e.path;
    ++checked;
  }
  EXPECT_GE(checked, 4);
}

// Every deleted file comes back byte-identical under its own name and
// folder; orphans come back under the lost-files folder.
TEST_F(CliNtfsTest, RecoverBringsDeletedFilesBackByteIdentical) {
  const fs::path dest = dir_ / "out/recovered";
  const CommandResult r = Cli({"--quiet", "recover", "--mode", "deleted", image_.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Recovered ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" into " + dest.string() + ", 0 failed\n"), std::string::npos) << r.out;
  const fs::path root = dest / "1 NTFS";
  ASSERT_TRUE(fs::is_directory(root));
  int checked = 0;
  for (const ManifestEntry& e : ReadManifest()) {
    if (e.kind == "deleted" && fs::exists(root / e.path)) {
      EXPECT_EQ(Sha256(root / e.path), e.sha256) << e.path;
      ++checked;
    } else if (e.kind == "deleted" || e.kind == "orphan") {
      // Its folder is gone: it waits under LostFiles.
      bool found = false;
      for (const auto& f : fs::recursive_directory_iterator(root / "LostFiles"))
        if (f.path().filename() == fs::path(e.path).filename()) {
          EXPECT_EQ(Sha256(f.path()), e.sha256) << e.path;
          found = true;
        }
      EXPECT_TRUE(found) << e.path;
      checked += found;
    } else {
      EXPECT_FALSE(fs::exists(root / e.path)) << "intact file recovered: " << e.path;
    }
  }
  EXPECT_GE(checked, 9);

  // A second run never overwrites: the tree goes into a numbered folder.
  const CommandResult again = Cli({"--quiet", "recover", "--mode", "deleted", image_.string(), dest.string()});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(fs::is_directory(dest / "1 NTFS_000"));
}

TEST_F(CliNtfsTest, BadSourcesAndDestinations) {
  test::WriteFile(dir_ / "zeros.img", std::string(1 << 20, '\0'));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"scan", "--mode", "deleted", (dir_ / "zeros.img").string()}, "cannot be recognized"},
      {{"recover", "--mode", "deleted", image_.string(), image_.string()}, "source image"},
      {{"scan", "--mode", "sideways", image_.string()}, "--mode"},
      // Every mode runs since 0.5; an option of another mode is still a
      // usage error.
      {{"scan", "--mode", "full", "--lost", "1", image_.string()}, "--lost is only for --mode partition"},
  };
  for (const auto& c : cases) {
    const CommandResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A destination that fills up: the files that do not fit are reported one
// by one, the run goes on and ends with exit code 1.
TEST_F(CliNtfsTest, FullDestinationReportsFailedFiles) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  if (RunCommand({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small.string()}).exitCode != 0)
    GTEST_SKIP() << "cannot mount tmpfs";
  const CommandResult r = Cli({"--quiet", "recover", "--mode", "deleted", image_.string(), small.string()});
  RunCommand({"umount", small.string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("tarnwick-cli: failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Recovered "), 0u);
  EXPECT_EQ(r.out.find(", 0 failed"), std::string::npos) << r.out;
}

// Ctrl-C during a recovery: the run stops at its next cancel check, says so,
// exits with 130, and what was written stays. The volume holds one deleted
// file of 512 MiB (a hole but for its first 4 KiB), so the copy runs long
// enough to be interrupted once its output file has appeared.
TEST(CliCancelTest, CtrlCStopsTheRecovery) {
  TempDir dir;
  const fs::path image = dir / "sparse.img";
  ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + (kFixtures / "ntfs/sparse-deleted.img.xz").string() + "' > '" +
                                        image.string() + "'"})
                .exitCode,
            0);
  const fs::path dest = dir / "dest";
  const fs::path partial = dest / "1 NTFS" / "big.bin";
  const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string log = (dir / "log.txt").string(), src = image.string(), dst = dest.string();
  const char* argv[] = {TARNWICK_CLI_PATH, "--log", log.c_str(), "recover", "--mode", "deleted",
                        src.c_str(),       dst.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  bool interrupted = false;
  for (int i = 0; i < 20000 && !interrupted; ++i) {
    std::error_code ec;
    if (fs::exists(partial, ec)) {
      kill(pid, SIGINT);
      interrupted = true;
    } else {
      usleep(500);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(interrupted);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_NE(test::ReadFile(err).find("tarnwick-cli: cancelled"), std::string::npos) << test::ReadFile(err);
  EXPECT_EQ(test::ReadFile(out).rfind("Recovered 0 files", 0), 0u) << test::ReadFile(out);
  // The partial file stays, short of its size.
  ASSERT_TRUE(fs::exists(partial));
  EXPECT_LT(fs::file_size(partial), 512u << 20);
}

// ---- named $DATA streams ----

// The stream fixture (tests/fixtures/ntfs/make-streams-fixture.sh): every
// file and stream The Sleuth Kit lists, by its path ("docs/readme.txt:thumb")
// and address for icat; its own system files and orphans left out, and the
// folder stream it lists a second time under the folder's "." entry.
std::map<std::string, std::string> FlsPaths(const fs::path& image) {
  std::map<std::string, std::string> paths;
  for (const test::FlsEntry& e : test::ListWithFls(image))
    if (e.path.rfind("$", 0) != 0 && e.path.find("/.:") == std::string::npos) paths[e.path] = e.address;
  return paths;
}

std::map<std::string, std::string> StreamManifest() {
  std::map<std::string, std::string> hashes;
  std::ifstream in(kFixtures / "ntfs/streams.manifest");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string state, size, sha, path;
    std::getline(fields, state, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, sha, '\t');
    std::getline(fields, path);
    hashes[path] = sha;
  }
  return hashes;
}

class CliNtfsStreamsTest : public CliNtfsTest {
 protected:
  void SetUp() override {
    image_ = dir_ / "streams.img";
    ASSERT_EQ(RunCommand({"sh", "-c",
                          "xz -dc '" + (kFixtures / "ntfs/streams.img.xz").string() + "' > '" + image_.string() + "'"})
                  .exitCode,
              0);
  }
  // The paths of a scan's text output below "1 NTFS/".
  std::set<std::string> ScanPaths(const std::vector<std::string>& mode) {
    std::vector<std::string> args{"scan"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back(image_.string());
    const CommandResult scan = Cli(args);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    std::set<std::string> paths;
    std::istringstream lines(scan.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string path = line.substr(line.rfind('\t') + 1);
      if (path.rfind("1 NTFS/", 0) == 0 && path.find("/Raw Files") == std::string::npos) paths.insert(path.substr(7));
    }
    return paths;
  }
  std::map<std::string, std::string> Recovered(const std::vector<std::string>& mode, const std::string& name) {
    std::vector<std::string> args{"recover"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back(image_.string());
    args.push_back((dir_ / name).string());
    const CommandResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> hashes;
    const fs::path root = dir_ / name / "1 NTFS";
    if (!fs::is_directory(root)) return hashes;
    for (const auto& f : fs::recursive_directory_iterator(root))
      if (f.is_regular_file()) hashes[fs::relative(f.path(), root).string()] = Sha256(f.path());
    return hashes;
  }
};

TEST_F(CliNtfsStreamsTest, EveryStreamIsListedAndRecoveredAsTheSleuthKitReadsIt) {
  const std::map<std::string, std::string> theirs = FlsPaths(image_);
  ASSERT_TRUE(theirs.count("mult1.dat:ADS"));
  ASSERT_TRUE(theirs.count("file13.dll:here"));
  std::set<std::string> theirPaths;
  for (const auto& [path, address] : theirs) theirPaths.insert(path);
  EXPECT_EQ(ScanPaths({"--mode", "full"}), theirPaths);

  // Full mode: every file and stream, byte for byte as icat reads it.
  const std::map<std::string, std::string> full = Recovered({"--mode", "full"}, "full");
  const std::map<std::string, std::string> manifest = StreamManifest();
  int streams = 0;
  for (const auto& [path, address] : theirs) {
    if (path == "docs") continue;
    const fs::path icat = dir_ / "icat.bin";
    ASSERT_EQ(
        RunCommand({"sh", "-c", "icat '" + image_.string() + "' " + address + " > '" + icat.string() + "'"}).exitCode,
        0);
    ASSERT_TRUE(full.count(path)) << path;
    EXPECT_EQ(full.at(path), Sha256(icat)) << path;
    EXPECT_EQ(full.at(path), manifest.at(path)) << path;
    if (path.find(':') != std::string::npos) ++streams;
  }
  EXPECT_EQ(streams, 5);

  // Deleted mode: the deleted file and its stream.
  EXPECT_EQ(ScanPaths({"--mode", "deleted"}), (std::set<std::string>{"mult1.dat", "mult1.dat:ADS"}));
  const std::map<std::string, std::string> deleted = Recovered({"--mode", "deleted"}, "deleted");
  EXPECT_EQ(deleted, (std::map<std::string, std::string>{{"mult1.dat", manifest.at("mult1.dat")},
                                                         {"mult1.dat:ADS", manifest.at("mult1.dat:ADS")}}));

  // Media mode with the file systems: the photo in a stream keeps its name.
  const std::map<std::string, std::string> media = Recovered({"--mode", "media", "--with-file-systems"}, "media");
  EXPECT_EQ(media, (std::map<std::string, std::string>{{"file13.dll:here", manifest.at("file13.dll:here")}}));
}

}  // namespace
}  // namespace tarnwick
