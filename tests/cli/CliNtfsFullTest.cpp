// NTFS volumes that lost their file system, end to end through the command
// line: a volume filled through ntfs-3g and quick-formatted again by mkntfs
// (tests/fixtures/ntfsfull), at the same and at a smaller cluster size, comes
// back through the full scan; the intact volume in a disk whose partition
// table is gone comes back through the partition mode. Every file must be
// recovered with its bytes, its name and the folders below the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

const fs::path kFixtures = fs::path(TARNWICK_FIXTURES_DIR) / "ntfsfull";

struct ManifestFile {
  std::uint64_t size = 0;
  std::string sha256;
  std::string path;  // below the root, '/' between folders
};

std::vector<ManifestFile> Manifest() {
  std::vector<ManifestFile> files;
  std::istringstream in(test::ReadFile(kFixtures / "intact.manifest"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    ManifestFile f;
    std::string size;
    std::getline(fields, size, '\t');
    std::getline(fields, f.sha256, '\t');
    std::getline(fields, f.path);
    f.size = std::stoull(size);
    files.push_back(f);
  }
  return files;
}

std::string Unxz(const std::string& name) {
  const CommandResult r = RunCommand({"xz", "-dc", (kFixtures / name).string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

std::string Sha256(const fs::path& file) { return RunCommand({"sha256sum", file.string()}).out.substr(0, 64); }

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// The recovered file whose path ends with the manifest's path, below a
// file-system folder; the folder it was found under goes to prefix.
fs::path FindRecovered(const fs::path& dest, const std::string& path, std::string& prefix) {
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), dest).generic_string();
    if (rel.size() > path.size() && rel.compare(rel.size() - path.size(), path.size(), path) == 0 &&
        rel[rel.size() - path.size() - 1] == '/') {
      prefix = rel.substr(0, rel.size() - path.size() - 1);
      return entry.path();
    }
  }
  return {};
}

struct FullCase {
  const char* name;
  const char* image;
};

class NtfsFullModeTest : public testing::TestWithParam<FullCase> {};

// The old volume is the suggested candidate and every old file comes back
// with its bytes and folders. The new volume's root took the old root's
// record, so the old top-level folders and files come back in the lost
// files, with everything below them in place.
TEST_P(NtfsFullModeTest, QuickFormattedVolumeComesBackWithNamesAndFolders) {
  TempDir dir;
  const fs::path image = dir / "volume.img";
  test::WriteFile(image, Unxz(GetParam().image));

  const CommandResult table = Cli(dir, {"scan", "--mode", "full", "--candidates", image.string()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  std::istringstream rows(table.out);
  std::string header, first;
  std::getline(rows, header);
  std::getline(rows, first);
  EXPECT_EQ(first.rfind("1\tPartition 1 NTFS\t", 0), 0u) << table.out;
  EXPECT_NE(first.find("\t100%\t"), std::string::npos) << table.out;
  EXPECT_EQ(first.substr(first.size() - 3), "yes") << table.out;

  const fs::path dest = dir / "out";
  const CommandResult r = Cli(dir, {"recover", "--mode", "full", image.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<ManifestFile> manifest = Manifest();
  ASSERT_FALSE(manifest.empty());
  for (const ManifestFile& f : manifest) {
    std::string prefix;
    const fs::path got = FindRecovered(dest, f.path, prefix);
    ASSERT_FALSE(got.empty()) << f.path;
    EXPECT_EQ(fs::file_size(got), f.size) << f.path;
    EXPECT_EQ(Sha256(got), f.sha256) << f.path;
    if (f.path.find('/') != std::string::npos)
      EXPECT_EQ(prefix, "1 NTFS/LostFiles") << f.path;
    else
      EXPECT_EQ(prefix.rfind("1 NTFS/LostFiles/", 0), 0u) << f.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, NtfsFullModeTest,
                         testing::Values(FullCase{"SameClusterSize", "requick.img.xz"},
                                         FullCase{"SmallerClusterSize", "requick1k.img.xz"}),
                         [](const testing::TestParamInfo<FullCase>& p) { return std::string(p.param.name); });

// The intact volume at 1 MiB in a disk whose table was zeroed: the partition
// mode finds it on its MiB boundary and rebuilds it with its own root.
TEST(NtfsPartitionModeTest, VolumeOfAZeroedTableComesBackAtItsPaths) {
  TempDir dir;
  std::string disk(2048 * 512, '\0');
  disk += Unxz("intact.img.xz");
  const std::uint64_t volumeSectors = (disk.size() / 512) - 2048;
  disk.append(2048 * 512, '\0');
  const fs::path image = dir / "disk.img";
  test::WriteFile(image, disk);

  const CommandResult finds = Cli(dir, {"scan", "--mode", "partition", image.string()});
  ASSERT_EQ(finds.exitCode, 0) << finds.err;
  // mkntfs leaves the last sector of the volume to the backup boot sector.
  const std::string row = "1\t2048\t" + std::to_string(volumeSectors - 1) + "\tNTFS\tOld Photos\t" +
                          std::to_string((volumeSectors - 1) * 512) + "\n";
  EXPECT_NE(finds.out.find(row), std::string::npos) << finds.out;

  const fs::path dest = dir / "out";
  const CommandResult r = Cli(dir, {"recover", "--mode", "partition", "--lost", "1", image.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const ManifestFile& f : Manifest()) {
    const fs::path got = dest / "1 NTFS" / f.path;
    ASSERT_TRUE(fs::is_regular_file(got)) << f.path;
    EXPECT_EQ(Sha256(got), f.sha256) << f.path;
  }
}

}  // namespace
}  // namespace tarnwick
