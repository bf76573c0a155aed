// Audio and video files written by ffmpeg and cwebp, carved out of a device
// image by a full scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MediaTestSupport.h"
#include "raw/RawTree.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::FillJunk;
using test::MediaFile;
using test::MemoryDev;
using test::Plant;
using test::ScanDevice;
using test::ScopedRawTypes;
using test::SectorsFor;

struct RealFile {
  const char* name;
  int type;
};

// Every fixture lies contiguously between junk sectors, and is carved with
// exactly its length (the MP3 files without an ID3v1 tag end where their
// last frame ends, though the walk looks one byte further for a header).
const RealFile kRealFiles[] = {
    {"tiny.mp4", kMp4Type},            // ftyp isom, free, mdat, moov
    {"tiny-faststart.mp4", kMp4Type},  // ftyp isom, moov, free, mdat
    {"tiny.m4a", kMp4Type},            // ftyp "M4A "
    {"tiny.3gp", k3gpType},            // ftyp 3gp4
    {"tiny-h264.3gp", k3gpType},       // ftyp 3gp6
    {"tiny-h264.3g2", k3gpType},       // ftyp 3g2b
    {"tiny.mov.xz", kMovType},         // ftyp "qt  ", wide, mdat, moov
    {"tiny.avi.xz", kAviType},
    {"tiny.wav.xz", kWavType},
    {"tiny.webp", kWebpType},
    {"tiny-id3v23.mp3", kMp3Type},
    {"tiny-id3v24.mp3", kMp3Type},
    {"tiny-id3v1.mp3", kMp3Type},  // ends with an ID3v1 tag
    {"tiny.ogg", kOggType},        // Vorbis
    {"tiny.ogv", kOgmType},        // Theora header packet at 28
    {"tiny.mkv", kMkvType},
    {"tiny.webm", kWebmType},
    {"tiny.flv.xz", kFlvType},
    {"tiny.wmv.xz", kAsfType},  // header, data and simple index objects
    {"tiny.au.xz", kAuType},
    // Written by other programs (see NOTICE).
    {"QuickTime.mov", kMovType},  // moov first, then mdat
    {"QuickTime.m4a", kMp4Type},  // ftyp "M4A ", moov, mdat
    {"Flash.swf", kSwfType},
};

TEST(MediaFilesTest, RealFilesAreCarvedWithTheirLengths) {
  ScopedRawTypes types({k3gpType, kAsfType, kAuType, kAviType, kMovType, kMp3Type, kMp4Type, kWavType, kFlvType,
                        kOggType, kOgmType, kOgvType, kMkvType, kWebmType, kEbmlType, kWebpType, kSwfType});
  struct Planted {
    const RealFile* file;
    Bytes bytes;
    std::uint64_t start = 0;
  };
  std::vector<Planted> planted;
  std::uint64_t next = 7;
  for (const RealFile& f : kRealFiles) {
    Planted p{&f, MediaFile(f.name)};
    ASSERT_GT(p.bytes.size(), 300u) << f.name;
    p.start = next;
    next += SectorsFor(p.bytes.size()) + 5;
    planted.push_back(std::move(p));
  }
  MemoryDev dev(next + 20);
  FillJunk(dev, 0, dev.GetSectorCount(), 21);
  for (const Planted& p : planted) Plant(dev, p.start, p.bytes);

  CRAWSearchController controller(nullptr);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);

  for (const Planted& p : planted) {
    const char* name = p.file->name;
    const CRawFileInfo* record = FindRawFile(found, p.start);
    ASSERT_NE(record, nullptr) << name;
    EXPECT_EQ(record->type, p.file->type) << name;
    EXPECT_EQ(record->size, p.bytes.size()) << name;
    const Bytes back = test::ReadRecord(dev, *record);
    ASSERT_GE(back.size(), p.bytes.size()) << name;
    EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), back.begin())) << name;
  }
}

