// Photos and videos as cameras, phones and photo tools write them, made at
// test time by those tools (exiftool, ImageMagick, ffmpeg) or built from
// their output by a published layout, planted on a FAT32 card (mkfs.fat +
// mtools), quick-formatted and carved back by `recover` in media mode:
// every one comes back byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CardSupport.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RecoveredFromCard;
using test::RunCommand;
using test::Sha256;
using test::TempDir;
using Bytes = std::string;

const fs::path kCamera = fs::path(TARNWICK_FIXTURES_DIR) / "camera";

// Runs a shell command in folder; fails the test when it fails.
void Shell(const fs::path& folder, const std::string& command) {
  const CommandResult r = RunCommand({"sh", "-ec", "cd '" + folder.string() + "' && " + command});
  ASSERT_EQ(r.exitCode, 0) << command << ": " << r.err;
}

void PutLe32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void PutBe16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v >> 8));
  b.push_back(static_cast<char>(v));
}
void PutLe16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v));
  b.push_back(static_cast<char>(v >> 8));
}

// The segments of a JPEG before its first scan, in file order, and the rest
// from the scan header on.
struct Segments {
  std::vector<Bytes> before;
  Bytes scanOn;
};
Segments Split(const Bytes& jpeg) {
  Segments s;
  std::size_t p = 2;
  while (p + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[p + 1]) != 0xDA) {
    const std::size_t length = (static_cast<unsigned char>(jpeg[p + 2]) << 8) | static_cast<unsigned char>(jpeg[p + 3]);
    s.before.push_back(jpeg.substr(p, 2 + length));
    p += 2 + length;
  }
  s.scanOn = jpeg.substr(p);
  return s;
}
unsigned char MarkerOf(const Bytes& segment) { return static_cast<unsigned char>(segment[1]); }

// The same JPEG with the segments whose marker is first moved to the front.
Bytes WithFirst(const Bytes& jpeg, unsigned char first) {
  const Segments s = Split(jpeg);
  Bytes out = "\xFF\xD8";
  for (const Bytes& seg : s.before)
    if (MarkerOf(seg) == first) out += seg;
  for (const Bytes& seg : s.before)
    if (MarkerOf(seg) != first) out += seg;
  return out + s.scanOn;
}

// A primary picture with an APP2 "MPF" segment (CIPA DC-007: MP header,
// MP Index IFD of MPFVersion, NumberOfImages and MPEntry, then the two
// 16-byte MP entries) and the preview it indexes, after a gap of filler the
// index steps over.
Bytes WithMultiPictureIndex(const Bytes& primary, const Bytes& preview, std::size_t gap) {
  constexpr std::uint32_t kIfdOffset = 8;
  constexpr std::uint16_t kEntries = 3;
  constexpr std::uint32_t kEntryListOffset = kIfdOffset + 2 + 12 * kEntries + 4;
  Bytes mp = "II*";
  mp.push_back('\0');
  PutLe32(mp, kIfdOffset);
  PutLe16(mp, kEntries);
  PutLe16(mp, 0xB000); PutLe16(mp, 7); PutLe32(mp, 4); mp += "0100";               // MPFVersion
  PutLe16(mp, 0xB001); PutLe16(mp, 4); PutLe32(mp, 1); PutLe32(mp, 2);              // NumberOfImages
  PutLe16(mp, 0xB002); PutLe16(mp, 7); PutLe32(mp, 32); PutLe32(mp, kEntryListOffset);  // MPEntry
  PutLe32(mp, 0);  // no next IFD
  const std::size_t segmentLength = 2 + 4 + mp.size() + 32;
  const std::size_t mpHeader = 2 + 4 + 4;  // SOI, APP2 marker and length, "MPF\0"
  const std::size_t primarySize = primary.size() + 2 + segmentLength;
  PutLe32(mp, 0x20030000); PutLe32(mp, static_cast<std::uint32_t>(primarySize)); PutLe32(mp, 0); PutLe32(mp, 0);
  PutLe32(mp, 0x00010002); PutLe32(mp, static_cast<std::uint32_t>(preview.size()));
  PutLe32(mp, static_cast<std::uint32_t>(primarySize + gap - mpHeader)); PutLe32(mp, 0);
  Bytes app2 = "\xFF\xE2";
  PutBe16(app2, static_cast<std::uint16_t>(segmentLength));
  app2 += Bytes("MPF\0", 4) + mp;
  return primary.substr(0, 2) + app2 + primary.substr(2) + Bytes(gap, '\0') + preview;
}

