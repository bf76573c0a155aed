// Opening what the user names as the source: images, folders, FIFOs, ...
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "StorageTestUtil.h"
#include "storage/OpenSource.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::BufferText;
using test::PatternSectors;

TEST(OpenSource, RefusesWhatIsNoImageWithAReason) {
  test::TempDir dir;
  const std::string missing = (dir / "missing.img").string();
  const std::string deep = (dir / "nowhere/x.img").string();
  const std::string folder = (dir / "folder").string();
  const std::string fifo = (dir / "pipe").string();
  const std::string socketPath = (dir / "sock").string();
  const std::string empty = (dir / "empty.img").string();
  const std::string tiny = (dir / "tiny.img").string();
  const std::string throughFile = (dir / "tiny.img/x").string();
  fs::create_directory(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::WriteFile(empty, "");
  test::WriteFile(tiny, std::string(100, 'x'));

  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const struct {
    std::string path;
    SourceError error;
    std::string message;
  } cases[] = {
      {missing, SourceError::kNotFound, "cannot open '" + missing + "': No such file or directory"},
      {deep, SourceError::kNotFound, "cannot open '" + deep + "': No such file or directory"},
      {throughFile, SourceError::kNotFound, "cannot open '" + throughFile + "': Not a directory"},
      {"", SourceError::kNotFound, "cannot open '': No such file or directory"},
      {folder, SourceError::kIsDirectory, "'" + folder + "' is a folder, not a disk image or device"},
      {fifo, SourceError::kNotADevice, "'" + fifo + "' is not a disk image or block device"},
      {socketPath, SourceError::kNotADevice, "'" + socketPath + "' is not a disk image or block device"},
      {"/dev/null", SourceError::kNotADevice, "'/dev/null' is not a disk image or block device"},
      {empty, SourceError::kEmpty, "'" + empty + "' is empty"},
      {tiny, SourceError::kEmpty, "'" + tiny + "' is smaller than one sector (512 bytes)"},
  };
  for (const auto& c : cases) {
    const OpenedSource opened = OpenSource(c.path);
    EXPECT_EQ(opened.device, nullptr) << c.path;
    EXPECT_EQ(opened.error, c.error) << c.path;
    EXPECT_EQ(opened.message, c.message);
  }
  close(sock);
}

TEST(OpenSource, UnreadableImage) {
  if (test::IsRoot()) GTEST_SKIP() << "root reads files whatever their permissions";
  test::TempDir dir;
  const std::string image = (dir / "locked.img").string();
  test::WriteFile(image, PatternSectors(0, 4));
  fs::permissions(image, fs::perms::none);
  const OpenedSource opened = OpenSource(image);
  EXPECT_EQ(opened.device, nullptr);
  EXPECT_EQ(opened.error, SourceError::kUnreadable);
  EXPECT_EQ(opened.message, "cannot open '" + image + "': Permission denied");
}

TEST(OpenSource, ImagesOpenAsDisksWithTheirLengthKnown) {
  test::TempDir dir;
  const fs::path whole = dir / "whole.img";
  const fs::path truncated = dir / "truncated.img";
  const fs::path link = dir / "link.img";
  test::WriteFile(whole, PatternSectors(0, 8));
  test::WriteFile(truncated, PatternSectors(0, 8) + std::string(300, 'T'));
  fs::create_symlink(whole, link);

  for (const fs::path& path : {whole, truncated, link}) {
    SCOPED_TRACE(path.string());
    OpenedSource opened = OpenSource(path.string());
    ASSERT_NE(opened.device, nullptr);
    EXPECT_EQ(opened.error, SourceError::kNone);
    EXPECT_EQ(opened.message, "");
    IStorageDev& dev = *opened.device;
    EXPECT_EQ(dev.GetDeviceKind(), kDevKindDisk);
    EXPECT_EQ(dev.GetSectorCount(), 8u);
    // Readable at once: the length was asked for while opening.
    std::vector<std::uint8_t> buffer(8 * kSectorSize);
    ASSERT_TRUE(dev.ReadSectors(buffer.data(), 0, 8));
    EXPECT_EQ(BufferText(buffer, 8), PatternSectors(0, 8));
    EXPECT_FALSE(dev.ReadSectors(buffer.data(), 8, 1));
  }
}

}  // namespace
}  // namespace tarnwick
