// Carved lengths end to end: files written by the programs that write them
// (ffmpeg, ImageMagick, Ghostscript, Info-ZIP, Python's zipfile, GNU tar,
// gzip) and a RAR 5 archive laid out here, copied onto a FAT32 memory card
// (mkfs.fat + mtools), quick-formatted, and carved back byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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
using Bytes = std::vector<std::uint8_t>;

using test::Sha256;

void Vint(Bytes& out, std::uint64_t value) {
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value) b |= 0x80;
    out.push_back(b);
  } while (value);
}

void Le32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One block of the RAR 5.0 archive format as its authors publish it: the
// CRC-32 of what follows up to the data, the header size (vint), the
// header (type, flags, data size when flag 0x02, the type's fields), the
// data.
void Rar5Block(Bytes& out, const Bytes& header, const Bytes& data = {}) {
  Bytes sized;
  Vint(sized, header.size());
  sized.insert(sized.end(), header.begin(), header.end());
  Le32(out, static_cast<std::uint32_t>(crc32(0, sized.data(), static_cast<uInt>(sized.size()))));
  out.insert(out.end(), sized.begin(), sized.end());
  out.insert(out.end(), data.begin(), data.end());
}

// A RAR 5 archive of stored files: marker, main archive header (type 1),
// one file header (type 2) with its data per file, end of archive (type 5).
Bytes Rar5Archive(const std::vector<std::pair<std::string, std::string>>& files) {
  Bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
  Rar5Block(out, {1, 0, 0});  // type 1, no flags, archive flags 0
  for (const auto& [name, text] : files) {
    const Bytes data(text.begin(), text.end());
    Bytes h;
    Vint(h, 2);            // file header
    Vint(h, 0x02);         // a data area follows
    Vint(h, data.size());  // its size
    Vint(h, 0x04);         // file flags: data CRC-32 present
    Vint(h, data.size());  // unpacked size
    Vint(h, 0x20);         // attributes
    Le32(h, static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
    Vint(h, 0);  // compression: version 0, stored
    Vint(h, 1);  // host: Unix
    Vint(h, name.size());
    h.insert(h.end(), name.begin(), name.end());
    Rar5Block(out, h, data);
  }
  Rar5Block(out, {5, 0, 0});  // end of archive, not a volume
  return out;
}

TEST(CliCarvedLengthsTest, FilesOfAFormattedCardComeBackWithTheirLengths) {
  TempDir dir;
  const fs::path fixtures = TARNWICK_FIXTURES_DIR;
  const std::vector<std::string> files = {
      "media/tiny-id3v23.mp3",            // ffmpeg: frames to the end, no ID3v1 tag
      "pictures/picture-tiled.tif",       // ImageMagick: tiles (tags 322 to 325)
      "pictures/picture-tiled-be.tif",    // the same, big-endian and LZW
      "pictures/picture-gs.eps.xz",       // Ghostscript's text EPS
      "documents/notes-streamed.zip",     // Info-ZIP to a pipe: descriptors
      "documents/notes-python.docx",      // Python's zipfile, streamed, office-like
      "documents/notes-zip64.zip",        // Info-ZIP -fz: Zip64 records
      "documents/notes-python64.zip",     // Python: streamed Zip64 members
      "documents/notes-gnu.tar",          // GNU tar: end blocks, 10,240-byte record
      "documents/two-members.gz",         // gzip: two members
      "documents/page-lower.html",        // "</html>" in lower case
  };
  const fs::path plain = dir / "files";
  std::vector<fs::path> originals = test::CopyFixtures(fixtures, files, plain);
  ASSERT_EQ(originals.size(), files.size());
  {
    const Bytes rar = Rar5Archive({{"notes/minutes.txt", "Minutes of the garden committee.\n"},
                                   {"notes/hedge.txt", std::string(3000, 'h')}});
    const fs::path path = plain / "notes.rar";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rar.data()), rar.size());
    originals.push_back(path);
  }
  // The HTML carving ends at the end tag: the line end after it is not the
  // page's. Kept without it, the file comes back whole.
  {
    const fs::path html = plain / "page-lower.html";
    fs::resize_file(html, fs::file_size(html) - 1);
  }

  const std::string img = (dir / "card.img").string();
  ASSERT_EQ(test::MakeFormattedCard(img, originals), "");

  const fs::path dest = dir / "out";
  const CommandResult r = RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover",
                                      "--types", "mp3,tif,eps,zip,tar,gz,htm,rar", img, dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> recovered;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.is_regular_file()) recovered.insert(Sha256(f.path()));
  for (const fs::path& f : originals) EXPECT_TRUE(recovered.count(Sha256(f))) << f.filename();
  // One archive per TAR: its member headers are not carved as archives.
  int tars = 0;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (f.path().extension() == ".TAR") ++tars;
  EXPECT_EQ(tars, 1);
}

}  // namespace
}  // namespace tarnwick
