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
  // What the carved size adds to the file's length (see the MP3 rows).
  int extra = 0;
};

// Every fixture lies contiguously between junk sectors, and is carved with
// exactly its length, except the MP3 files without an ID3v1 tag: the frame
// walk tries one byte past the last frame for another header and ends there,
// so they come back one byte longer.
const RealFile kRealFiles[] = {
    {"tiny.mp4", kMp4Type},            // ftyp isom, free, mdat, moov
    {"tiny-faststart.mp4", kMp4Type},  // ftyp isom, moov, free, mdat
    {"tiny.m4a", kMp4Type},            // ftyp "M4A "
    {"tiny.3gp", k3gpType},            // ftyp 3gp4
    {"tiny-h264.3gp", k3gpType},       // ftyp 3gp6
    {"tiny-h264.3g2", k3gpType},       // ftyp 3g2b
    {"tiny.mov.xz", kMovType},         // ftyp "qt  ", wide, mdat, moov
    {"tiny.avi.xz", kAviType},        {"tiny.wav.xz", kWavType},
    {"tiny.webp", kWebpType},         {"tiny-id3v23.mp3", kMp3Type, 1},
    {"tiny-id3v24.mp3", kMp3Type, 1}, {"tiny-id3v1.mp3", kMp3Type},  // ends with an ID3v1 tag
    {"tiny.ogg", kOggType},                                          // Vorbis
    {"tiny.ogv", kOgmType},                                          // Theora header packet at 28
    {"tiny.mkv", kMkvType},           {"tiny.webm", kWebmType},
    {"tiny.flv.xz", kFlvType},        {"tiny.wmv.xz", kAsfType},  // header, data and simple index objects
    {"tiny.au.xz", kAuType},
};

TEST(MediaFilesTest, RealFilesAreCarvedWithTheirLengths) {
  ScopedRawTypes types({k3gpType, kAsfType, kAuType, kAviType, kMovType, kMp3Type, kMp4Type, kWavType, kFlvType,
                        kOggType, kOgmType, kOgvType, kMkvType, kWebmType, kEbmlType, kWebpType});
  struct Planted {
    const RealFile* file;
    Bytes bytes;
    std::uint64_t start = 0;
  };
  std::vector<Planted> planted;
  std::uint64_t next = 7;
  for (const RealFile& f : kRealFiles) {
    Planted p{&f, MediaFile(f.name)};
    ASSERT_GT(p.bytes.size(), 400u) << f.name;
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
    EXPECT_EQ(record->size, p.bytes.size() + p.file->extra) << name;
    const Bytes back = test::ReadRecord(dev, *record);
    ASSERT_GE(back.size(), p.bytes.size()) << name;
    EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), back.begin())) << name;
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
