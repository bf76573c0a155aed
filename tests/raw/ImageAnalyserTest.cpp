#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PictureTestSupport.h"
#include "raw/ImageAnalysers.h"

namespace tarnwick {
namespace {

using test::Bytes;
using test::ByteWriter;
using test::MatchAndSize;
using test::MatchHead;
using test::MemoryDev;
using test::PictureFile;
using test::PlantedFile;
using test::ScopedMaxSize;

constexpr std::uint8_t kPngMagic[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A PNG chunk: BE length, type, data, a CRC the analyser does not check.
void Chunk(Bytes& png, const char* type, std::uint32_t length, std::size_t dataBytes = SIZE_MAX) {
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(length >> s));
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), dataBytes == SIZE_MAX ? length : dataBytes, 0x3C);
  png.insert(png.end(), {1, 2, 3, 4});
}

Bytes PngStart() {
  Bytes png(std::begin(kPngMagic), std::end(kPngMagic));
  Chunk(png, "IHDR", 13);
  ByteWriter w(true);
  w.bytes() = png;
  w.U32(16, 64).U32(20, 48);
  return w.bytes();
}

// Every real picture, carved out of one device by a scan with all the
// picture types picked: found at its sector with its own type, carved to
// its own length, byte for byte.
TEST(ImageAnalyserTest, RealPicturesAreCarvedWholeByAScan) {
  const struct {
    const char* file;
    int type;
  } cases[] = {
      {"picture.png", kPngType},
      {"picture87a.gif", kGifType},
      {"picture89a.gif", kGifType},
      {"picture-dib40.bmp", kBmpType},
      {"picture-dib124.bmp", kBmpType},
      {"picture.ico", kIcoType},
      {"picture.cur", kCursorType},
      {"picture-raw.psd", kPsdType},
      {"picture-rle.psd", kPsdType},
      {"picture-ps-first.eps", kEpsType},
      {"picture-tiff-first.eps", kEpsType},
      {"picture.dpx", kDpxType},
      {"picture-le.dpx", kDpxType},
      {"sample.djvu", kDjvType},
  };
  std::vector<PlantedFile> files;
  for (const auto& c : cases) files.push_back({c.file, PictureFile(c.file)});
  files.push_back({"picture-os2.bmp", PictureFile("picture-os2.bmp")});
  auto dev = test::PlantAll(files);

  RawAnalyserList analysers;
  const RawFileSet found = test::ScanWith(
      *dev,
      {kBmpType, kEmfType, kEpsType, kFh11Type, kGifType, kIcoType, kPngType, kPsdType, kCrwType, kDpxType, kDjvType},
      analysers);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const PlantedFile& f = files[i];
    const CRawFileInfo* record = FindRawFile(found, f.start);
    ASSERT_NE(record, nullptr) << f.name;
    EXPECT_EQ(record->type, cases[i].type) << f.name;
    EXPECT_EQ(record->size, f.bytes.size()) << f.name;
    EXPECT_TRUE(test::ReadRecord(*dev, *record) == f.bytes) << f.name;
  }
  // The OS/2 bitmap's 12-byte header is not one the bitmap analyser takes.
  EXPECT_EQ(FindRawFile(found, files.back().start), nullptr);
}