// Samsung's trailer: the "MotionPhoto_Data" block (00 00, type 0A30, the
// name's length, the name, the MP4), then the SEFH directory of one entry
// (the block's type, its distance back from SEFH, its size), the
// directory's length and "SEFT".
Bytes WithSamsungMotionPhoto(const Bytes& jpeg, const Bytes& mp4) {
  const Bytes name = "MotionPhoto_Data";
  Bytes block("\0\0\x30\x0A", 4);
  PutLe32(block, static_cast<std::uint32_t>(name.size()));
  block += name + mp4;
  Bytes dir = "SEFH";
  PutLe32(dir, 101);
  PutLe32(dir, 1);
  dir += Bytes("\0\0\x30\x0A", 4);
  PutLe32(dir, static_cast<std::uint32_t>(block.size()));
  PutLe32(dir, static_cast<std::uint32_t>(block.size()));
  const auto dirLength = static_cast<std::uint32_t>(dir.size());
  PutLe32(dir, dirLength);
  return jpeg + block + dir + "SEFT";
}

TEST(CliCameraFilesTest, EveryWayAJpegBeginsAndEndsComesBackWhole) {
  TempDir dir;
  const fs::path work = dir / "files";
  fs::create_directories(work);
  fs::copy_file(kCamera / "Canon_40D.jpg", work / "base.jpg");
  fs::copy_file(kCamera / "Fujifilm_FinePix_E500.jpg", work / "small.jpg");
  // Variants as photo tools write them.
  Shell(work,
        "exiftool -q -all= -o stripped.jpg base.jpg; "
        "convert base.jpg -colorspace Gray grey0.jpg && exiftool -q -all= -o grey.jpg grey0.jpg; "
        "exiftool -q -all= -Comment='Harbour at dawn' -o comment.jpg base.jpg; "
        "exiftool -q -all= -XMP:Title=Harbour -o xmp.jpg base.jpg; "
        "exiftool -q -all= -IPTC:Keywords=harbour -o iptc.jpg base.jpg; "
        "exiftool -q -b -ICC_Profile base.jpg > profile.icc && "
        "exiftool -q -all= '-ICC_Profile<=profile.icc' -o icc.jpg base.jpg 2>/dev/null; "
        "convert base.jpg -colorspace CMYK cmyk0.jpg && exiftool -q -all= -o cmyk.jpg cmyk0.jpg; "
        "exiftool -q -all= -o small-stripped.jpg small.jpg; "
        "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p clip.mp4");
  const Bytes base = test::ReadFile(work / "base.jpg");
  const Bytes stripped = test::ReadFile(work / "stripped.jpg");
  const Bytes mp4 = test::ReadFile(work / "clip.mp4");
  ASSERT_GT(mp4.size(), 512u);

  std::map<std::string, Bytes> files;
  const struct {
    const char* name;
    unsigned char firstMarker;
  } made[] = {{"stripped.jpg", 0xDB}, {"grey.jpg", 0xDB}, {"comment.jpg", 0xFE}, {"xmp.jpg", 0xE1},
              {"iptc.jpg", 0xED},     {"icc.jpg", 0xE2},  {"cmyk.jpg", 0xEE}};
  for (const auto& m : made) {
    Bytes bytes = test::ReadFile(work / m.name);
    ASSERT_GT(bytes.size(), 4u) << m.name;
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]), m.firstMarker) << m.name << " begins otherwise";
    files[m.name] = std::move(bytes);
  }
  EXPECT_EQ(test::ReadFile(work / "xmp.jpg").find("http://ns.adobe.com/xap/1.0/"), 6u);
  EXPECT_EQ(test::ReadFile(work / "iptc.jpg").find("Photoshop 3.0"), 6u);
  EXPECT_EQ(test::ReadFile(work / "icc.jpg").find("ICC_PROFILE"), 6u);
  EXPECT_EQ(test::ReadFile(work / "cmyk.jpg").find("Adobe"), 6u);
  // Tables before the quantisation tables: Huffman tables, or the frame.
  files["dht-first.jpg"] = WithFirst(stripped, 0xC4);
  files["frame-first.jpg"] = WithFirst(stripped, 0xC0);

  // Where the file ends: a multi-picture index, a second picture 21 bytes
  // after the first end marker (with the filler an Olympus camera wrote
  // there), and the motion photos of Google and Samsung.
  const Bytes preview = test::ReadFile(work / "small-stripped.jpg");
  files["mpf.jpg"] = WithMultiPictureIndex(stripped, preview, 100);
  const Bytes olympusFiller("\xFF\x1F\x0F\x0F\x0F\x0F\x0F\x0F\x0F\x0F\x4F\x0F\x0F\x8F\x0F\x4F\x0F\x2F\x1F\x0F\x0F", 21);
  ASSERT_NE((base.size() + olympusFiller.size()) % 512, 0u);
  files["second-picture.jpg"] = base + olympusFiller + preview;
  const std::string n = std::to_string(mp4.size());
  Shell(work, "exiftool -q -XMP-GCamera:MicroVideo=1 -XMP-GCamera:MicroVideoVersion=1 -XMP-GCamera:MicroVideoOffset=" +
                  n + " -o micro.jpg base.jpg");
  files["motion-microvideo.jpg"] = test::ReadFile(work / "micro.jpg") + mp4;
  // Motion Photo format 1.0: the Container:Directory of the primary picture
  // and the MP4 appended, named by its Item:Length.
  test::WriteFile(
      work / "packet.xmp",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:Camera=\"http://ns.google.com/photos/1.0/camera/\" "
      "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
      "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" Camera:MotionPhoto=\"1\" "
      "Camera:MotionPhotoVersion=\"1\" Camera:MotionPhotoPresentationTimestampUs=\"0\"><Container:Directory><rdf:Seq>"
      "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" "
      "Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item "
      "Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" Item:Length=\"" + n +
          "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>");
  Shell(work, "exiftool -q '-xmp<=packet.xmp' -o container.jpg stripped.jpg");
  const Bytes container = test::ReadFile(work / "container.jpg");
  ASSERT_NE(container.find("Item:Semantic=\"MotionPhoto\" Item:Length=\"" + n + "\""), std::string::npos);
  files["motion-container.jpg"] = container + mp4;
  files["motion-samsung.jpg"] = WithSamsungMotionPhoto(base, mp4);

  std::vector<fs::path> planted;
  const fs::path cardFiles = dir / "card";
  fs::create_directories(cardFiles);
  for (const auto& [name, bytes] : files) {
    test::WriteFile(cardFiles / name, bytes);
    planted.push_back(cardFiles / name);
  }
  // exiftool reads the layouts built here as it reads a camera's.
  const CommandResult mpf = RunCommand({"exiftool", "-s3", "-NumberOfImages", "-MPImageLength", (cardFiles / "mpf.jpg").string()});
  EXPECT_NE(mpf.out.find("2\n"), std::string::npos) << mpf.out;
  EXPECT_NE(mpf.out.find(std::to_string(preview.size())), std::string::npos) << mpf.out;
  const CommandResult samsung =
      RunCommand({"exiftool", "-s3", "-EmbeddedVideoType", (cardFiles / "motion-samsung.jpg").string()});
  EXPECT_EQ(samsung.out, "MotionPhoto_Data\n");

  const std::set<std::string> recovered = RecoveredFromCard(dir, planted);
  for (const fs::path& f : planted) EXPECT_TRUE(recovered.count(Sha256(f))) << f.filename();
}

