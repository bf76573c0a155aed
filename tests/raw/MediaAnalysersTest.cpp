// The audio and video analysers on bytes written field by field: what Match
// accepts, the sizes of the walks, and walks over hostile headers.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MediaTestSupport.h"
#include "raw/RawByteReader.h"

namespace tarnwick {
namespace {

using test::ByteBuilder;
using test::Bytes;
using test::CarveWith;
using test::MemoryDev;
using test::ScopedMaxSize;

const Bytes kAsfHeaderId = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kAsfDataId = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Bytes kAsfIndexId = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                           0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};

// One of each analyser, by name.
struct Analysers {
  FileRIFFAnalyser riff;
  FileMP4Analyser mp4;
  File3GPAnalyser gp3;
  FileMOVAnalyser mov;
  FileMP3Analyser mp3;
  FileASFAnalyser asf;
  FileMIDAnalyser mid;
  FileAUAnalyser au;
  FileSWFAnalyser swf;
  FileAnalyser_flv flv;
  FileAnalyser_ogg ogg;
  FileAnalyser_mkv mkv;
  FileAnalyser_mlv mlv;
  FileAnalyser_amr amr;
  FileAnalyser_flp flp;
};

Bytes Box(const char* type, std::uint32_t size, std::uint8_t fill = 0x11) {
  return ByteBuilder().Be32(size).Text(type).Fill(size >= 8 ? size - 8 : 0, fill);
}
Bytes Ftyp(const char* brand) { return ByteBuilder().Be32(24).Text("ftyp").Text(brand).Be32(0x200).Text("isomiso2"); }
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(MediaAnalysersTest, MatchAcceptsAndRejects) {
  Analysers a;
  const struct {
    const char* name;
    IRawFileAnalyser* analyser;
    Bytes head;  // the rest of the sector is 0x55
    bool accepted;
    int type;
    std::uint64_t size;  // what Match sets (0: left to Analyse)
  } cases[] = {
      {"WAVE with fmt first", &a.riff, ByteBuilder().Text("RIFF").Le32(1000).Text("WAVEfmt "), true, kWavType, 1008},
      {"WAVE with another chunk first", &a.riff, ByteBuilder().Text("RIFF").Le32(1000).Text("WAVEdata"), true,
       kRiffType, 1008},
      {"AVI whatever its first chunk", &a.riff, ByteBuilder().Text("RIFF").Le32(20).Text("AVI JUNK"), true, kAviType,
       28},
      {"WebP of even size", &a.riff, ByteBuilder().Text("RIFF").Le32(482).Text("WEBPVP8 "), true, kWebpType, 490},
      {"WebP of odd size takes the pad byte", &a.riff, ByteBuilder().Text("RIFF").Le32(481).Text("WEBPVP8L"), true,
       kWebpType, 490},
      {"odd RIFF of another form: no pad", &a.riff, ByteBuilder().Text("RIFF").Le32(481).Text("WAVEfmt "), true,
       kWavType, 489},
      {"animated cursor", &a.riff, ByteBuilder().Text("RIFF").Le32(100).Text("ACONanih"), true, kAniType, 108},
      {"CMX", &a.riff, ByteBuilder().Text("RIFF").Le32(100).Text("CMX1cont"), true, kCmxType, 108},
      {"CARC", &a.riff, ByteBuilder().Text("RIFF").Le32(100).Text("CARCvrsn"), true, kCarcType, 108},
      {"CSL2", &a.riff, ByteBuilder().Text("RIFF").Le32(100).Text("CSL2vrsn"), true, kCsl2Type, 108},
      {"CorelDRAW 9", &a.riff, ByteBuilder().Text("RIFF").Le32(100).Text("CDR9vrsn"), true, kCdrType, 108},
      {"CorelDRAW 8 lower case", &a.riff, ByteBuilder().Text("RIFF").Le32(100).Text("cdr8vrsn"), true, kCdrType, 108},
      {"CorelDRAW without vrsn", &a.riff, ByteBuilder().Text("RIFF").Le32(100).Text("CDRAlist"), true, kRiffType, 108},
      {"CorelDRAW 6 is not known", &a.riff, ByteBuilder().Text("RIFF").Le32(100).Text("CDR6vrsn"), true, kRiffType,
       108},
      {"huge RIFF size", &a.riff, ByteBuilder().Text("RIFF").Le32(0xFFFFFFFF).Text("AVI LIST"), true, kAviType,
       0x100000007ull},
      {"RIFX", &a.riff, ByteBuilder().Text("RIFX").Le32(100).Text("WAVEfmt "), false, 0, 0},

      {"MP4 isom", &a.mp4, Ftyp("isom"), true, kMp4Type, 0},
      {"MP4 mp42", &a.mp4, Ftyp("mp42"), true, kMp4Type, 0},
      {"MP4 M4V", &a.mp4, Ftyp("M4V "), true, kMp4Type, 0},
      {"MP4 M4A", &a.mp4, Ftyp("M4A "), true, kMp4Type, 0},
      {"MP4 mp41", &a.mp4, Ftyp("mp41"), true, kMp4Type, 0},
      {"MP4 of a camera's brand (XAVC)", &a.mp4, Ftyp("XAVC"), true, kMp4Type, 0},
      {"MP4 brand of other bytes", &a.mp4, ByteBuilder().Be32(24).Text("ftyp").Be32(0x01020304), false, 0, 0},
      {"MP4 ftyp of a size that is no whole number of brands", &a.mp4,
       ByteBuilder().Be32(22).Text("ftypisom").Be32(0).Text("is"), false, 0, 0},
      {"MP4 ftyp too short for a brand and version", &a.mp4, ByteBuilder().Be32(12).Text("ftypisom").Be32(0), false,
       0, 0},
      {"MP4 leaves HEIF to the photo analyser", &a.mp4, Ftyp("mif1"), false, 0, 0},
      {"MP4 leaves CR3 to the photo analyser", &a.mp4, Ftyp("crx "), false, 0, 0},
      {"MP4 does not take 3gp4", &a.mp4, Ftyp("3gp4"), false, 0, 0},
      {"MP4 does not take qt", &a.mp4, Ftyp("qt  "), false, 0, 0},
      {"MP4 brand without ftyp", &a.mp4, ByteBuilder().Be32(24).Text("ftipisom"), false, 0, 0},
      {"3GP 3gp4", &a.gp3, Ftyp("3gp4"), true, k3gpType, 0},
      {"3GP 3gp5", &a.gp3, Ftyp("3gp5"), true, k3gpType, 0},
      {"3GP 3gp6", &a.gp3, Ftyp("3gp6"), true, k3gpType, 0},
      {"3GP 3g2a", &a.gp3, Ftyp("3g2a"), true, k3gpType, 0},
      {"3GP 3g2b", &a.gp3, Ftyp("3g2b"), true, k3gpType, 0},
      {"3GP 3gp3", &a.gp3, Ftyp("3gp3"), true, k3gpType, 0},
      {"3GP 3g2c", &a.gp3, Ftyp("3g2c"), true, k3gpType, 0},
      {"3GP does not take isom", &a.gp3, Ftyp("isom"), false, 0, 0},
      {"MOV ftyp qt", &a.mov, Ftyp("qt  "), true, kMovType, 0},
      {"MOV moov first", &a.mov, ByteBuilder().Be32(400).Text("moov"), true, kMovType, 0},
      {"MOV mdat first", &a.mov, ByteBuilder().Be32(400).Text("mdat"), true, kMovType, 0},
      {"MOV free first", &a.mov, ByteBuilder().Be32(8).Text("free"), true, kMovType, 0},
      {"MOV wide first", &a.mov, ByteBuilder().Be32(8).Text("wide"), true, kMovType, 0},
      {"MOV skip first", &a.mov, ByteBuilder().Be32(16).Text("skip"), true, kMovType, 0},
      {"MOV pnot first", &a.mov, ByteBuilder().Be32(20).Text("pnot"), true, kMovType, 0},
      {"MOV 64-bit mdat first", &a.mov, ByteBuilder().Be32(1).Text("mdat"), true, kMovType, 0},
      {"MOV free of size below 8", &a.mov, ByteBuilder().Be32(4).Text("free"), false, 0, 0},
      {"MOV udta first is not a movie's start", &a.mov, ByteBuilder().Be32(40).Text("udta"), false, 0, 0},
      {"MOV does not take isom", &a.mov, Ftyp("isom"), false, 0, 0},

      {"MP3 ID3", &a.mp3, ByteBuilder().Text("ID3").U8(3), true, kMp3Type, 0},
      {"MP3 ID2", &a.mp3, ByteBuilder().Text("ID2").U8(3), false, 0, 0},
      {"ASF header object", &a.asf, kAsfHeaderId, true, kAsfType, 0},
      {"ASF data object first", &a.asf, kAsfDataId, false, 0, 0},

      {"MIDI format 0", &a.mid, ByteBuilder().Text("MThd").Be32(6).Be16(0).Be16(1), true, kMidType, 0},
      {"MIDI format 2", &a.mid, ByteBuilder().Text("MThd").Be32(6).Be16(2).Be16(3), true, kMidType, 0},
      {"MIDI format 3", &a.mid, ByteBuilder().Text("MThd").Be32(6).Be16(3).Be16(1), false, 0, 0},
      {"MIDI without tracks", &a.mid, ByteBuilder().Text("MThd").Be32(6).Be16(1).Be16(0), false, 0, 0},
      {"AU", &a.au, ByteBuilder().Text(".snd").Be32(24).Be32(8000).Be32(1), true, kAuType, 8024},
      {"AU offset 23", &a.au, ByteBuilder().Text(".snd").Be32(23).Be32(8000).Be32(1), false, 0, 0},
      {"AU unknown data size", &a.au, ByteBuilder().Text(".snd").Be32(32).Be32(0xFFFFFFFF).Be32(1), false, 0, 0},
      {"AU huge", &a.au, ByteBuilder().Text(".snd").Be32(0xFFFFFFFF).Be32(0xFFFFFFFE).Be32(1), true, kAuType,
       0x1FFFFFFFDull},
      {"SWF plain", &a.swf, ByteBuilder().Text("FWS").U8(10).Le32(5000), true, kSwfType, 5000},
      {"SWF zlib", &a.swf, ByteBuilder().Text("CWS").U8(10).Le32(7000), true, kSwfType, 7000},
      {"SWF LZMA not known", &a.swf, ByteBuilder().Text("ZWS").U8(10).Le32(7000), false, 0, 0},
      {"FLV audio and video", &a.flv, ByteBuilder().Text("FLV").U8(1).U8(5).Be32(9), true, kFlvType, 0},
      {"FLV other flag bits", &a.flv, ByteBuilder().Text("FLV").U8(1).U8(0x0D).Be32(9), false, 0, 0},
      {"FLV header of 8", &a.flv, ByteBuilder().Text("FLV").U8(1).U8(1).Be32(8), false, 0, 0},
      {"FLV version 2", &a.flv, ByteBuilder().Text("FLV").U8(2).U8(1).Be32(9), false, 0, 0},

      {"Ogg first page", &a.ogg, ByteBuilder().Text("OggS").U8(0).U8(2), true, kOggType, 0},
      {"Ogg Theora at 28", &a.ogg, ByteBuilder().Text("OggS").U8(0).U8(2).Fill(22, 0).U8(0x80).Text("theora"), true,
       kOgmType, 0},
      {"Ogg Theora at 120", &a.ogg, ByteBuilder().Text("OggS").U8(0).U8(2).Fill(114, 0).U8(0x80).Text("theora"), true,
       kOgvType, 0},
      {"Ogg Theora elsewhere", &a.ogg, ByteBuilder().Text("OggS").U8(0).U8(2).Fill(40, 0).U8(0x80).Text("theora"), true,
       kOggType, 0},
      {"Ogg not a first page", &a.ogg, ByteBuilder().Text("OggS").U8(0).U8(4), false, 0, 0},
      {"Ogg version 1", &a.ogg, ByteBuilder().Text("OggS").U8(1).U8(2), false, 0, 0},
      {"EBML", &a.mkv, Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x9F}, true, kMkvType, 0},

      {"MLV first file of two", &a.mlv, ByteBuilder().Text("MLVI").Le32(52).Fill(16, 0).Le16(0).Le16(2), true, kMlvType,
       0},
      {"MLV without chunk files", &a.mlv, ByteBuilder().Text("MLVI").Le32(52).Fill(16, 0).Le16(0).Le16(0), true,
       kMlvType, 0},
      {"MLV file number not below count", &a.mlv, ByteBuilder().Text("MLVI").Le32(52).Fill(16, 0).Le16(1).Le16(1),
       false, 0, 0},
      {"MLV header of 51", &a.mlv, ByteBuilder().Text("MLVI").Le32(51).Fill(16, 0).Le16(0).Le16(0), false, 0, 0},
      {"AMR", &a.amr, ByteBuilder().Text("#!AMR\n").U8(0x3C).Fill(3, 0), true, kAmrType, 0},
      {"AMR bad header bit", &a.amr, ByteBuilder().Text("#!AMR\n").U8(0x3D).Fill(3, 0), false, 0, 0},
      {"AMR padding bit 7", &a.amr, ByteBuilder().Text("#!AMR\n").U8(0xBC).Fill(3, 0x11), false, 0, 0},
      {"AMR four zeros", &a.amr, ByteBuilder().Text("#!AMR\n").Fill(4, 0), false, 0, 0},
      {"AMR wide band", &a.amr, ByteBuilder().Text("#!AMR-WB\n").U8(0x3C), false, 0, 0},
      {"FLP", &a.flp, ByteBuilder().Text("FLhd").Le32(6).Le16(0).Le16(4).Le16(96).Text("FLdt").Le32(1000), true,
       kFlpType, 1022},
      {"FLP empty data", &a.flp, ByteBuilder().Text("FLhd").Le32(6).Le16(0).Le16(4).Le16(96).Text("FLdt").Le32(0),
       false, 0, 0},
      {"FLP without FLdt", &a.flp, ByteBuilder().Text("FLhd").Le32(6).Le16(0).Le16(4).Le16(96).Text("FLdx").Le32(9),
       false, 0, 0},
  };
  for (const auto& c : cases) {
    Bytes sector(512, 0x55);
    std::copy(c.head.begin(), c.head.end(), sector.begin());
    CRawFileInfo record;
    EXPECT_EQ(c.analyser->Match(ByteView(sector.data(), sector.size()), record, nullptr), c.accepted) << c.name;
    EXPECT_EQ(record.type, c.type) << c.name;
    EXPECT_EQ(record.size, c.size) << c.name;
  }
}