TEST(ImageAnalyserTest, SignaturesAndMatchNearMisses) {
  const Bytes png = PictureFile("picture.png");
  const Bytes bmp = PictureFile("picture-dib40.bmp");
  const Bytes ico = PictureFile("picture.ico");
  const Bytes dpx = PictureFile("picture.dpx");
  const Bytes eps = PictureFile("picture-ps-first.eps");
  auto with = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> patch) {
    std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  FilePNGAnalyser pngA;
  FileGIFAnalyser gifA;
  FileBMPAnalyser bmpA;
  FileICOAnalyser icoA;
  FileAnalyser_dpx dpxA;
  FileEPSAnalyser epsA;
  FileAnalyser_djv djvA;
  FilePSDAnalyser psdA;
  const struct {
    const char* name;
    IRawFileAnalyser* analyser;
    Bytes head;
    int type;  // 0: rejected
  } cases[] = {
      {"png", &pngA, png, kPngType},
      {"png with a wrong magic byte", &pngA, with(png, 4, {0x0A}), 0},
      {"gif87a", &gifA, PictureFile("picture87a.gif"), kGifType},
      {"gif88a", &gifA, with(PictureFile("picture87a.gif"), 4, {'8'}), 0},
      {"bmp 40", &bmpA, bmp, kBmpType},
      {"bmp 124", &bmpA, PictureFile("picture-dib124.bmp"), kBmpType},
      {"bmp os/2 12", &bmpA, PictureFile("picture-os2.bmp"), 0},
      {"bmp header 108", &bmpA, with(bmp, 14, {108}), 0},
      {"bmp reserved word at 6", &bmpA, with(bmp, 6, {1}), 0},
      {"bmp reserved word at 8", &bmpA, with(bmp, 9, {1}), 0},
      {"ico", &icoA, ico, kIcoType},
      {"cur", &icoA, PictureFile("picture.cur"), kCursorType},
      {"ico type word 3", &icoA, with(ico, 2, {3}), 0},
      {"ico no image", &icoA, with(ico, 4, {0}), 0},
      {"ico claiming 17 images", &icoA, with(ico, 4, {17}), 0},
      {"ico entry with 0 bytes", &icoA, with(ico, 6 + 8, {0, 0, 0, 0}), 0},
      {"ico entry inside the directory", &icoA, with(ico, 6 + 12, {6, 0, 0, 0}), 0},
      {"ico reaching 1 MiB", &icoA, with(ico, 6 + 8, {0xF0, 0xFF, 0x0F, 0}), 0},
      {"dpx V2.0", &dpxA, dpx, kDpxType},
      {"dpx V1.0", &dpxA, with(dpx, 9, {'1'}), kDpxType},
      {"dpx V3.0", &dpxA, with(dpx, 9, {'3'}), 0},
      {"dpx file size 18", &dpxA, with(dpx, 16, {0, 0, 0, 18}), 0},
      {"eps, PostScript first", &epsA, eps, kEpsType},
      {"eps, TIFF first", &epsA, PictureFile("picture-tiff-first.eps"), kEpsType},
      {"eps, zeros after the checksum", &epsA, with(eps, 30, {0, 0}), kEpsType},
      {"eps, other text after the checksum", &epsA, with(eps, 30, {'<', '<'}), 0},
      {"eps, checksum not FFFF", &epsA, with(eps, 28, {0x12, 0x34}), 0},
      {"djvu", &djvA, PictureFile("sample.djvu"), kDjvType},
      {"djvu without FORM", &djvA, with(PictureFile("sample.djvu"), 4, {'L', 'I', 'S', 'T'}), 0},
      {"psd", &psdA, PictureFile("picture-raw.psd"), kPsdType},
      {"psd magic", &psdA, with(PictureFile("picture-raw.psd"), 3, {'D'}), 0},
  };
  for (const auto& c : cases) {
    CRawFileInfo record;
    EXPECT_EQ(MatchHead(*c.analyser, c.head, record), c.type != 0) << c.name;
    EXPECT_EQ(record.type, c.type) << c.name;
  }
  // Signatures: all at offset 0, each naming its analyser.
  const struct {
    IRawFileAnalyser* analyser;
    std::vector<Bytes> bytes;
  } registered[] = {
      {&pngA, {Bytes(std::begin(kPngMagic), std::end(kPngMagic))}},
      {&gifA, {Bytes{'G', 'I', 'F', '8', '7', 'a'}, Bytes{'G', 'I', 'F', '8', '9', 'a'}}},
      {&bmpA, {Bytes{'B', 'M'}}},
      {&icoA, {Bytes{0, 0, 1, 0}, Bytes{0, 0, 2, 0}}},
      {&dpxA, {Bytes{'S', 'D', 'P', 'X'}, Bytes{'X', 'P', 'D', 'S'}}},
      {&epsA, {Bytes{0xC5, 0xD0, 0xD3, 0xC6}, Bytes{'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', '-'}}},
      {&djvA, {Bytes{'A', 'T', '&', 'T', 'F', 'O', 'R', 'M'}}},
      {&psdA, {Bytes{'8', 'B', 'P', 'S'}}},
  };
  for (const auto& r : registered) {
    RawSignatureList list;
    r.analyser->Register(list);
    ASSERT_EQ(list.size(), r.bytes.size()) << r.analyser->GetType();
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].bytes, r.bytes[i]) << r.analyser->GetType();
      EXPECT_EQ(list[i].offset, 0u);
      EXPECT_EQ(list[i].analyser, r.analyser);
    }
  }
}

