// Nothing the tool does writes to its source: every command and mode runs to
// its end against a read-only loop device (a block device that refuses to be
// opened for writing), and the image behind it keeps its checksum.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

std::string Sha256(const fs::path& file) { return RunCommand({"sha256sum", file.string()}).out.substr(0, 64); }

TEST(CliReadOnlyTest, EveryModeLeavesTheSourceAsItWas) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for loop devices";
  TempDir dir;
  // The MBR disk of the partition fixtures: FAT12 (with deleted files),
  // NTFS, FAT32, FAT16 and exFAT partitions and an unformatted one.
  const fs::path image = dir / "disk.img";
  const fs::path fixture = fs::path(TARNWICK_FIXTURES_DIR) / "partition" / "mbr.img.xz";
  ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + fixture.string() + "' > '" + image.string() + "'"}).exitCode, 0);
  const std::string before = Sha256(image);

  {
    test::LoopDevice loop(image);
    ASSERT_TRUE(loop.ok()) << "losetup --read-only";
    const std::string dev = loop.device();
    EXPECT_EQ(RunCommand({"blockdev", "--getro", dev}).out, "1\n");

    int run = 0;
    const auto cli = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()});
      return RunCommand(args);
    };
    const auto dest = [&] { return (dir / ("out" + std::to_string(++run))).string(); };
    std::vector<std::vector<std::string>> commands = {
        {"info", dev},
        {"partitions", dev},
        {"scan", dev},
        {"scan", "--mode", "media", "--json", dev},
        {"recover", dev, dest()},
        {"recover", "--mode", "media", "--partition", "1", dev, dest()},
    };
    for (const char* partition : {"1", "2", "3", "4", "5"}) {
      commands.push_back({"scan", "--mode", "deleted", "--partition", partition, dev});
      commands.push_back({"scan", "--mode", "deleted", "--json", "--partition", partition, dev});
      commands.push_back({"recover", "--mode", "deleted", "--partition", partition, dev, dest()});
    }
    for (const auto& args : commands) {
      const CommandResult r = cli(args);
      std::string line;
      for (const std::string& a : args) line += a + " ";
      // Opening the device for writing would fail; every command ends well.
      EXPECT_EQ(r.exitCode, 0) << line << "\n" << r.err;
    }
    // The deleted files of the FAT12 partition came back (the runs did work).
    EXPECT_TRUE(fs::exists(dir / "out3" / "1 FAT12")) << "recover --mode deleted --partition 1";
  }  // the loop device is detached here
  EXPECT_EQ(Sha256(image), before);
}

}  // namespace
}  // namespace tarnwick