// Formats no installed program writes, built field by field, found by a full
// scan between junk sectors and carved with their lengths.
TEST(MediaFilesTest, CraftedFilesAreFoundByAFullScan) {
  using test::ByteBuilder;
  // MIDI: header chunk (format 1, two tracks, 96 ticks a quarter note), then
  // two track chunks of delta-time events ending with FF 2F 00.
  const Bytes track1 = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};
  Bytes track2;
  for (int i = 0; i < 40; ++i) track2.insert(track2.end(), {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x00});
  track2.insert(track2.end(), {0x00, 0xFF, 0x2F, 0x00});
  const Bytes midi = ByteBuilder()
                         .Text("MThd")
                         .Be32(6)
                         .Be16(1)
                         .Be16(2)
                         .Be16(96)
                         .Text("MTrk")
                         .Be32(static_cast<std::uint32_t>(track1.size()))
                         .Raw(track1)
                         .Text("MTrk")
                         .Be32(static_cast<std::uint32_t>(track2.size()))
                         .Raw(track2);
  // MLV: the 52-byte file header (file number 0 of 1), a RAWI block and
  // three VIDF frame blocks, each with type, size, timestamp and body.
  ByteBuilder mlv;
  // Header: magic, size, version text (8), file GUID (8), file number and
  // count (2 + 2), flags (4), video and audio class (2 + 2), video and audio
  // frame counts (4 + 4), frame rate numerator and denominator (4 + 4).
  mlv.Text("MLVI")
      .Le32(52)
      .Text("v2.0")
      .Fill(4, 0)
      .Le64(0x1234567890ull)
      .Le16(0)
      .Le16(1)
      .Le32(0)
      .Le16(1)
      .Le16(0)
      .Le32(3)
      .Le32(0)
      .Le32(25000)
      .Le32(1000);
  mlv.Text("RAWI").Le32(180).Le64(10).Fill(164, 0x01);
  for (int i = 0; i < 3; ++i) mlv.Text("VIDF").Le32(1200).Le64(100 + i).Fill(1184, static_cast<std::uint8_t>(0x70 + i));
  // AMR: the magic line, then 30 frames of mode 7 (12.2 kbit/s, 32 bytes).
  ByteBuilder amr;
  amr.Text("#!AMR\n");
  for (int i = 0; i < 30; ++i) amr.U8(0x3C).Fill(31, static_cast<std::uint8_t>(0x21 + i));
  // FL Studio: "FLhd" of length 6 (format, channels, beat division), then
  // "FLdt" and its event bytes.
  const Bytes flp = ByteBuilder().Text("FLhd").Le32(6).Le16(0).Le16(8).Le16(96).Text("FLdt").Le32(700).Fill(700, 0x0C);

  const struct {
    const char* name;
    Bytes bytes;
    int type;
    std::uint64_t start;
  } files[] = {
      {"MIDI", midi, kMidType, 9}, {"MLV", mlv, kMlvType, 20}, {"AMR", amr, kAmrType, 40}, {"FLP", flp, kFlpType, 50}};
  ScopedRawTypes types({kMidType, kMlvType, kAmrType, kFlpType});
  MemoryDev dev(70);
  FillJunk(dev, 0, dev.GetSectorCount(), 12);
  for (const auto& f : files) Plant(dev, f.start, f.bytes);
  CRAWSearchController controller(nullptr);
  RawFileSet found;
  ScanCounters counters;
  ScanDevice(controller, dev, found, counters);
  EXPECT_EQ(found.size(), 4u);
  for (const auto& f : files) {
    const CRawFileInfo* record = FindRawFile(found, f.start);
    ASSERT_NE(record, nullptr) << f.name;
    EXPECT_EQ(record->type, f.type) << f.name;
    EXPECT_EQ(record->size, f.bytes.size()) << f.name;
    EXPECT_TRUE(test::ReadRecord(dev, *record) == f.bytes) << f.name;
  }
}

TEST(MediaFilesTest, WebpAndAviPickedTogetherAreBothCarved) {
  const Bytes webp = MediaFile("tiny.webp");
  const Bytes avi = MediaFile("tiny.avi.xz");
  for (const std::vector<int>& picked :
       {std::vector<int>{kWebpType, kAviType}, std::vector<int>{kAviType, kWebpType}}) {
    ScopedRawTypes types(picked);
    MemoryDev dev(40 + SectorsFor(avi.size()) + 10);
    FillJunk(dev, 0, dev.GetSectorCount(), 5);
    Plant(dev, 10, webp);
    Plant(dev, 30, avi);
    RawAnalyserList analysers;
    CRAWSearchController controller(&analysers);
    RawFileSet found;
    ScanCounters counters;
    ScanDevice(controller, dev, found, counters);
    ASSERT_EQ(analysers.size(), 2u) << "one RIFF analyser per picked RIFF type";
    EXPECT_EQ(analysers[0]->GetType(), kRiffType);
    EXPECT_EQ(analysers[1]->GetType(), kRiffType);

    const CRawFileInfo* w = FindRawFile(found, 10);
    const CRawFileInfo* a = FindRawFile(found, 30);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(w->type, kWebpType);
    EXPECT_EQ(w->size, webp.size());
    EXPECT_EQ(a->type, kAviType);
    EXPECT_EQ(a->size, avi.size());

    // Both land in the tree, each in its type's folder.
    CRawFileSetIterator files(&found);
    FileSystemTreePtr tree = BuildRawFileTree(&dev, &files, nullptr, nullptr, false);
    ASSERT_NE(tree, nullptr);
    int folders = 0;
    for (auto* folder = tree->firstChild; folder; folder = folder->nextSibling) ++folders;
    EXPECT_EQ(folders, 2);
  }
}

TEST(MediaFilesTest, QuickTimeWith64BitMdatIsSizedThroughIt) {
  // The "wide" atom stands before "mdat" so that the mdat header can grow to
  // 16 bytes in place: the 8 bytes of "wide" and the 8 of the mdat header
  // become one mdat header of size field 1 with a 64-bit size.
  Bytes mov = MediaFile("tiny.mov.xz");
  const std::string wide = "wide";
  const auto at = std::search(mov.begin(), mov.end(), wide.begin(), wide.end());
  ASSERT_NE(at, mov.end());
  const std::size_t widePos = static_cast<std::size_t>(at - mov.begin()) - 4;
  ASSERT_EQ(mov[widePos + 3], 8);
  const ByteView mdat(mov.data() + widePos + 8, 8);
  ASSERT_TRUE(mdat.Equals(4, "mdat"));
  const std::uint64_t mdatSize = *mdat.be32(0) + 8;  // now with the 64-bit header
  const Bytes header = test::ByteBuilder().Be32(1).Text("mdat").Be64(mdatSize);
  std::copy(header.begin(), header.end(), mov.begin() + static_cast<std::ptrdiff_t>(widePos));

  FileMOVAnalyser analyser;
  const test::Carved carved = test::CarveWith(analyser, mov);
  EXPECT_TRUE(carved.matched);
  EXPECT_EQ(carved.type, kMovType);
  EXPECT_EQ(carved.size, mov.size());
}

}  // namespace
}  // namespace tarnwick