// Films of every brand cameras and phones write, a clip of 130 MB whose moov
// follows its mdat (a camera's order), and camcorder transport streams: two
// clips written back to back, and a plain 188-byte stream.
TEST(CliCameraFilesTest, EveryVideoComesBackWhole) {
  TempDir dir;
  const fs::path work = dir / "files";
  fs::create_directories(work);
  const std::string clip = "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p ";
  std::string make;
  for (const char* brand : {"mp41", "mp42", "avc1", "XAVC", "iso4", "M4V ", "CAEP", "MSNV"})
    make += clip + "-brand '" + brand + "' -f mp4 'brand-" + std::string(brand, 4) + ".mp4'; ";
  make += clip + "-f mov quicktime.mov; " + clip + "-movflags +faststart -f mp4 faststart.mp4; " + clip +
          "-f 3gp phone.3gp; " + clip + "-f 3g2 phone.3g2; ";
  // Uncompressed frames: 130 MB made in a moment, moov written last.
  make +=
      "ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 570 -c:v rawvideo -pix_fmt rgb24 "
      "-f mov long.mov; ";
  // 192-byte packets with time codes, as a camcorder writes them.
  make += "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -t 2 "
          "-c:v libx264 -c:a aac -f mpegts -mpegts_m2ts_mode 1 first.mts; "
          "ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -c:v libx264 -f mpegts "
          "-mpegts_m2ts_mode 1 second.mts; "
          "ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -f mpegts plain.ts";
  Shell(work, make);
  const Bytes first = test::ReadFile(work / "first.mts");
  const Bytes second = test::ReadFile(work / "second.mts");
  ASSERT_EQ(first.size() % 512, 0u) << "whole aligned units of 32 packets";
  const Bytes longClip = test::ReadFile(work / "long.mov");
  ASSERT_GT(longClip.size(), 130'000'000u);
  ASSERT_GT(longClip.find("moov"), longClip.find("mdat")) << "moov after mdat";

  std::vector<fs::path> planted;
  for (const auto& f : fs::directory_iterator(work))
    if (f.path().filename() != "first.mts" && f.path().filename() != "second.mts") planted.push_back(f.path());
  ASSERT_EQ(planted.size(), 14u);
  // The two clips back to back in one file: each comes back as a file.
  test::WriteFile(dir / "clips.mts", first + second);
  planted.push_back(dir / "clips.mts");
  const std::set<std::string> recovered = RecoveredFromCard(dir, planted, "200M");
  for (const fs::path& f : planted) {
    if (f.filename() == "clips.mts") continue;
    EXPECT_TRUE(recovered.count(Sha256(f))) << f.filename();
  }
  EXPECT_TRUE(recovered.count(Sha256(work / "first.mts")));
  EXPECT_TRUE(recovered.count(Sha256(work / "second.mts")));

  // The long clip plays: ffprobe reads the recovered copy.
  const fs::path movies = dir / "out" / "Raw Files" / "MOV Multimedia file(.mov)";
  bool probed = false;
  if (fs::exists(movies))
    for (const auto& f : fs::recursive_directory_iterator(movies))
      if (f.is_regular_file() && f.file_size() == longClip.size()) {
        const CommandResult probe = RunCommand({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                                "stream=nb_read_packets", "-of", "csv=p=0", f.path().string()});
        EXPECT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_EQ(probe.out, "570\n");
        probed = true;
      }
  EXPECT_TRUE(probed);
}

