// The capture times of photos listed under their file-system names without a
// carved twin: deleted photos of a FAT32 card (mkfs.fat + mtools) and of an
// NTFS volume (mkfs.ntfs + ntfs-3g), read from their own first bytes and
// compared with what exiftool reads from the originals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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
using test::CollectTaken;
using test::CommandResult;
using test::RunCommand;
using test::Sha256;
using test::TakenTimes;
using test::TempDir;
using test::UtcSeconds;

const fs::path kCorpus = fs::path(TARNWICK_FIXTURES_DIR) / "camera";

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()});
  return RunCommand(args);
}

std::vector<fs::path> CameraPhotos() {
  std::vector<fs::path> photos;
  for (const auto& f : fs::directory_iterator(kCorpus))
    if (f.path().extension() == ".jpg") photos.push_back(f.path());
  std::sort(photos.begin(), photos.end());
  return photos;
}

// The photos' names as the deleted listing shows them, with the times
// exiftool reads from the originals ("" for a photo without one).
std::map<std::string, std::string> ExpectedTimes(const std::vector<fs::path>& photos, const std::string& firstChar) {
  const std::map<std::string, std::string> bySha = TakenTimes(photos);
  std::map<std::string, std::string> out;
  for (const fs::path& p : photos) {
    const auto it = bySha.find(Sha256(p));
    out[firstChar + p.filename().string().substr(firstChar.size())] = it == bySha.end() ? "" : it->second;
  }
  return out;
}

void CollectFiles(const nlohmann::json& node, std::map<std::string, nlohmann::json>& out) {
  if (node["children"].empty() && node["size"].is_number()) out[node["name"].get<std::string>()] = node;
  for (const auto& child : node["children"]) CollectFiles(child, out);
}