TEST(ImageAnalyserTest, HeaderSizesOfBmpIcoDpxEps) {
  FileBMPAnalyser bmp;
  FileICOAnalyser ico;
  FileAnalyser_dpx dpx;
  FileEPSAnalyser eps;
  // Sizes the first sector states, in each file's byte order.
  const Bytes bmpBytes = ByteWriter().Text(0, "BM").U32(2, 123456).U32(14, 124).bytes();
  const Bytes dpxLe = ByteWriter().Text(0, "XPDS").Text(8, "V1.0").U32(16, 4096).bytes();
  const Bytes dpxBe = ByteWriter(true).Text(0, "SDPX").Text(8, "V2.0").U32(16, 4096).bytes();
  // Icon: two images of 1000 and 2000 bytes after a 38-byte directory.
  const Bytes icon =
      ByteWriter().U16(2, 1).U16(4, 2).U32(6 + 8, 1000).U32(6 + 12, 38).U32(22 + 8, 2000).U32(22 + 12, 1038).bytes();
  // EPS with PostScript at 30 (500 bytes), WMF at 530 (100), TIFF at 630 (70):
  // the PostScript-first sum of the preview fields gives 530 + 100 + 630 + 70.
  ByteWriter both;
  both.Raw(0, {0xC5, 0xD0, 0xD3, 0xC6}).U32(4, 30).U32(8, 500).U32(12, 530).U32(16, 100).U32(20, 630).U32(24, 70);
  both.Raw(28, {0xFF, 0xFF, '%', '!'});
  // Without previews the PostScript's own end is the size.
  ByteWriter bare;
  bare.Raw(0, {0xC5, 0xD0, 0xD3, 0xC6}).U32(4, 30).U32(8, 500).Raw(28, {0xFF, 0xFF, '%', '!'});
  const struct {
    const char* name;
    IRawFileAnalyser* analyser;
    Bytes head;
    std::uint64_t size;
  } cases[] = {
      {"bmp", &bmp, bmpBytes, 123456},
      {"dpx little-endian", &dpx, dpxLe, 4096},
      {"dpx big-endian", &dpx, dpxBe, 4096},
      {"icon", &ico, icon, 6 + 16 + 1000 + 16 + 2000},
      {"eps with both previews", &eps, both.bytes(), 530 + 100 + 630 + 70},
      {"eps without previews", &eps, bare.bytes(), 530},
  };
  for (const auto& c : cases) {
    CRawFileInfo record;
    ASSERT_TRUE(MatchHead(*c.analyser, c.head, record)) << c.name;
    EXPECT_EQ(record.size, c.size) << c.name;
  }
  {
    // A stated size past the maximal size is cut to it.
    ScopedMaxSize max(100000);
    CRawFileInfo record;
    ASSERT_TRUE(MatchHead(bmp, bmpBytes, record));
    EXPECT_EQ(record.size, 100000u);
  }
}