// A RIFF file's header gives its length: a WAV longer than the maximal file
// size (50,000,000 bytes) comes back whole, and one that the end of the card
// cuts comes back up to that end, and is not sized beyond it.
TEST(CliCameraFilesTest, RiffFilesAreSizedByTheirHeaderUpToTheCardsEnd) {
  TempDir dir;
  // 330 s of 48 kHz 16-bit stereo: 63,360,044 bytes.
  Shell(dir.path(), "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 330 "
                    "-c:a pcm_s16le long.wav");
  const Bytes wav = test::ReadFile(dir / "long.wav");
  ASSERT_GT(wav.size(), 60'000'000u);
  ASSERT_EQ(wav.substr(0, 4), "RIFF");

  const fs::path card = dir / "card.img";
  ASSERT_EQ(test::MakeFormattedCard(card, {dir / "long.wav"}, "96M"), "");
  const auto recovered = [&](const fs::path& image, const std::string& out) {
    const CommandResult r = RunCommand(
        {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover", image.string(), (dir / out).string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::uintmax_t, std::string> bySize;
    if (fs::exists(dir / out))
      for (const auto& f : fs::recursive_directory_iterator(dir / out))
        if (f.is_regular_file()) bySize[f.file_size()] = Sha256(f.path());
    return bySize;
  };
  EXPECT_EQ(recovered(card, "whole")[wav.size()], Sha256(dir / "long.wav"));

  // The card cut 40,000,000 bytes into the WAV.
  const Bytes image = test::ReadFile(card);
  const std::size_t start = image.find(wav.substr(0, 4096));
  ASSERT_NE(start, Bytes::npos);
  ASSERT_EQ(start % 512, 0u);
  constexpr std::size_t kKept = 40'000'000;
  fs::resize_file(card, start + kKept);
  test::WriteFile(dir / "kept.wav", wav.substr(0, kKept));
  const auto cut = recovered(card, "cut");
  EXPECT_EQ(cut.count(wav.size()), 0u) << "sized beyond the card's end";
  EXPECT_EQ(cut.count(kKept) ? cut.at(kKept) : "", Sha256(dir / "kept.wav"));
}

}  // namespace
}  // namespace tarnwick