TEST(MediaAnalysersTest, SignaturesAreRegisteredAtOffsetZero) {
  Analysers a;
  const struct {
    IRawFileAnalyser* analyser;
    std::vector<Bytes> signatures;
  } cases[] = {
      {&a.riff, {{'R', 'I', 'F', 'F'}}},
      {&a.mp4, {{0, 0}}},
      {&a.gp3, {{0, 0}}},
      {&a.mov, {{0, 0}}},
      {&a.mp3, {{'I', 'D', '3'}}},
      {&a.asf, {kAsfHeaderId}},
      {&a.mid, {{'M', 'T', 'h', 'd', 0, 0, 0, 6}}},
      {&a.au, {{'.', 's', 'n', 'd'}}},
      {&a.swf, {{'F', 'W', 'S'}, {'C', 'W', 'S'}}},
      {&a.flv, {{'F', 'L', 'V', 1}}},
      {&a.ogg, {{'O', 'g', 'g', 'S', 0}}},
      {&a.mkv, {{0x1A, 0x45, 0xDF, 0xA3}}},
      {&a.mlv, {{'M', 'L', 'V', 'I'}}},
      {&a.amr, {{'#', '!', 'A', 'M', 'R', 0x0A}}},
      {&a.flp, {{'F', 'L', 'h', 'd', 6, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    RawSignatureList list;
    c.analyser->Register(list);
    ASSERT_EQ(list.size(), c.signatures.size()) << c.analyser->GetType();
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].bytes, c.signatures[i]) << c.analyser->GetType();
      EXPECT_EQ(list[i].offset, 0u);
      EXPECT_EQ(list[i].analyser, c.analyser);
    }
  }
  EXPECT_EQ(a.riff.GetType(), 54);
  EXPECT_EQ(a.ogg.GetType(), 74);
  EXPECT_EQ(a.mkv.GetType(), 77);
  EXPECT_EQ(a.gp3.GetType(), 1);
}

