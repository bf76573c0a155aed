// Media recovery end to end: a FAT32 memory card (mkfs.fat + mtools) holding
// the camera photos of the fixtures, quick-formatted, and carved back.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CardSupport.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

const fs::path kCorpus = fs::path(TARNWICK_FIXTURES_DIR) / "camera";

using test::Sha256;

class CliMediaTest : public testing::Test {
 protected:
  void SetUp() override {
    card_ = dir_ / "card.img";
    const std::string img = card_.string();
    std::string copy = "truncate -s 64M '" + img + "' && mkfs.fat -F 32 -n CARD '" + img + "' >/dev/null && mmd -i '" +
                       img + "' ::/DCIM && mcopy -i '" + img + "'";
    for (const auto& f : fs::directory_iterator(kCorpus))
      if (f.path().extension() == ".jpg") {
        copy += " '" + f.path().string() + "'";
        photos_.push_back(f.path());
      }
    copy += " ::/DCIM/ && mkfs.fat -F 32 -n CARD '" + img + "' >/dev/null";  // quick format
    const CommandResult r = RunCommand({"sh", "-c", copy});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  CommandResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir_ / "log").string()});
    return RunCommand(args);
  }

  TempDir dir_;
  fs::path card_;
  std::vector<fs::path> photos_;
};

// Every photo (each lies contiguously and ends at its end marker) comes back
// byte-identical.
TEST_F(CliMediaTest, PhotosOfAFormattedCardComeBack) {
  const fs::path dest = dir_ / "out";
  const CommandResult r = Cli({"recover", card_.string(), dest.string()});  // media is the default mode
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(", 0 failed"), std::string::npos) << r.out;
  std::set<std::string> recovered;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.is_regular_file()) recovered.insert(Sha256(f.path()));
  int expected = 0;
  for (const fs::path& photo : photos_) {
    EXPECT_TRUE(recovered.count(Sha256(photo))) << photo.filename();
    ++expected;
  }
  EXPECT_GE(expected, 20);
  EXPECT_TRUE(fs::is_directory(dest / "Raw Files" / "JPEG Graphics file(.jpg.jpeg)"));
}

