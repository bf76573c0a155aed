// FileAnalyser_heif: the photographs of the ISO base media file format that
// are not films: HEIF/HEIC (type 85), AVIF (type 86) and Canon's CR3 raws
// (type 87). One analyser serves the three; its own number is 85.
//
// The file is a run of boxes, each beginning with a big-endian 32-bit size
// (counting the header) and a four-character type; size 1 means a 64-bit
// size follows the type, size 0 means "to the end of the file". The first
// box is "ftyp": major brand (4 bytes at 8), minor version (4), then
// compatible brands up to the box's end.
//
// Match accepts a first sector whose ftyp box is 16 to 252 bytes long (a
// whole number of brands) and decides the type from the major brand:
// "avif" and "avis" give AVIF; "crx " gives CR3; "heic", "heix", "heim",
// "heis", "hevc" and "hevx" give HEIC. The structural brands "mif1" and
// "msf1" say only that the file is HEIF: AVIF when "avif" or "avis" is among
// the compatible brands, else HEIC. Every other major brand ("isom", "mp42",
// "qt  ", "3gp4" ...) is a film and is left to the film analysers, so both
// can be picked together.
//
// Analyse walks the top-level boxes from the start: their sizes decide the
// length, whatever the maximal size. The file ends where the next header
// cannot be read, has a size of 2 to 7 (or a 64-bit size below 16), or a
// type that is not four letters, digits or spaces; and before a box whose
// last byte cannot be read (it runs past the device or into an unreadable
// stretch). A box that runs to the end of the file (size 0) cuts the file at
// the maximal size. A walk that ends at the ftyp box's end finds no file.
#pragma once

#include <cstdint>

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kHeicType = 85;
inline constexpr int kAvifType = 86;
inline constexpr int kCr3Type = 87;

// The uuid of Canon's box inside a CR3's moov: it holds the metadata (CMT1
// to CMT4, each a TIFF structure) and the thumbnail (THMB).
inline constexpr std::uint8_t kCr3MetadataUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                      0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

class FileAnalyser_heif : public IRawFileAnalyser {
 public:
  FileAnalyser_heif() : IRawFileAnalyser(kHeicType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

}  // namespace tarnwick