// Device bytes that begin with head and repeat repeated to their end.
void FillHeadThenRepeat(Bytes& bytes, const Bytes& head, const Bytes& repeated) {
  std::copy(head.begin(), head.end(), bytes.begin());
  for (std::size_t p = head.size(); p + repeated.size() <= bytes.size(); p += repeated.size())
    std::copy(repeated.begin(), repeated.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p));
}

// The device CarveWith makes for bytes: the bytes from the start sector on.
std::uint64_t CarvedDeviceBytes(const Bytes& bytes) { return (test::SectorsFor(bytes.size()) + 4) * 512; }

TEST(MediaAnalysersTest, BoxWalksOfMp4And3gp) {
  const Bytes ftyp = Ftyp("isom");
  Bytes manyBoxes = ftyp;
  for (int i = 0; i < 600; ++i) {
    const Bytes f = Box("free", 8);
    manyBoxes.insert(manyBoxes.end(), f.begin(), f.end());
  }
  manyBoxes = Concat({manyBoxes, Box("mdat", 100)});
  const Bytes largeMdat = Concat({ftyp, ByteBuilder().Be32(1).Text("mdat").Be64(1000).Fill(984, 0x22)});
  const Bytes toTheEnd = Concat({ftyp, Box("mdat", 1000), ByteBuilder().Be32(0).Text("moov")});
  const Bytes allOnes = Concat({ftyp, Box("mdat", 1000), ByteBuilder().Be32(0xFFFFFFFF).Text("moov")});
  const Bytes everyTopLevelBox =
      Concat({ftyp, Box("pdin", 20), Box("meta", 40), Box("uuid", 24), Box("wide", 8), Box("skip", 12),
              Box("moov", 300), Box("udta", 30), Box("sidx", 44), Box("styp", 16), Box("prft", 32),
              Box("moof", 100), Box("mdat", 200), Box("mfra", 40), Box("pnot", 20), Box("free", 8)});
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"free mdat moov", Concat({ftyp, Box("free", 8), Box("mdat", 1000), Box("moov", 300)}), 24 + 8 + 1000 + 300},
      {"moov first", Concat({ftyp, Box("moov", 300), Box("mdat", 1000)}), 24 + 300 + 1000},
      {"fragments", Concat({ftyp, Box("moov", 300), Box("moof", 100), Box("mdat", 200), Box("mfra", 40)}),
       24 + 300 + 100 + 200 + 40},
      {"every top-level box", everyTopLevelBox, everyTopLevelBox.size()},
      {"moov after a box of no known type is cut", Concat({ftyp, Box("mdat", 1000), Box("abcd", 64), Box("moov", 300)}),
       24 + 1000},
      {"box of size 1 has a 64-bit size", Concat({largeMdat, Box("moov", 50)}), 24 + 1000 + 50},
      {"64-bit size below its header", Concat({ftyp, Box("moov", 50), ByteBuilder().Be32(1).Text("mdat").Be64(15)}),
       24 + 50},
      {"box of size 0 runs to the device's end", toTheEnd, CarvedDeviceBytes(toTheEnd)},
      {"box past the device's end is cut there", allOnes, CarvedDeviceBytes(allOnes)},
      {"box of size below 8 ends the walk", Concat({ftyp, Box("mdat", 1000), ByteBuilder().Be32(7).Text("moov")}),
       24 + 1000},
      {"no moov or mdat: no film", Concat({ftyp, Box("free", 8), Box("skip", 8)}), std::nullopt},
      {"more than 500 boxes", manyBoxes, manyBoxes.size()},
  };
  FileMP4Analyser mp4;
  for (const auto& c : cases) {
    const test::Carved carved = CarveWith(mp4, c.bytes);
    EXPECT_TRUE(carved.matched) << c.name;
    EXPECT_EQ(carved.size, c.size) << c.name;
  }
  // 3GP walks alike.
  File3GPAnalyser gp3;
  const Bytes file3gp = Concat({Ftyp("3gp6"), Box("free", 8), Box("mdat", 700), Box("moov", 200)});
  const test::Carved carved = CarveWith(gp3, file3gp);
  EXPECT_TRUE(carved.matched);
  EXPECT_EQ(carved.size, file3gp.size());
}

