// Disk images in container formats (qemu-img's QCOW2, VHD, VHDX and VMDK,
// ewfacquire's E01, one file and split) as SOURCE, end to end: every command
// answers as it does on the raw disk they were made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;

const fs::path kFixtures = fs::path(TARNWICK_FIXTURES_DIR);

fs::path Unpack(const fs::path& dir, const std::string& name) {
  const fs::path to = dir / name;
  const CommandResult r = RunCommand(
      {"sh", "-c", "xz -dc '" + (kFixtures / "images" / (name + ".xz")).string() + "' > '" + to.string() + "'"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return to;
}

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv);
}

// Every file under root, by its path relative to root.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
  return files;
}

// Output of a command with the source's path (as the command echoes it)
// replaced, so runs on different files compare.
std::string WithoutPath(std::string text, const std::string& path) {
  for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "SOURCE");
  return text;
}

struct Outputs {
  std::string info, partitions, partitionsJson, deleted, deletedInPartition;
  std::map<std::string, std::string> recoveredDeleted, recoveredMedia;
};

Outputs RunAll(const TempDir& dir, const fs::path& source, const std::string& tag) {
  const std::string s = source.string();
  Outputs o;
  const auto run = [&](std::vector<std::string> args, std::string& out) {
    const CommandResult r = Cli(dir, args);
    EXPECT_EQ(r.exitCode, 0) << tag << ": " << args.front() << ": " << r.err;
    out = WithoutPath(r.out, s);
  };
  run({"info", s}, o.info);
  run({"partitions", s}, o.partitions);
  run({"partitions", "--json", s}, o.partitionsJson);
  run({"scan", "--mode", "deleted", "--json", s}, o.deleted);
  run({"scan", "--mode", "deleted", "--partition", "1", s}, o.deletedInPartition);
  std::string ignored;
  run({"recover", "--mode", "deleted", s, (dir / ("deleted-" + tag)).string()}, ignored);
  run({"recover", s, (dir / ("media-" + tag)).string()}, ignored);
  o.recoveredDeleted = Tree(dir / ("deleted-" + tag));
  o.recoveredMedia = Tree(dir / ("media-" + tag));
  return o;
}

TEST(CliImageTest, EveryContainerAnswersAsTheRawDisk) {
  TempDir dir;
  const Outputs raw = RunAll(dir, Unpack(dir.path(), "disk.img"), "raw");
  // The raw disk's answers are the fixture's: one FAT12 partition, two
  // deleted files coming back as the files that were put there.
  EXPECT_NE(raw.info.find("\nsectors: 4096\n"), std::string::npos) << raw.info;
  EXPECT_NE(raw.partitions.find("1\t2048\t2048\tFAT12\tIMAGES"), std::string::npos) << raw.partitions;
  const std::string goneJpg = ReadFile(kFixtures / "camera" / "Kodak_CX7530.jpg");
  const std::string gif = ReadFile(kFixtures / "pictures" / "picture89a.gif");
  const std::string keptJpg = ReadFile(kFixtures / "camera" / "Canon_40D.jpg");
  ASSERT_EQ(raw.recoveredDeleted.size(), 2u);
  std::vector<std::string> deletedBytes;
  for (const auto& [name, bytes] : raw.recoveredDeleted) deletedBytes.push_back(bytes);
  EXPECT_TRUE((deletedBytes[0] == gif && deletedBytes[1] == goneJpg) ||
              (deletedBytes[0] == goneJpg && deletedBytes[1] == gif));
  ASSERT_EQ(raw.recoveredMedia.size(), 3u);
  std::size_t carvedOriginals = 0;
  for (const auto& [name, bytes] : raw.recoveredMedia)
    carvedOriginals += bytes == gif || bytes == goneJpg || bytes == keptJpg;
  EXPECT_EQ(carvedOriginals, 3u);

  const std::vector<std::vector<std::string>> containers = {
      {"disk.qcow2"},       {"disk-dynamic.vhd"},
      {"disk-fixed.vhd"},   {"disk.vhdx"},
      {"disk-sparse.vmdk"}, {"disk-split.vmdk", "disk-split-s001.vmdk"},
      {"disk.E01"},         {"split.E01", "split.E02", "split.E03"},
  };
  for (const auto& files : containers) {
    SCOPED_TRACE(files.front());
    const fs::path folder = dir / ("in-" + files.front());
    fs::create_directory(folder);
    for (const std::string& f : files) Unpack(folder, f);
    const Outputs o = RunAll(dir, folder / files.front(), files.front());
    EXPECT_EQ(o.info, raw.info);
    EXPECT_EQ(o.partitions, raw.partitions);
    EXPECT_EQ(o.partitionsJson, raw.partitionsJson);
    EXPECT_EQ(o.deleted, raw.deleted);
    EXPECT_EQ(o.deletedInPartition, raw.deletedInPartition);
    EXPECT_TRUE(o.recoveredDeleted == raw.recoveredDeleted);
    EXPECT_TRUE(o.recoveredMedia == raw.recoveredMedia);
  }
}