TEST(ImageAnalyserTest, PngChunkWalk) {
  FilePNGAnalyser png;
  const Bytes real = PictureFile("picture.png");
  {
    // No IEND, and the next "chunk" after IDAT has an absurd length: the
    // picture ends where that chunk would begin.
    Bytes b = PngStart();
    Chunk(b, "IDAT", 300);
    const std::size_t end = b.size();
    Chunk(b, "junk", 0x7FFFFFF0u, 16);
    const auto r = MatchAndSize(png, b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, end);
  }
  {
    // The same absurd length before any IDAT: no size.
    Bytes b = PngStart();
    Chunk(b, "tEXt", 0x01400001u, 16);
    EXPECT_FALSE(MatchAndSize(png, b));
  }
  {
    // IHDR with a zero width, or another first chunk: no size.
    Bytes b = real;
    b[16] = b[17] = b[18] = b[19] = 0;
    EXPECT_FALSE(MatchAndSize(png, b));
    Bytes c = real;
    c[12] = 'i';
    EXPECT_FALSE(MatchAndSize(png, c));
  }
  {
    // A chain of long chunks that passes 20 MiB without IEND fails, without
    // reading the device past that point.
    Bytes b = PngStart();
    Chunk(b, "IDAT", 0x013FFFFFu, 0);
    MemoryDev dev(3 + 2048);  // the first window is read whole
    test::FillJunk(dev, 0, dev.GetSectorCount(), 3);
    test::Plant(dev, 3, b);
    CRawFileInfo record;
    record.startSector = 3;
    ASSERT_TRUE(MatchHead(png, b, record));
    const std::uint64_t readsBefore = dev.ReadCount();
    EXPECT_FALSE(png.Analyse(record, dev));
    EXPECT_EQ(record.size, 0u);
    EXPECT_EQ(dev.ReadCount(), readsBefore + 1) << "only the first window is read";
  }
}

TEST(ImageAnalyserTest, GifBlockWalk) {
  FileGIFAnalyser gif;
  // Header with no global table, a comment extension of two sub-blocks, an
  // image with a 2-entry local table and one data sub-block, the trailer.
  ByteWriter w;
  w.Text(0, "GIF89a").U16(6, 1).U16(8, 1).U8(10, 0);
  std::size_t p = 13;
  w.Raw(p, {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});
  p += 10;
  w.Raw(p, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 2, 3, 0x44, 0x01, 0x05, 0, 0x3B});
  p += 23;
  const auto r = MatchAndSize(gif, w.bytes());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, p);

  // Sub-blocks that never end: the walk stops at the maximal size.
  ScopedMaxSize max(64 * 1024);
  ByteWriter endless;
  endless.Text(0, "GIF87a").Raw(13, {0x21, 0xFE});
  for (std::size_t at = 15; at < 80 * 1024; at += 256) endless.U8(at, 255).U8(at + 255, 0x20);
  EXPECT_FALSE(MatchAndSize(gif, endless.bytes()));
}

TEST(ImageAnalyserTest, PsdSectionsAndImageData) {
  FilePSDAnalyser psd;
  // Header: 3 channels of 4 rows by 10 columns, 8 bits; colour-mode data 6,
  // resources 10, layers 4.
  auto header = [](std::uint16_t compression) {
    ByteWriter w(true);
    w.Text(0, "8BPS").U16(4, 1).U16(12, 3).U32(14, 4).U32(18, 10).U16(22, 8).U16(24, 3);
    std::size_t p = 26;
    w.U32(p, 6);
    p += 4 + 6;
    w.U32(p, 10);
    p += 4 + 10;
    w.U32(p, 4);
    p += 4 + 4;
    w.U16(p, compression);
    return std::make_pair(w, p + 2);
  };
  {
    auto [w, data] = header(0);
    w.Grow(data + 4 * 10 * 3);
    const auto r = MatchAndSize(psd, w.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, data + 120);
  }
  {
    // RLE: 12 row counts (4 rows x 3 channels), each 7 bytes.
    auto [w, table] = header(1);
    for (std::size_t i = 0; i < 12; ++i) w.U16(table + 2 * i, 7);
    w.Grow(table + 24 + 84);
    const auto r = MatchAndSize(psd, w.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, table + 24 + 84);
  }
  {
    auto [w, data] = header(2);  // ZIP: not sized
    EXPECT_FALSE(MatchAndSize(psd, w.bytes()));
    auto [v, unused] = header(0);
    v.U16(4, 2);  // version 2 (large document) is not this layout
    EXPECT_FALSE(MatchAndSize(psd, v.bytes()));
    (void)unused;
    (void)data;
  }
  {
    // Huge dimensions: the size is bounded by the maximal size; an RLE table
    // that would pass it is not read.
    ScopedMaxSize max(1 << 20);
    auto [w, data] = header(0);
    w.U32(14, 30000).U32(18, 30000);
    const auto r = MatchAndSize(psd, w.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, 1u << 20);
    auto [v, table] = header(1);
    v.U32(14, 0x40000000).U16(12, 4);
    EXPECT_FALSE(MatchAndSize(psd, v.bytes()));
    (void)data;
    (void)table;
  }
}