TEST(MediaAnalysersTest, QuickTimeAtomWalk) {
  const Bytes ftyp = ByteBuilder().Be32(20).Text("ftypqt  ").Be32(0x200).Text("qt  ");
  const Bytes negative = Concat({ftyp, ByteBuilder().Be32(1).Text("mdat").Be64(1ull << 63).Fill(100, 0)});
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"ftyp wide mdat moov", Concat({ftyp, Box("wide", 8), Box("mdat", 900), Box("moov", 300)}), 20 + 8 + 900 + 300},
      {"moov first, skip and pnot", Concat({Box("moov", 300), Box("pnot", 20), Box("skip", 30), Box("mdat", 500)}),
       300 + 20 + 30 + 500},
      {"wide first, without ftyp", Concat({Box("wide", 8), Box("mdat", 900), Box("moov", 300)}), 8 + 900 + 300},
      {"free first, without ftyp", Concat({Box("free", 40), Box("moov", 300), Box("mdat", 900)}), 40 + 300 + 900},
      {"64-bit mdat", Concat({ftyp, ByteBuilder().Be32(1).Text("mdat").Be64(5000).Fill(4984, 0x33), Box("moov", 64)}),
       20 + 5000 + 64},
      {"unknown atom ends the walk", Concat({ftyp, Box("mdat", 900), Box("abcd", 40), Box("moov", 300)}), 20 + 900},
      {"size below 8 ends the walk", Concat({ftyp, Box("mdat", 900), ByteBuilder().Be32(7).Text("moov")}), 20 + 900},
      {"64-bit size below 16: no movie", Concat({ftyp, ByteBuilder().Be32(1).Text("mdat").Be64(4).Fill(100, 0)}),
       std::nullopt},
      {"64-bit size past the device", negative, CarvedDeviceBytes(negative)},
  };
  FileMOVAnalyser mov;
  for (const auto& c : cases) {
    const test::Carved carved = CarveWith(mov, c.bytes);
    EXPECT_TRUE(carved.matched) << c.name;
    EXPECT_EQ(carved.size, c.size) << c.name;
  }
}