TEST(CliImageTest, TheContentDecidesNotTheName) {
  TempDir dir;
  const fs::path raw = Unpack(dir.path(), "disk.img");
  const fs::path disguised = dir / "card.img";
  fs::rename(Unpack(dir.path(), "disk.vhdx"), disguised);
  const fs::path namedLikeEwf = dir / "plain.E01";
  fs::copy_file(raw, namedLikeEwf);

  const CommandResult expected = Cli(dir, {"partitions", raw.string()});
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  for (const fs::path& p : {disguised, namedLikeEwf}) {
    SCOPED_TRACE(p.filename().string());
    const CommandResult r = Cli(dir, {"partitions", p.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    const CommandResult info = Cli(dir, {"info", p.string()});
    EXPECT_NE(info.out.find("\nsectors: 4096\n"), std::string::npos) << info.out;
  }
  // The VHDX file is 16 MiB: read as raw bytes it would be 32768 sectors.
  EXPECT_GT(fs::file_size(disguised), 4096u * 512);
}

TEST(CliImageTest, ADamagedContainerIsAClearErrorOrReadsAsBadSectors) {
  TempDir dir;
  // Cut in half: refused at once, with the file and the library's words.
  for (const auto& [name, library] : std::vector<std::pair<std::string, std::string>>{
           {"disk-dynamic.vhd", "libvhdi_"}, {"disk.E01", "segment files are incomplete or damaged"}}) {
    SCOPED_TRACE(name);
    const std::string whole = ReadFile(Unpack(dir.path(), name));
    const fs::path cut = dir / ("cut-" + name);
    test::WriteFile(cut, whole.substr(0, whole.size() / 2));
    for (const char* command : {"info", "partitions", "scan"}) {
      const CommandResult r = Cli(dir, {command, cut.string()});
      EXPECT_EQ(r.exitCode, 2) << command;
      EXPECT_EQ(r.err.rfind("tarnwick-cli: cannot open '" + cut.string() + "' as ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(library), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }

  // A QCOW2 image cut in half opens, but none of its clusters can be read:
  // the disk has its length and no readable sector, so no file system is
  // found and carving finds nothing.
  const std::string whole = ReadFile(Unpack(dir.path(), "disk.qcow2"));
  const fs::path cut = dir / "cut.qcow2";
  test::WriteFile(cut, whole.substr(0, whole.size() / 2));
  const CommandResult info = Cli(dir, {"info", cut.string()});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("\nsectors: 4096\n"), std::string::npos) << info.out;
  const CommandResult deleted = Cli(dir, {"scan", "--mode", "deleted", cut.string()});
  EXPECT_EQ(deleted.exitCode, 2);
  EXPECT_NE(deleted.err.find("cannot be recognized"), std::string::npos) << deleted.err;
  const CommandResult recovered = Cli(dir, {"recover", cut.string(), (dir / "out").string()});
  EXPECT_EQ(recovered.exitCode, 0) << recovered.err;
  EXPECT_TRUE(Tree(dir / "out").empty());
}

}  // namespace
}  // namespace tarnwick