// Every other camera photo deleted from a FAT32 card, a note named as a
// photo deleted with them.
class CliDeletedTakenTest : public testing::Test {
 protected:
  void SetUp() override {
    card_ = dir_ / "card.img";
    const std::string img = card_.string();
    test::WriteFile(dir_ / "NOTES.JPG", std::string(3000, 'n'));
    std::string script = "export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null; truncate -s 64M '" + img +
                         "' && mkfs.fat -F 32 -n CARD '" + img + "' >/dev/null && mmd -i '" + img +
                         "' ::/DCIM && mcopy -i '" + img + "' '" + (dir_ / "NOTES.JPG").string() + "'";
    const std::vector<fs::path> photos = CameraPhotos();
    for (const fs::path& p : photos) script += " '" + p.string() + "'";
    script += " ::/DCIM/ && mdel -i '" + img + "' ::/DCIM/NOTES.JPG";
    for (std::size_t i = 0; i < photos.size(); i += 2) {
      script += " '::/DCIM/" + photos[i].filename().string() + "'";
      deleted_.push_back(photos[i]);
    }
    const CommandResult r = RunCommand({"sh", "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The long names keep the first character the 8.3 entry lost.
    expected_ = ExpectedTimes(deleted_, "");
  }

  TempDir dir_;
  fs::path card_;
  std::vector<fs::path> deleted_;
  std::map<std::string, std::string> expected_;
};

// Each deleted photo shows the time exiftool reads, absent when it has none;
// its file-system times stay those of its entry; sorted and searched by it;
// written back with its entry's modification time.
TEST_F(CliDeletedTakenTest, DeletedPhotosShowWhenTheyWereTaken) {
  ASSERT_GE(deleted_.size(), 10u);
  CommandResult r = Cli(dir_, {"scan", "--mode", "deleted", "--json", card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::map<std::string, nlohmann::json> files;
  CollectFiles(nlohmann::json::parse(r.out)["root"], files);
  int withTime = 0;
  for (const auto& [name, taken] : expected_) {
    ASSERT_TRUE(files.count(name)) << name;
    const nlohmann::json& f = files[name];
    if (taken.empty()) {
      EXPECT_FALSE(f.contains("taken")) << name;
    } else {
      EXPECT_EQ(f.value("taken", ""), taken + ".0000000Z") << name;
      ++withTime;
    }
    // mtools wrote today's time into the entry: it is kept.
    ASSERT_TRUE(f["modified"].is_string()) << name;
    EXPECT_NE(f["modified"].get<std::string>().substr(0, 19), taken) << name;
  }
  EXPECT_GE(withTime, 8);
  ASSERT_TRUE(files.count("#OTES.JPG"));
  EXPECT_FALSE(files["#OTES.JPG"].contains("taken"));

  // Sorted by it: the photos without a time first, then earliest first.
  r = Cli(dir_, {"scan", "--mode", "deleted", "--sort", "taken", card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> order;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(line.rfind('/') + 1);
    if (expected_.count(name)) order.push_back(expected_[name]);
  }
  ASSERT_EQ(order.size(), expected_.size()) << r.out;
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << r.out;

  // Searched by it, both days inclusive.
  r = Cli(dir_, {"scan", "--mode", "deleted", "--json", "--taken-after", "2007-01-01", "--taken-before", "2008-05-04",
                 card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> found;
  CollectTaken(nlohmann::json::parse(r.out)["root"], found);
  std::set<std::string> got, want;
  for (const auto& [name, taken] : found) got.insert(name);
  for (const auto& [name, taken] : expected_)
    if (!taken.empty() && taken >= "2007-01-01" && taken < "2008-05-05") want.insert(name);
  EXPECT_EQ(got, want);
  EXPECT_GE(want.size(), 2u);
  EXPECT_LT(want.size(), static_cast<std::size_t>(withTime));

  // Written back, a deleted photo keeps its entry's modification time.
  const fs::path dest = dir_ / "out";
  r = Cli(dir_, {"recover", "--mode", "deleted", card_.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  int written = 0;
  for (const auto& f : fs::recursive_directory_iterator(dest)) {
    const auto it = expected_.find(f.path().filename().string());
    if (!f.is_regular_file() || it == expected_.end() || it->second.empty()) continue;
    struct stat st {};
    ASSERT_EQ(stat(f.path().c_str(), &st), 0);
    EXPECT_GT(static_cast<std::int64_t>(st.st_mtime), UtcSeconds("2026-01-01T00:00:00")) << f.path();
    ++written;
  }
  EXPECT_EQ(written, withTime);
}

// A photo whose first sectors were not rescued gets no time, and the
// listing says nothing of unreadable file-system metadata: the photo's bytes
// are not the file system's.
TEST_F(CliDeletedTakenTest, APhotoThatCannotBeReadHasNoTime) {
  CommandResult r = Cli(dir_, {"scan", "--mode", "deleted", "--json", card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, nlohmann::json> files;
  CollectFiles(nlohmann::json::parse(r.out)["root"], files);
  const std::string name = "Canon_40D.jpg";
  ASSERT_TRUE(files.count(name));
  ASSERT_NE(expected_[name], "");
  const std::uint64_t first = files[name]["extents"][0]["sector"];
  const std::uint64_t sectors = fs::file_size(card_) / 512;
  char map[256];
  std::snprintf(map, sizeof map, "0x00000000 ? 1\n0x%llX 0x%llX +\n0x%llX 0x%llX -\n0x%llX 0x%llX +\n", 0ULL,
                static_cast<unsigned long long>(first * 512), static_cast<unsigned long long>(first * 512), 512ULL * 2,
                static_cast<unsigned long long>((first + 2) * 512),
                static_cast<unsigned long long>((sectors - first - 2) * 512));
  test::WriteFile(dir_ / "card.map", map);
  r = Cli(dir_, {"scan", "--mode", "deleted", "--json", "--rescue-map", (dir_ / "card.map").string(), card_.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("unreadable"), std::string::npos) << r.err;
  files.clear();
  CollectFiles(nlohmann::json::parse(r.out)["root"], files);
  EXPECT_FALSE(files[name].contains("taken"));
  for (const auto& [other, taken] : expected_) {
    if (other == name || taken.empty()) continue;
    EXPECT_EQ(files[other].value("taken", ""), taken + ".0000000Z") << other;
  }
}

// Deleted photos of an NTFS volume written by ntfs-3g show their times too.
TEST(CliDeletedTakenNtfsTest, DeletedPhotosOfAnNtfsVolumeShowWhenTheyWereTaken) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root for the ntfs-3g mount";
  TempDir dir;
  const fs::path image = dir / "ntfs.img";
  const fs::path mnt = dir / "mnt";
  fs::create_directory(mnt);
  std::vector<fs::path> photos = CameraPhotos();
  photos.resize(8);
  std::string script = "set -e; truncate -s 24M '" + image.string() + "'; mkfs.ntfs -F -Q -q '" + image.string() +
                       "' >/dev/null 2>&1; ntfs-3g '" + image.string() + "' '" + mnt.string() + "'; mkdir '" +
                       mnt.string() + "/DCIM'; cp";
  for (const fs::path& p : photos) script += " '" + p.string() + "'";
  script += " '" + mnt.string() + "/DCIM/'; sync; rm";
  for (const fs::path& p : photos) script += " '" + mnt.string() + "/DCIM/" + p.filename().string() + "'";
  script += "; umount '" + mnt.string() + "'";
  const CommandResult made = RunCommand({"sh", "-c", script});
  if (made.exitCode != 0) RunCommand({"umount", mnt.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const CommandResult r = Cli(dir, {"scan", "--mode", "deleted", "--json", image.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, nlohmann::json> files;
  CollectFiles(nlohmann::json::parse(r.out)["root"], files);
  int withTime = 0;
  for (const auto& [name, taken] : ExpectedTimes(photos, "")) {
    ASSERT_TRUE(files.count(name)) << name << "\n" << r.out;
    if (taken.empty()) {
      EXPECT_FALSE(files[name].contains("taken")) << name;
      continue;
    }
    EXPECT_EQ(files[name].value("taken", ""), taken + ".0000000Z") << name;
    EXPECT_NE(files[name]["modified"].get<std::string>().substr(0, 19), taken) << name;
    ++withTime;
  }
  EXPECT_GE(withTime, 5);
}

// A deleted Canon CR3 (the fixture's real file, its Exif rewritten by
// exiftool) shows the time read from Canon's boxes in its first bytes; two
// deleted films made by ffmpeg (their moov after the media data, as phones
// write it) show their creation dates: the user data's date of the MP4
// (as its camera's clock read it), the movie header's of the MOV (UTC), as
// exiftool reads them.
TEST(CliDeletedTakenCr3Test, ADeletedCr3AndFilmsShowWhenTheyWereTaken) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string film = "ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=10 -t 1 -c:v mpeg4 ";
  const CommandResult made = RunCommand(
      {"sh", "-c",
       "set -e; cd '" + d + "'; export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null; xz -dc '" +
           std::string(TARNWICK_FIXTURES_DIR) + "/modern/canon.cr3.xz' > IMG_0001.CR3; " +
           "exiftool -q -overwrite_original -DateTimeOriginal='2019:03:04 05:06:07' IMG_0001.CR3; " + film +
           "-metadata creation_time=2021-06-07T08:09:10Z -metadata date=2021-06-07T10:09:13+0200 VID_0002.MP4; " +
           film + "-metadata creation_time=2022-01-02T03:04:05Z MVI_0003.MOV; " +
           "truncate -s 64M card.img; mkfs.fat -F 32 card.img >/dev/null; " +
           "mcopy -i card.img IMG_0001.CR3 VID_0002.MP4 MVI_0003.MOV ::/; " +
           "mdel -i card.img ::/IMG_0001.CR3 ::/VID_0002.MP4 ::/MVI_0003.MOV"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::map<std::string, std::string> expected;
  for (const char* name : {"IMG_0001.CR3", "VID_0002.MP4", "MVI_0003.MOV"}) {
    const std::string t =
        test::FirstExiftoolTime(dir / name, {"-EXIF:DateTimeOriginal", "-ItemList:ContentCreateDate", "-QuickTime:CreateDate"});
    ASSERT_EQ(t.size(), 19u) << name;
    expected["#" + std::string(name).substr(1)] = t + ".0000000Z";
  }
  EXPECT_EQ(expected["#MG_0001.CR3"], "2019-03-04T05:06:07.0000000Z");
  EXPECT_EQ(expected["#ID_0002.MP4"], "2021-06-07T10:09:13.0000000Z");
  const CommandResult r = Cli(dir, {"scan", "--mode", "deleted", "--json", (dir / "card.img").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> taken;
  CollectTaken(nlohmann::json::parse(r.out)["root"], taken);
  EXPECT_EQ(taken, expected);
}

}  // namespace
}  // namespace tarnwick