// Box walks over a device of 8 MiB, with a maximal size of 1 MiB: the
// structure decides the length, and the device bounds it.
TEST(MediaAnalysersTest, BoxWalksAreBoundedByTheDeviceNotTheMaximalSize) {
  constexpr std::uint64_t kDeviceBytes = 8 << 20;
  ScopedMaxSize max(1 << 20);
  Analysers a;
  const struct {
    const char* name;
    IRawFileAnalyser* analyser;
    Bytes head;
    Bytes repeated;  // fills the device after head
    std::optional<std::uint64_t> size;
    std::uint64_t reads;  // at most (a read that fails counts)
  } cases[] = {
      {"MP4 box of almost 4 GiB", &a.mp4, Concat({Ftyp("isom"), Box("free", 8)}),
       ByteBuilder().Be32(0xFFFFFFF0).Text("mdat"), kDeviceBytes, 2},
      {"MP4 free boxes without end: no film", &a.mp4, Ftyp("isom"), Box("free", 8), std::nullopt, 18},
      {"MP4 box of size 1 over zeros", &a.mp4, Concat({Ftyp("isom"), ByteBuilder().Be32(1).Text("mdat").Be64(~0ull)}),
       Bytes(8, 0), kDeviceBytes, 2},
      {"MP4 mdat of size 0: the maximal size", &a.mp4, Concat({Ftyp("isom"), ByteBuilder().Be32(0).Text("mdat")}),
       Bytes(8, 0x11), 1 << 20, 1},
      {"QuickTime free atoms without end", &a.mov, Box("moov", 8), Box("free", 8), kDeviceBytes, 18},
      {"QuickTime 64-bit mdat past the device", &a.mov, ByteBuilder().Be32(1).Text("mdat").Be64(1ull << 40),
       Bytes(8, 0), kDeviceBytes, 2},
  };
  for (const auto& c : cases) {
    MemoryDev dev(kDeviceBytes / 512);
    FillHeadThenRepeat(dev.Bytes(), c.head, c.repeated);
    CRawFileInfo record;
    ASSERT_TRUE(c.analyser->Match(ByteView(dev.Sector(0), 512), record, nullptr)) << c.name;
    const bool sized = c.analyser->Analyse(record, dev) && record.size != 0;
    EXPECT_EQ(sized ? std::optional<std::uint64_t>(record.size) : std::nullopt, c.size) << c.name;
    EXPECT_LE(dev.ReadCount(), c.reads) << c.name;
  }
  // 2 MiB of mdat, then the moov, as cameras write them: past the maximal
  // size, and whole.
  const Bytes film = Concat({Ftyp("isom"), Box("mdat", 2 << 20, 0x5A), Box("moov", 1000)});
  EXPECT_EQ(CarveWith(a.mp4, film).size, film.size());
}

