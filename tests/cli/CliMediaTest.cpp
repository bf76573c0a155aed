// Media recovery end to end: a FAT32 memory card (mkfs.fat + mtools) holding
// the camera photos of the fixtures, quick-formatted, and carved back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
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

using test::CollectTaken;
using test::Sha256;
using test::TakenTimes;
using test::UtcSeconds;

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

// Each carved photo keeps the time it was taken: written as its
// modification time, listed as "taken" in JSON (absent when not known, and
// its file-system times stay unknown), sorted and searched by it.
TEST_F(CliMediaTest, CarvedPhotosKeepTheTimeTheyWereTaken) {
  const std::map<std::string, std::string> expected = TakenTimes(photos_);
  ASSERT_GE(expected.size(), 15u);
  const fs::path dest = dir_ / "out";
  const auto before = std::chrono::system_clock::now() - std::chrono::minutes(5);
  const fs::path report = dir_ / "report.xml";
  CommandResult r = Cli({"recover", "--report", report.string(), card_.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The report names each time as the JSON does, one per photo that has it.
  const CommandResult times = RunCommand({"xmllint", "--xpath",
                                          "//*[local-name()='fileobject']/*[local-name()='taken']/text()",
                                          report.string()});
  std::multiset<std::string> reported;
  for (std::size_t at = 0; (at = times.out.find("Z", at)) != std::string::npos; ++at)
    if (at >= 27) reported.insert(times.out.substr(at - 27, 19));
  std::multiset<std::string> wanted;
  for (const auto& [sha, t] : expected) wanted.insert(t);
  const fs::path folder = dest / "Raw Files" / "JPEG Graphics file(.jpg.jpeg)";
  std::map<std::string, std::string> shaOfName;
  int withTime = 0;
  for (const auto& f : fs::directory_iterator(folder)) {
    const std::string sha = Sha256(f.path());
    shaOfName[f.path().filename().string()] = sha;
    struct stat st {};
    ASSERT_EQ(stat(f.path().c_str(), &st), 0);
    const auto it = expected.find(sha);
    if (it != expected.end()) {
      EXPECT_EQ(static_cast<std::int64_t>(st.st_mtime), UtcSeconds(it->second)) << f.path().filename() << " "
                                                                                  << it->second;
      ++withTime;
    } else {
      // Without the tag: written as today.
      EXPECT_GE(static_cast<std::int64_t>(st.st_mtime),
                std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count())
          << f.path().filename();
    }
  }
  EXPECT_EQ(withTime, static_cast<int>(expected.size()));
  EXPECT_EQ(reported, wanted);

  r = Cli({"scan", "--json", card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  std::map<std::string, std::string> listed;
  CollectTaken(doc["root"], listed);
  for (const auto& [name, sha] : shaOfName) {
    const auto it = expected.find(sha);
    if (it == expected.end()) {
      EXPECT_EQ(listed.count(name), 0u) << name;
    } else {
      EXPECT_EQ(listed[name], it->second + ".0000000Z") << name;
    }
  }

  // Sorted by it: the photos without a time first, then earliest first.
  r = Cli({"scan", "--sort", "taken", card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> order;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto slash = line.rfind('/');
    const std::string name = line.substr(slash + 1);
    if (shaOfName.count(name)) order.push_back(expected.count(shaOfName[name]) ? expected.at(shaOfName[name]) : "");
  }
  ASSERT_EQ(order.size(), shaOfName.size());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

  // Searched by it: the days as the camera stored them, both inclusive.
  r = Cli({"scan", "--json", "--taken-after", "2008-03-07", "--taken-before", "2008-05-30", card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> found;
  CollectTaken(nlohmann::json::parse(r.out)["root"], found);
  std::set<std::string> want;
  for (const auto& [name, sha] : shaOfName)
    if (expected.count(sha) && expected.at(sha) >= "2008-03-07" && expected.at(sha) < "2008-05-31") want.insert(name);
  std::set<std::string> got;
  for (const auto& [name, taken] : found) got.insert(name);
  EXPECT_EQ(got, want);
  EXPECT_GE(want.size(), 3u);

  // Found again under their names (the folders left of the formatted FAT),
  // the photos show the times of their carved twins.
  r = Cli({"scan", "--json", "--with-file-systems", card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> named;
  CollectTaken(nlohmann::json::parse(r.out)["root"], named);
  int matched = 0;
  for (const fs::path& photo : photos_) {
    const auto it = expected.find(Sha256(photo));
    const auto entry = named.find(photo.filename().string());
    if (entry == named.end()) continue;  // a short name, or carved only
    ASSERT_NE(it, expected.end()) << photo.filename();
    EXPECT_EQ(entry->second, it->second + ".0000000Z") << photo.filename();
    ++matched;
  }
  EXPECT_GE(matched, 10);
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

// Photos in the last sectors of an image, after a larger photo whose bytes
// the read window held before: a disk image shortens a read past its end and
// reports success, so nothing may be sized from the bytes it did not read.
// A photo that ends at the image's end comes back whole; one cut by the
// image's end (its end marker lost) is not sized from the larger photo's.
TEST(CliDeviceEndTest, APhotoInTheLastSectorsIsSizedFromItsOwnBytes) {
  TempDir dir;
  const fs::path large = kCorpus / "Samsung_Digimax_i50_MP3.jpg";
  const fs::path small = kCorpus / "Canon_40D.jpg";
  const std::string img = (dir / "end.img").string();
  // 64 zero sectors, the large photo, 8 zero sectors, the small photo to
  // the last sector of the image (zeros fill its last sector).
  const std::string make = "head -c 32768 /dev/zero > '" + img + "' && cat '" + large.string() + "' >> '" + img +
                           "' && truncate -s $(( ($(stat -c %s '" + img + "') + 511) / 512 * 512 + 4096 )) '" + img +
                           "' && cat '" + small.string() + "' >> '" + img + "' && truncate -s $(( ($(stat -c %s '" +
                           img + "') + 511) / 512 * 512 )) '" + img + "'";
  ASSERT_EQ(RunCommand({"sh", "-c", make}).exitCode, 0);
  const auto cli = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
  };

  const fs::path dest = dir / "out";
  CommandResult r = cli({"recover", img, dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path folder = dest / "Raw Files" / "JPEG Graphics file(.jpg.jpeg)";
  EXPECT_EQ(Sha256(folder / "FILE001.JPG"), Sha256(large));
  EXPECT_EQ(Sha256(folder / "FILE002.JPG"), Sha256(small));

  // The last sector cut off: the small photo's end marker is gone, and it
  // runs to the image's end, not to where the large photo's marker lay.
  ASSERT_EQ(RunCommand({"truncate", "-s", "-512", img}).exitCode, 0);
  r = cli({"scan", img});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string listed = "\tRaw Files/JPEG Graphics file(.jpg.jpeg)/FILE00";
  EXPECT_NE(r.out.find("\t" + std::to_string(fs::file_size(large)) + listed + "1.JPG\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\t" + std::to_string(fs::file_size(small) / 512 * 512) + listed + "2.JPG\n"),
            std::string::npos)
      << r.out;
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
  const std::vector<fs::path> originals = test::CopyFixtures(fixtures, files, dir / "files");
  ASSERT_EQ(originals.size(), files.size());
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

// The raws and films cameras write keep the time they were taken too: each
// file made at test time by the real tools (exiftool writes the Exif times,
// ffmpeg the films' creation times) is planted on a quick-formatted card,
// carved back byte for byte, written with that time, and lists it as
// "taken". The CR3s are a real camera's file whose Exif exiftool rewrote:
// one with DateTimeOriginal (preferred over DateTime), one with DateTime
// only. exiftool is the oracle: the Exif DateTimeOriginal, else DateTime,
// else the film's creation date as its camera's clock read it (Apple's
// key, the user data's date), else its movie header's (UTC).
TEST(CliCarvedTimesTest, RawsAndFilmsKeepTheTimeTheyWereTaken) {
  TempDir dir;
  const std::string fixtures = TARNWICK_FIXTURES_DIR;
  const std::string exif = "exiftool -q -overwrite_original ";
  const std::string film = "ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=10 -t 1 ";
  const std::string tiff = "convert -size 64x48 xc:red -define tiff:rows-per-strip=48 TIFF:";
  const struct {
    const char* name;
    std::string make;  // run in dir
  } kFiles[] = {
      {"a.cr3", "xz -dc '" + fixtures + "/modern/canon.cr3.xz' > a.cr3 && " + exif +
                    "-DateTimeOriginal='2019:03:04 05:06:07' -ModifyDate='2019:03:04 06:00:00' a.cr3"},
      {"b.cr3", "xz -dc '" + fixtures + "/modern/canon.cr3.xz' > b.cr3 && " + exif +
                    "-DateTimeOriginal= -ModifyDate='2017:11:12 13:14:15' b.cr3"},
      {"c.nef", "cp '" + fixtures + "/pictures/nikon.nef' c.nef"},
      {"d.dng", "cp '" + fixtures + "/pictures/sample.dng' d.dng"},
      {"e.raf", "xz -dc '" + fixtures + "/modern/fujifilm.raf.xz' > e.raf"},
      {"f.heic", "cp '" + fixtures + "/modern/photo-exif.heic' f.heic"},
      {"g.arw", tiff + "g.arw && " + exif + "-Make=SONY -Model=A -DateTimeOriginal='2016:07:08 09:10:11' g.arw"},
      {"h.pef", tiff + "h.pef && " + exif + "-Make=PENTAX -Model=K -DateTimeOriginal='2015:06:07 08:09:10' h.pef"},
      // An Olympus raw: a TIFF whose magic is Olympus' "IIRO".
      {"i.orf", tiff + "i.orf && " + exif +
                    "-Make=OLYMPUS -Model=E -DateTimeOriginal='2014:05:06 07:08:09' i.orf && printf RO | dd of=i.orf "
                    "bs=1 seek=2 conv=notrunc 2>/dev/null"},
      // A phone's MP4 writes its moov after the media data; -movflags
      // +faststart puts it first.
      {"j.mp4", film + "-c:v mpeg4 -metadata creation_time=2021-06-07T08:09:10Z j.mp4"},
      {"k.mp4", film + "-c:v mpeg4 -movflags +faststart -metadata creation_time=2020-02-03T04:05:06Z k.mp4"},
      {"l.mov", film + "-c:v mpeg4 -metadata creation_time=2022-01-02T03:04:05Z l.mov"},
      {"m.3gp", film + "-c:v h263 -metadata creation_time=2018-05-06T07:08:09Z m.3gp"},
      // The camera's own clock, with its zone, is preferred to the movie
      // header's UTC: QuickTime's and iTunes' "\xA9day", Apple's key.
      {"n.mov", film + "-c:v mpeg4 -metadata creation_time=2021-06-07T08:09:10Z -metadata date=2021-06-07T10:09:12+0200 n.mov"},
      {"o.mp4", film + "-c:v mpeg4 -metadata creation_time=2021-06-07T08:09:10Z -metadata date=2021-06-07T10:09:13+0200 o.mp4"},
      {"p.mov", film + "-c:v mpeg4 -metadata creation_time=2021-06-07T08:09:10Z "
                       "-metadata com.apple.quicktime.creationdate=2021-06-07T10:09:14+0200 -movflags use_metadata_tags p.mov"},
  };
  std::vector<fs::path> files;
  std::map<std::string, std::string> expected;  // by SHA-256
  for (const auto& f : kFiles) {
    const CommandResult made = RunCommand({"sh", "-c", "cd '" + dir.path().string() + "' && " + f.make});
    ASSERT_EQ(made.exitCode, 0) << f.name << ": " << made.err;
    const fs::path file = dir / f.name;
    files.push_back(file);
    const std::string t = test::FirstExiftoolTime(
        file, {"-EXIF:DateTimeOriginal", "-EXIF:ModifyDate", "-Keys:CreationDate", "-UserData:ContentCreateDate",
               "-ItemList:ContentCreateDate", "-QuickTime:CreateDate"});
    ASSERT_EQ(t.size(), 19u) << f.name;
    expected[Sha256(file)] = t;
  }
  ASSERT_EQ(expected.size(), std::size(kFiles));
  EXPECT_EQ(expected[Sha256(dir / "a.cr3")], "2019-03-04T05:06:07");
  EXPECT_EQ(expected[Sha256(dir / "b.cr3")], "2017-11-12T13:14:15");
  EXPECT_EQ(expected[Sha256(dir / "p.mov")], "2021-06-07T10:09:14");

  const fs::path card = dir / "card.img";
  ASSERT_EQ(test::MakeFormattedCard(card, files), "");
  const fs::path dest = dir / "out";
  CommandResult r = RunCommand(
      {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover", card.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> nameOfSha;
  for (const auto& f : fs::recursive_directory_iterator(dest)) {
    if (!f.is_regular_file()) continue;
    const std::string sha = Sha256(f.path());
    const auto it = expected.find(sha);
    if (it == expected.end()) continue;  // the previews inside the raws
    nameOfSha[sha] = f.path().filename().string();
    struct stat st {};
    ASSERT_EQ(stat(f.path().c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::int64_t>(st.st_mtime), UtcSeconds(it->second)) << f.path() << " " << it->second;
  }
  r = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "scan", "--json", card.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> listed;
  CollectTaken(nlohmann::json::parse(r.out)["root"], listed);
  for (const fs::path& file : files) {
    const std::string sha = Sha256(file);
    ASSERT_TRUE(nameOfSha.count(sha)) << file.filename() << " did not come back";
    EXPECT_EQ(listed[nameOfSha[sha]], expected[sha] + ".0000000Z") << file.filename();
  }
}

}  // namespace
}  // namespace tarnwick