TEST_F(CliMediaTest, ListingTypesAndResultLog) {
  const CommandResult scan = Cli({"scan", "--mode", "media", "--raw-result-dir", dir_.path().string(), card_.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_EQ(scan.out.rfind("10\t-\tRaw Files\n10\t-\tRaw Files/JPEG Graphics file(.jpg.jpeg)\n", 0), 0u) << scan.out;
  EXPECT_NE(scan.out.find("Raw Files/JPEG Graphics file(.jpg.jpeg)/FILE001.JPG\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "raw_result.txt"));

  // Narrowed to PNG, nothing is carved (the JPEGs are not looked for).
  const CommandResult png = Cli({"scan", "--types", "png", card_.string()});
  EXPECT_EQ(png.exitCode, 0) << png.err;
  EXPECT_EQ(png.out.find("FILE001.JPG"), std::string::npos) << png.out;

  // The camera raws of today are picked by their extensions too.
  const CommandResult raws = Cli({"scan", "--types", "nef,orf,rw2,pef,cr2,dng", card_.string()});
  EXPECT_EQ(raws.exitCode, 0) << raws.err;
  EXPECT_EQ(raws.err.find("unknown file type"), std::string::npos) << raws.err;
  EXPECT_EQ(raws.out.find("FILE001.JPG"), std::string::npos) << raws.out;

  const CommandResult bad = Cli({"scan", "--types", "jpg,xyz", card_.string()});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("unknown file type 'xyz'"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("jpg"), std::string::npos) << bad.err;
}

// The same on an exFAT card (mkfs.exfat, filled through exfat-fuse on a loop
// device, then quick-formatted with mkfs.exfat).
// A quick-formatted card holding one file of every type the photo edition
// carves by default that a program of this system writes (ImageMagick,
// heif-enc, cwebp, ffmpeg): every one comes back byte for byte, with its
// own length. Raw photos are left out (no program here writes them), and the
// MP3 is the one with a trailing ID3v1 tag: without it the frame walk ends
// one byte past the last frame.
TEST(CliMediaAllTypesTest, EveryPhotoAndMediaTypeOfAFormattedCardComesBack) {
  TempDir dir;
  const fs::path fixtures = TARNWICK_FIXTURES_DIR;
  const std::vector<std::string> files = {
      "camera/Canon_40D.jpg",
      "pictures/picture.png",
      "pictures/picture87a.gif",
      "pictures/picture89a.gif",
      "pictures/picture-dib40.bmp",
      "pictures/picture-dib124.bmp",
      "pictures/picture-le-strips.tif",
      "pictures/picture-be.tif",
      "pictures/picture.ico",
      "pictures/picture-raw.psd",
      "pictures/picture-rle.psd",
      "pictures/picture-ps-first.eps",
      "pictures/picture.dpx",
      "modern/photo.heic",
      "modern/photo.avif",
      "media/tiny.webp",
      "media/tiny.mp4",
      "media/tiny.3gp",
      "media/tiny.mov.xz",
      "media/tiny.avi.xz",
      "media/tiny.wav.xz",
      "media/tiny-id3v1.mp3",
      "media/tiny.ogg",
      "media/tiny.ogv",
      "media/tiny.mkv",
      "media/tiny.webm",
      "media/tiny.flv.xz",
      "media/tiny.wmv.xz",
      "media/tiny.au.xz",
  };
  const fs::path plain = dir / "files";
  fs::create_directories(plain);
  std::vector<fs::path> originals;
  for (const std::string& name : files) {
    const fs::path from = fixtures / name;
    fs::path to = plain / from.filename();
    if (to.extension() == ".xz") {
      to.replace_extension();
      ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + from.string() + "' > '" + to.string() + "'"}).exitCode, 0);
    } else {
      fs::copy_file(from, to);
    }
    originals.push_back(to);
  }
  const std::set<std::string> recovered = test::RecoveredFromCard(dir, originals);
  ASSERT_FALSE(recovered.empty());
  for (const fs::path& f : originals) EXPECT_TRUE(recovered.count(Sha256(f))) << f.filename();
}

TEST(CliMediaExfatTest, PhotosOfAFormattedExfatCardComeBack) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for the loop device and the FUSE mount";
  TempDir dir;
  const fs::path card = dir / "card.img";
  const fs::path mnt = dir / "mnt";
  fs::create_directory(mnt);
  ASSERT_EQ(RunCommand({"truncate", "-s", "64M", card.string()}).exitCode, 0);
  ASSERT_EQ(RunCommand({"mkfs.exfat", "-L", "CARD", card.string()}).exitCode, 0);
  std::string loop;
  {
    const CommandResult r = RunCommand({"losetup", "--find", "--show", card.string()});
    if (r.exitCode != 0) GTEST_SKIP() << "no loop device";
    loop = r.out.substr(0, r.out.find('\n'));
  }
  if (RunCommand({"mount.exfat-fuse", loop, mnt.string()}).exitCode != 0) {
    RunCommand({"losetup", "--detach", loop});
    GTEST_SKIP() << "no exfat-fuse mount";
  }
  std::vector<fs::path> photos;
  fs::create_directory(mnt / "DCIM");
  for (const auto& f : fs::directory_iterator(kCorpus))
    if (f.path().extension() == ".jpg") {
      fs::copy_file(f.path(), mnt / "DCIM" / f.path().filename());
      photos.push_back(f.path());
    }
  RunCommand({"umount", mnt.string()});
  RunCommand({"losetup", "--detach", loop});
  ASSERT_EQ(RunCommand({"mkfs.exfat", "-L", "CARD", card.string()}).exitCode, 0);  // quick format

  const fs::path dest = dir / "out";
  const CommandResult r = RunCommand(
      {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover", card.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> recovered;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.is_regular_file()) recovered.insert(Sha256(f.path()));
  for (const fs::path& photo : photos) EXPECT_TRUE(recovered.count(Sha256(photo))) << photo.filename();
  EXPECT_GE(photos.size(), 20u);
}

}  // namespace
}  // namespace tarnwick