// MPEG-2 layer III, 56 kbit/s, 22,050 Hz, no CRC: 182 bytes a frame, 183
// with the padding bit.
Bytes Mp3Frame(bool padded, std::uint8_t fill = 0x5B) {
  const Bytes header{0xFF, 0xF3, static_cast<std::uint8_t>(padded ? 0x72 : 0x70), 0xC4};
  Bytes frame(padded ? 183 : 182, fill);
  std::copy(header.begin(), header.end(), frame.begin());
  return frame;
}
Bytes Id3(std::uint8_t version, std::uint32_t size, std::uint8_t flags = 0) {
  ByteBuilder b;
  b.Text("ID3").U8(version).U8(0).U8(flags);
  for (int shift = 21; shift >= 0; shift -= 7) b.U8(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  b.Fill(size, 0x41);
  return b;
}

TEST(MediaAnalysersTest, MpegAudioFrameLengths) {
  const struct {
    std::uint32_t header;
    std::optional<std::uint32_t> length;
  } cases[] = {
      {0xFFF370C4, 182},           // MPEG-2 III 56k 22,050 Hz
      {0xFFF372C4, 183},           // padded
      {0xFFFB9064, 417},           // MPEG-1 III 128k 44,100 Hz
      {0xFFFB9264, 418},           // padded
      {0xFFFBA064, 522},           // MPEG-1 III 160k 44,100 Hz
      {0xFFFD9004, 522},           // MPEG-1 II 160k 44,100 Hz
      {0xFFFF9004, 312},           // MPEG-1 I 288k 44,100 Hz: (12 x 288000 / 44100) x 4
      {0xFFE370C4, 365},           // MPEG-2.5 III 56k 11,025 Hz
      {0xFFF5E004, 1044},          // MPEG-2 II 160k 22,050 Hz: 144 x 160000 / 22050
      {0xFFEB9064, std::nullopt},  // version bits 01
      {0xFFF99064, std::nullopt},  // layer bits 00
      {0xFFFB0064, std::nullopt},  // bitrate index 0
      {0xFFFBF064, std::nullopt},  // bitrate index 15
      {0xFFFB9C64, std::nullopt},  // sampling-rate index 3
      {0xFFDB9064, std::nullopt},  // a sync bit clear
  };
  for (const auto& c : cases) EXPECT_EQ(MpegAudioFrameLength(c.header), c.length) << std::hex << c.header;
}

TEST(MediaAnalysersTest, Mp3TagAndFrameWalk) {
  auto frames = [](int n) {
    Bytes all;
    for (int i = 0; i < n; ++i) {
      const Bytes f = Mp3Frame(i % 3 == 2);
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  };
  const Bytes six = frames(6);  // 4 x 182 + 2 x 183
  ASSERT_EQ(six.size(), 4u * 182 + 2 * 183);
  const Bytes id3v1 = ByteBuilder().Text("TAG").Fill(125, 0x20);
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      // The walk ends where the last frame ends.
      {"ID3v2.3 and frames", Concat({Id3(3, 300), six}), 310 + six.size()},
      {"ID3v2.4 and frames", Concat({Id3(4, 300), six}), 310 + six.size()},
      {"ID3v2.4 with a footer", Concat({Id3(4, 300, 0x10), ByteBuilder().Text("3DI").Fill(7, 0), six}),
       320 + six.size()},
      {"ID3v2.3 footer flag means nothing", Concat({Id3(3, 300, 0x10), six}), 310 + six.size()},
      {"ID3v2.2 is not sized", Concat({Id3(2, 300), six}), std::nullopt},
      {"revision not 0", Concat({ByteBuilder().Text("ID3").U8(3).U8(1).U8(0).Be32(0), six}), std::nullopt},
      {"size byte with its top bit", Concat({ByteBuilder().Text("ID3").U8(3).U8(0).U8(0).Be32(0x80), six}),
       std::nullopt},
      {"zero padding after the tag", Concat({Id3(3, 20), Bytes(400, 0), six}), 30 + 400 + six.size()},
      {"more than 512 zero bytes", Concat({Id3(3, 20), Bytes(600, 0), six}), 30 + 512},
      {"a stray byte between frames", Concat({Id3(3, 20), frames(2), Bytes{0x00}, frames(3)}),
       30 + 2 * 182 + 1 + 2 * 182 + 183},
      {"two stray bytes end the walk", Concat({Id3(3, 20), frames(2), Bytes{0x00, 0x00}, frames(3)}), 30 + 2 * 182},
      {"no frame after the tag", Concat({Id3(3, 20), Bytes(50, 0x42)}), 30},
      {"ID3v1 right after the last frame", Concat({Id3(3, 20), six, id3v1}), 30 + six.size() + 128},
      {"ID3v1 after one stray byte", Concat({Id3(3, 20), six, Bytes{0x07}, id3v1}), 30 + six.size() + 1 + 128},
      {"ID3v1 after two stray bytes is not taken", Concat({Id3(3, 20), six, Bytes{0x07, 0x07}, id3v1}),
       30 + six.size()},
  };
  FileMP3Analyser mp3;
  for (const auto& c : cases) {
    const test::Carved carved = CarveWith(mp3, c.bytes);
    EXPECT_TRUE(carved.matched) << c.name;
    EXPECT_EQ(carved.size, c.size) << c.name;
  }

  // The tag is taken in only when its 128 bytes lie within the maximal size.
  const Bytes tagged = Concat({Id3(3, 20), six, id3v1});
  {
    ScopedMaxSize max(static_cast<std::int64_t>(tagged.size()));
    EXPECT_EQ(CarveWith(mp3, tagged).size, tagged.size());
  }
  {
    ScopedMaxSize max(static_cast<std::int64_t>(tagged.size() - 1));
    EXPECT_EQ(CarveWith(mp3, tagged).size, 30 + six.size());
  }
  {
    // The last frame ends past the maximal size: the walk stops there.
    ScopedMaxSize max(30 + 182 + 100);
    EXPECT_EQ(CarveWith(mp3, tagged).size, 30 + 2 * 182);
  }
  // A file that ends with the device: the header after its last frame cannot
  // be read, and the file ends with that frame.
  const Bytes atEnd = Concat({Id3(3, 103), frames(5)});  // 10 + 103 + 4 x 182 + 183
  ASSERT_EQ(atEnd.size(), 1024u);
  EXPECT_EQ(CarveWith(mp3, atEnd, 0).size, atEnd.size());
  EXPECT_EQ(CarveWith(mp3, atEnd, 1).size, atEnd.size());
}

Bytes AsfObject(const Bytes& id, std::uint64_t size, std::size_t bodyBytes) {
  return ByteBuilder().Raw(id).Le64(size).Fill(bodyBytes, 0x2C);
}

TEST(MediaAnalysersTest, AsfObjects) {
  const Bytes header = AsfObject(kAsfHeaderId, 130, 106);
  const Bytes data = AsfObject(kAsfDataId, 1000, 976);
  const Bytes index = AsfObject(kAsfIndexId, 80, 56);
  const struct {
    const char* name;
    Bytes bytes;
    std::int64_t max;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"header, data, simple index", Concat({header, data, index}), 50000000, 1210},
      {"without a simple index it ends at the data object", Concat({header, data, Bytes(100, 0x77)}), 50000000, 1130},
      {"no data object after the header", Concat({header, index, data}), 50000000, std::nullopt},
      {"data object past the device: cut there", Concat({header, AsfObject(kAsfDataId, 1ull << 40, 50)}), 50000000,
       CarvedDeviceBytes(Concat({header, AsfObject(kAsfDataId, 1ull << 40, 50)}))},
      {"data object of all ones", Concat({header, AsfObject(kAsfDataId, ~0ull, 50)}), 50000000,
       CarvedDeviceBytes(Concat({header, AsfObject(kAsfDataId, ~0ull, 50)}))},
      {"end past the maximal size is kept", Concat({header, data}), 1000, 1130},
      {"huge header object", AsfObject(kAsfHeaderId, 1ull << 50, 100), 4096,
       CarvedDeviceBytes(AsfObject(kAsfHeaderId, 1ull << 50, 100))},
  };
  FileASFAnalyser asf;
  for (const auto& c : cases) {
    ScopedMaxSize max(c.max);
    const test::Carved carved = CarveWith(asf, c.bytes);
    EXPECT_TRUE(carved.matched) << c.name;
    EXPECT_EQ(carved.size, c.size) << c.name;
  }
}

// An Ogg page of the given segment lengths.
Bytes OggPage(const std::vector<std::uint8_t>& lacing, std::uint8_t flags = 0) {
  ByteBuilder b;
  b.Text("OggS").U8(0).U8(flags).Le64(0).Le32(0x1234).Le32(0).Le32(0).U8(static_cast<std::uint8_t>(lacing.size()));
  std::size_t body = 0;
  for (std::uint8_t l : lacing) {
    b.U8(l);
    body += l;
  }
  b.Fill(body, 0x4F);
  return b;
}