TEST(ImageAnalyserTest, EmfFreeHandCrwDjvu) {
  {
    // EMF header record: type 1, record size, bounds..., " EMF" at 40,
    // version, byte count at 48, records, handles, reserved 0 at 58.
    FileEMFAnalyser emf;
    ByteWriter w;
    w.U32(0, 1).U32(4, 108).Text(40, " EMF").U32(44, 0x10000).U32(48, 7000).U32(52, 20).U16(56, 3);
    w.Grow(108);
    const auto r = MatchAndSize(emf, w.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, kEmfType);
    EXPECT_EQ(r->size, 7000u);
    ByteWriter reserved = w;
    reserved.U16(58, 1);
    EXPECT_FALSE(MatchAndSize(emf, reserved.bytes()));
    ByteWriter empty = w;
    empty.U32(48, 0);
    EXPECT_FALSE(MatchAndSize(emf, empty.bytes()));
    ByteWriter other = w;
    other.Text(40, " EMX");
    EXPECT_FALSE(MatchAndSize(emf, other.bytes()));
    RawSignatureList list;
    emf.Register(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bytes, (Bytes{1, 0, 0, 0}));
  }
  {
    // FreeHand: the 16-byte signature, "11" at 34, ends after the Decode
    // record's marker.
    FileFH11Analyser fh;
    ByteWriter w;
    w.Raw(0, {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01});
    w.Text(34, "11").Text(700, "Decode");
    w.Raw(5000, {'D', 'e', 'c', 'o', 'd', 'e', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0});
    const auto r = MatchAndSize(fh, w.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, kFh11Type);
    EXPECT_EQ(r->size, 5012u);
    ByteWriter ten = w;
    ten.Text(34, "10");
    EXPECT_FALSE(MatchAndSize(fh, ten.bytes()));
  }
  {
    // CRW: the sample's first sector is recognised; a crafted file whose
    // last 14 bytes hold 0A "0" ... and the table offset 72 bytes back ends
    // there.
    FileCRWAnalyser crw;
    const Bytes head = PictureFile("canon-head.crw");
    CRawFileInfo record;
    ASSERT_TRUE(MatchHead(crw, head, record));
    EXPECT_EQ(record.type, kCrwType);
    ByteWriter w;
    w.Raw(0, head);
    const std::size_t tail = 0x100000 + 3000;
    w.U8(tail, 0x0A).U8(tail + 1, '0').U32(tail + 10, static_cast<std::uint32_t>(tail + 14 - 72));
    const auto r = MatchAndSize(crw, w.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, tail + 14);
    Bytes notCiff = head;
    notCiff[6] = 'X';
    EXPECT_FALSE(MatchHead(crw, notCiff, record = {}));
    // Without such a tail (the shortened sample) there is no size.
    EXPECT_FALSE(MatchAndSize(crw, head));
  }
  {
    FileAnalyser_djv djv;
    ByteWriter w(true);
    w.Text(0, "AT&TFORM").U32(8, 0).Text(12, "DJVU");
    auto r = MatchAndSize(djv, w.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, 12u);
    w.U32(8, 0x1F400000u - 12);
    r = MatchAndSize(djv, w.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size, 50000000u) << "bounded by the maximal size";
    w.U32(8, 0x1F400000u - 11);
    EXPECT_FALSE(MatchAndSize(djv, w.bytes()));
    w.U32(8, 0xFFFFFFFFu);
    EXPECT_FALSE(MatchAndSize(djv, w.bytes()));
  }
}

}  // namespace
}  // namespace tarnwick
