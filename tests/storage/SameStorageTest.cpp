// A recovery destination must never lie on the source being recovered.
#include "platform/SameStorage.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using test::RunCommand;
using test::TempDir;

TEST(SameStorageTest, ImageFilesAndUnrelatedFolders) {
  TempDir dir;
  test::WriteFile(dir / "card.img", std::string(1 << 16, '\0'));
  std::string how;
  EXPECT_TRUE(DestinationOnSource((dir / "card.img").string(), (dir / "card.img").string(), &how));
  EXPECT_NE(how.find("source image"), std::string::npos);
  EXPECT_FALSE(DestinationOnSource((dir / "card.img").string(), (dir / "out/new/folder").string()));
  EXPECT_FALSE(DestinationOnSource((dir / "missing.img").string(), (dir / "out").string()));
}

// A file system mounted from the image (directly, or through a loop device)
// holds the destination: refused for the image and for the loop device.
TEST(SameStorageTest, DestinationInsideAMountOfTheSource) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
  TempDir dir;
  const fs::path image = dir / "vol.img";
  test::WriteFile(image, "");
  fs::resize_file(image, 8 << 20);
  ASSERT_EQ(RunCommand({"mkfs.ntfs", "-F", "-q", image.string()}).exitCode, 0) << "mkfs.ntfs (scripts/setup installs it)";
  const fs::path mnt = dir / "mnt";
  fs::create_directory(mnt);

  if (RunCommand({"ntfs-3g", "-o", "ro", image.string(), mnt.string()}).exitCode != 0) GTEST_SKIP() << "no FUSE mount";
  EXPECT_TRUE(DestinationOnSource(image.string(), (mnt / "recovered").string()));
  EXPECT_FALSE(DestinationOnSource(image.string(), (dir / "elsewhere").string()));
  RunCommand({"umount", mnt.string()});

  test::LoopDevice loop(image);
  ASSERT_TRUE(loop.ok());
  ASSERT_EQ(RunCommand({"ntfs-3g", "-o", "ro", loop.device(), mnt.string()}).exitCode, 0);
  std::string how;
  EXPECT_TRUE(DestinationOnSource(loop.device(), (mnt / "a/b").string(), &how));
  EXPECT_NE(how.find(loop.device()), std::string::npos) << how;
  EXPECT_TRUE(DestinationOnSource(image.string(), (mnt / "a").string()));
  EXPECT_FALSE(DestinationOnSource(loop.device(), (dir / "elsewhere").string()));
  RunCommand({"umount", mnt.string()});
}

}  // namespace
}  // namespace tarnwick::platform