TEST(MediaAnalysersTest, OggPageWalk) {
  // 27 + 12 + 12 x 255 = 3099 bytes a page.
  const std::vector<std::uint8_t> big(12, 255);
  const Bytes first = OggPage({30}, 2);  // 58 bytes
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"pages over 3071 bytes", Concat({first, OggPage(big), OggPage({1, 2, 3})}), 58 + 3099 + 36},
      {"shorter than 3072 bytes is not sized", Concat({first, OggPage(std::vector<std::uint8_t>(11, 255))}),
       std::nullopt},
      {"a page of version 1 ends the walk", Concat({first, OggPage(big), ByteBuilder().Text("OggS").U8(1).Fill(40, 0)}),
       58 + 3099},
      {"a page without segments", Concat({first, OggPage({}), OggPage(big)}), 58 + 27 + 3099},
  };
  FileAnalyser_ogg ogg;
  for (const auto& c : cases) {
    const test::Carved carved = CarveWith(ogg, c.bytes);
    EXPECT_TRUE(carved.matched) << c.name;
    EXPECT_EQ(carved.size, c.size) << c.name;
  }
  // 3071 bytes are not sized, 3072 are.
  const Bytes page = OggPage(std::vector<std::uint8_t>(12, 250));  // 27 + 12 + 3000 = 3039
  ASSERT_EQ(page.size(), 3039u);
  EXPECT_EQ(CarveWith(ogg, Concat({OggPage({5}, 2), page})).size, 3072u);         // 33 + 3039
  EXPECT_EQ(CarveWith(ogg, Concat({OggPage({4}, 2), page})).size, std::nullopt);  // 32 + 3039
}

// An EBML header with the given DocType, then a Segment of size bytes.
Bytes Ebml(const std::string& docType, Bytes segmentHeader) {
  ByteBuilder body;
  body.Raw({0x42, 0x86, 0x81, 0x01});  // EBMLVersion 1
  body.Raw({0x42, 0x82, static_cast<std::uint8_t>(0x80 | docType.size())}).Text(docType);
  body.Raw({0x42, 0x87, 0x81, 0x04});  // DocTypeVersion 4
  ByteBuilder all;
  all.Raw({0x1A, 0x45, 0xDF, 0xA3, static_cast<std::uint8_t>(0x80 | body.size())}).Raw(body).Raw(segmentHeader);
  return all;
}

TEST(MediaAnalysersTest, EbmlHeaderAndSegment) {
  // Segment: 18 53 80 67, then its size as a variable-length integer.
  const Bytes segment8 = {0x18, 0x53, 0x80, 0x67, 0x01, 0, 0, 0, 0, 0, 0x07, 0xD0};  // 8-byte size 2000
  const Bytes segment2 = {0x18, 0x53, 0x80, 0x67, 0x47, 0xD0};                       // 2-byte size 2000
  const Bytes unknown = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes huge = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  const struct {
    const char* name;
    Bytes bytes;
    int type;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"Matroska", Ebml("matroska", segment8), kMkvType, Ebml("matroska", segment8).size() + 2000},
      {"WebM", Ebml("webm", segment2), kWebmType, Ebml("webm", segment2).size() + 2000},
      {"another document", Ebml("mydoc", segment2), kEbmlType, Ebml("mydoc", segment2).size() + 2000},
      {"Segment of unknown size", Ebml("matroska", unknown), kMkvType, std::nullopt},
      {"Segment of a huge size: cut at the device's end", Ebml("webm", huge), kWebmType,
       CarvedDeviceBytes(Bytes(2100, 0))},  // the bytes are padded to 2100
      {"no Segment after the header", Ebml("webm", {0x1F, 0x43, 0xB6, 0x75, 0x81, 0x00}), kWebmType, std::nullopt},
      {"header size past the first sector", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x00, 0x42, 0x82}, kMkvType,
       std::nullopt},
  };
  FileAnalyser_mkv mkv;
  for (const auto& c : cases) {
    Bytes bytes = c.bytes;
    bytes.resize(std::max<std::size_t>(bytes.size(), 2100), 0x66);
    const test::Carved carved = CarveWith(mkv, bytes);
    EXPECT_TRUE(carved.matched) << c.name;
    EXPECT_EQ(carved.type, c.type) << c.name;
    EXPECT_EQ(carved.size, c.size) << c.name;
  }
}

