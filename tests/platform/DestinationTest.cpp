// Checks of a recovery destination: the codes of paths that cannot be
// used, and what the mount table says about the volume that holds one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Destination.h"
#include "support/TestSupport.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// The length limit counts the leading slash: "/" plus 245 letters is 246 characters and too long,
// while "/" plus 244 is exactly 245 and passes. "x" and "photos/out" are both relative, yet each
// expects its own code.
TEST(CheckDestination, CodesOfPathsThatCannotBeUsed) {
  test::TempDir dir;
  const std::string base = dir.path().string();
  fs::create_directories(dir.path() / "photos");
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {"", kDestinationEmpty},
      {"/" + std::string(245, 'a'), kDestinationTooLong},
      {"x", kDestinationInvalidPath},
      {"photos/out", kDestinationNotAbsolute},
      {base + "/ph*tos", kDestinationInvalidSymbol},
      {base + "/a|b", kDestinationInvalidSymbol},
      {base + "/photos/../photos", kDestinationInvalidPath},
      {base + "/photos", kDestinationOk},
      {base + "/photos/not/yet/made", kDestinationOk},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckDestination(c.path), c.code) << c.path;
  // The write test leaves nothing behind and made nothing.
  EXPECT_FALSE(fs::exists(dir.path() / "photos" / kWriteTestFileName));
  // An accepted path may name folders that do not exist yet; checking it must not create even the
  // first missing one.
  EXPECT_FALSE(fs::exists(dir.path() / "photos" / "not"));
  // A path of exactly 245 characters is not too long.
  EXPECT_NE(CheckDestination("/" + std::string(244, 'a')), kDestinationTooLong);
}

// The table describes mounts that are not real, over plain folders in the temporary folder. The
// NotWritable and RamDisk codes therefore come from the table.
TEST(CheckDestination, MountTableDecidesReadOnlyRamAndNetworkVolumes) {
  test::TempDir dir;
  const std::string base = dir.path().string();
  const fs::path table = dir.path() / "mountinfo";
  // The unnamed stream dies at the end of this statement, which flushes and closes the table
  // before a check reads it.
  std::ofstream(table) << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                       << "2 1 0:40 / " << base << "/ro ro,nosuid - vfat /dev/sdb1 ro\n"
                       << "3 1 0:41 / " << base << "/ram rw - ramfs ramfs rw\n"
                       << "4 1 0:42 / " << base << "/net rw - nfs4 server:/share rw\n"
                       << "5 1 0:43 / " << base << "/win rw - ntfs3 /dev/sdc1 rw\n";
  for (const char* d : {"ro", "ram", "net", "win"}) fs::create_directories(dir.path() / d);
  EXPECT_EQ(CheckDestination(base + "/ro/out", table), kDestinationNotWritable);
  EXPECT_EQ(CheckDestination(base + "/ram", table), kDestinationRamDisk);
  EXPECT_EQ(CheckDestination(base + "/net", table), kDestinationOk);
  // "new" does not exist, and the "/" row matches too; the longer mount point, base + "/net", has
  // to win.
  const DestinationVolume net = QueryDestinationVolume(base + "/net/new", table);
  EXPECT_TRUE(net.network);
  EXPECT_EQ(net.mountPoint, base + "/net");
  EXPECT_TRUE(IsFatFileSystem(QueryDestinationVolume(base + "/ro", table).fileSystem));
  EXPECT_TRUE(IsNtfsFileSystem(QueryDestinationVolume(base + "/win", table).fileSystem));
  EXPECT_FALSE(IsNtfsFileSystem(QueryDestinationVolume(base, table).fileSystem));
  // The table carries no sizes, so the total has to come from the real file system.
  EXPECT_GT(QueryDestinationVolume(base, table).total, 0u);
}

}  // namespace
}  // namespace tarnwick::platform