TEST(MediaAnalysersTest, ChunkWalksOfMidiFlvMlvAmr) {
  Analysers a;
  const Bytes midHead = ByteBuilder().Text("MThd").Be32(6).Be16(1).Be16(2).Be16(96);
  const Bytes track = ByteBuilder().Text("MTrk").Be32(20).Fill(20, 0x90);
  const Bytes flvHead = ByteBuilder().Text("FLV").U8(1).U8(5).Be32(9);
  auto flvTag = [](std::uint32_t previous, std::uint8_t type, std::uint32_t dataSize, std::uint32_t stream = 0) {
    return ByteBuilder().Be32(previous).U8(type).Be24(dataSize).Be24(0).U8(0).Be24(stream).Fill(dataSize, 0x17);
  };
  const Bytes flvBody = Concat({flvTag(0, 9, 100), flvTag(111, 8, 40), flvTag(51, 18, 30)});  // 15 + 100 ...
  const Bytes mlvHead = ByteBuilder().Text("MLVI").Le32(52).Fill(16, 0).Le16(0).Le16(0).Fill(24, 0);
  auto mlvBlock = [](const char* type, std::uint32_t size) {
    return ByteBuilder().Text(type).Le32(size).Fill(size - 8, 0x3A);
  };
  auto amrFrames = [](int n) {
    Bytes all;
    for (int i = 0; i < n; ++i) {
      const Bytes f = ByteBuilder().U8(0x3C).Fill(31, 0x12);  // mode 7: 32 bytes
      all.insert(all.end(), f.begin(), f.end());
    }
    return all;
  };
  const Bytes amrHead = ByteBuilder().Text("#!AMR\n");
  const struct {
    const char* name;
    IRawFileAnalyser* analyser;
    Bytes bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"MIDI two tracks", &a.mid, Concat({midHead, track, track, ByteBuilder().Text("XFIH").Be32(4)}), 14 + 56},
      {"MIDI ends at another chunk", &a.mid, Concat({midHead, track, ByteBuilder().Text("MTrx").Be32(4), track}),
       14 + 28},
      {"FLV tags", &a.flv, Concat({flvHead, flvBody, ByteBuilder().Be32(41).U8(0xFF)}), 9 + flvBody.size() + 4},
      {"FLV ends at a zero data size", &a.flv, Concat({flvHead, flvBody, flvTag(41, 9, 0)}), 9 + flvBody.size() + 4},
      {"FLV ends at a stream identifier", &a.flv, Concat({flvHead, flvBody, flvTag(41, 9, 5, 1)}),
       9 + flvBody.size() + 4},
      {"FLV wrong previous-tag size", &a.flv, Concat({flvHead, flvTag(0, 9, 100), flvTag(110, 8, 40)}), std::nullopt},
      {"FLV previous-tag size 0 is always taken", &a.flv,
       Concat({flvHead, flvTag(0, 9, 100), flvTag(0, 8, 40), ByteBuilder().Be32(51).U8(0xEE)}), 9 + 115 + 55 + 4},
      {"MLV blocks", &a.mlv, Concat({mlvHead, mlvBlock("RAWI", 180), mlvBlock("VIDF", 1000), mlvBlock("x-y!", 64)}),
       52 + 180 + 1000},
      {"MLV short block", &a.mlv, Concat({mlvHead, mlvBlock("RAWI", 180), ByteBuilder().Text("VIDF").Le32(15)}),
       52 + 180},
      {"AMR frames over 511 bytes", &a.amr, Concat({amrHead, amrFrames(20), Bytes{0x3D, 1, 2, 3}}), 6 + 20 * 32},
      {"AMR ends at four zeros", &a.amr, Concat({amrHead, amrFrames(20), Bytes(8, 0), amrFrames(2)}), 6 + 20 * 32},
      {"AMR of 511 bytes or fewer", &a.amr, Concat({amrHead, amrFrames(15), Bytes{0x83}}), std::nullopt},
  };
  for (const auto& c : cases) {
    const test::Carved carved = CarveWith(*c.analyser, c.bytes);
    EXPECT_TRUE(carved.matched) << c.name;
    EXPECT_EQ(carved.size, c.size) << c.name;
  }
  // An FLV whose last previous-tag size is the device's last four bytes.
  const Bytes flvAtEnd = Concat({flvHead, flvTag(0, 9, 100), flvTag(111, 8, 369), ByteBuilder().Be32(380)});
  ASSERT_EQ(flvAtEnd.size(), 512u);
  EXPECT_EQ(CarveWith(a.flv, flvAtEnd, 0).size, 512u);
}

// Headers that claim huge sizes or chain tiny structures over a device of
// 8 MiB, with a maximal size of 1 MiB: every walk ends without reading past
// the maximal size (the 1 MiB are two windows; the header at the position
// just past them may load a third).
TEST(MediaAnalysersTest, HostileHeadersEndWithinTheMaximalSize) {
  constexpr std::uint64_t kMax = 1 << 20;
  constexpr std::uint64_t kDeviceSectors = (8 << 20) / 512;
  ScopedMaxSize max(kMax);
  Analysers a;
  // The smallest start + k x unit above the maximal size.
  auto firstPast = [&](std::uint64_t start, std::uint64_t unit) { return start + (kMax - start) / unit * unit + unit; };
  const Bytes flvTag = ByteBuilder().Be32(12).U8(8).Be24(1).Be24(0).U8(0).Be24(0).U8(0x2E);
  const struct {
    const char* name;
    IRawFileAnalyser* analyser;
    Bytes head;
    Bytes repeated;  // fills the device after head
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"MP3 frames without end", &a.mp3, Id3(3, 20), Mp3Frame(false), firstPast(30, 182)},
      {"Ogg pages without end", &a.ogg, OggPage({}, 2), OggPage({}), firstPast(27, 27)},
      {"MIDI empty tracks without end", &a.mid, ByteBuilder().Text("MThd").Be32(6).Be16(1).Be16(1).Be16(96),
       ByteBuilder().Text("MTrk").Be32(0), kMax},
      {"MIDI track of 4 GiB", &a.mid, ByteBuilder().Text("MThd").Be32(6).Be16(1).Be16(1).Be16(96),
       ByteBuilder().Text("MTrk").Be32(0xFFFFFFFF), kMax},
      {"FLV tags without end", &a.flv,
       ByteBuilder().Text("FLV").U8(1).U8(5).Be32(9).Be32(0).U8(8).Be24(1).Fill(7, 0).U8(0x2E), flvTag, kMax},
      {"MLV blocks without end", &a.mlv, ByteBuilder().Text("MLVI").Le32(52).Fill(16, 0).Le16(0).Le16(0).Fill(24, 0),
       ByteBuilder().Text("NULL").Le32(16).Fill(8, 0), kMax},
      {"AMR frames without end", &a.amr, ByteBuilder().Text("#!AMR\n"), ByteBuilder().U8(0x3C).Fill(31, 0x12), kMax},
      {"ASF header of 2^63: the device's end", &a.asf, ByteBuilder().Raw(kAsfHeaderId).Le64(1ull << 63), Bytes(8, 0),
       kDeviceSectors * 512},
  };
  for (const auto& c : cases) {
    MemoryDev dev(kDeviceSectors);
    FillHeadThenRepeat(dev.Bytes(), c.head, c.repeated);
    CRawFileInfo record;
    ASSERT_TRUE(c.analyser->Match(ByteView(dev.Sector(0), 512), record, nullptr)) << c.name;
    if (record.size == 0 && c.analyser->Analyse(record, dev) && record.size != 0) {
      EXPECT_EQ(std::optional<std::uint64_t>(record.size), c.size) << c.name;
    } else {
      EXPECT_EQ(c.size, std::nullopt) << c.name << " gave no size";
    }
    EXPECT_LE(dev.ReadCount(), 3u) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick
