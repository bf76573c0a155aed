// TIFF and the camera raws built on TIFF.
//
// A TIFF file begins with a byte-order mark ("II" little-endian, "MM"
// big-endian), the number 42 and the 32-bit offset of the first image file
// directory (IFD). An IFD is a 16-bit entry count, 12-byte entries {tag,
// field type, count, value or offset} and the offset of the next IFD. The
// picture data (strips, tiles, an embedded JPEG) lies wherever the entries
// say, so a file's length is the largest end any of them reaches.
//
// Camera raws are TIFF files too (CR2, DNG, NEF, PEF, ARW, SR2), or TIFF
// with a magic number of their own (ORF, RW2). TiffFiles names them by the
// CR2 mark, the DNG version tag and the camera maker, and sizes them with
// the full walk TiffSize; FileTIFAnalyser sizes a plain TIFF from its first
// IFD.
//
// Which analyser is asked first: the sector of a raw also begins like a plain
// TIFF, and analysers whose signatures are byte-identical are asked in the
// order they stand in the analyser list. MakePictureAnalysers therefore
// keeps the TIFF-based analysers in one fixed order in that list, whatever
// order the types were picked in: CR2, NEF, PEF, ARW, SR2, DNG, ORF, RW2,
// and the plain TIFF analyser last (TiffFamilyRank). A raw is thus named by
// the camera-raw family before the plain TIFF analyser sees it, and a TIFF
// the family cannot name is left to the plain TIFF analyser when it is
// picked.
#pragma once

#include <cstdint>
#include <optional>

#include "raw/RawAnalyser.h"

namespace tarnwick {

class RawByteReader;

inline constexpr int kCr2Type = 69;
inline constexpr int kDngType = 70;
inline constexpr int kArwType = 71;
inline constexpr int kSr2Type = 72;
inline constexpr int kTifType = 59;
inline constexpr int kNefType = 90;
inline constexpr int kOrfType = 91;
inline constexpr int kRw2Type = 92;
inline constexpr int kPefType = 93;

// Position of a TIFF-based analyser's type in the fixed order of the
// analyser list; nullopt for any other type.
std::optional<int> TiffFamilyRank(int type);

// The walk of every IFD reachable from offset: sub-IFDs and Exif IFDs
// (nesting depth below 5), the chain of next IFDs (at most 16 links after
// the first), the IFDs' own ends, out-of-line values, strips, tiles, the
// embedded JPEG and the image and alpha data of JPEG XR. Answers the largest
// end offset reached, or nullopt when the walk fails. The walk visits at
// most a few hundred IFDs in all, and never reads at or past the maximal
// size.
std::optional<std::uint64_t> TiffSize(RawByteReader& reader, std::uint64_t offset, bool bigEndian = false);

// The camera-raw family: one analyser per picked raw type, made with that
// number (69 CR2, 70 DNG, 71 ARW, 72 SR2, 90 NEF, 91 ORF, 92 RW2, 93 PEF).
class TiffFiles : public IRawFileAnalyser {
 public:
  explicit TiffFiles(int type) : IRawFileAnalyser(type) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// The plain TIFF file (type 59).
class FileTIFAnalyser : public IRawFileAnalyser {
 public:
  FileTIFAnalyser() : IRawFileAnalyser(kTifType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// The raw type the first bytes of a TIFF name (their first IFD, its Exif
// IFD and the next IFD, as far as head holds them): CR2 by its mark, DNG by
// its version tag, then the maker: "SONY" (SR2 for the DSC-R1, else ARW),
// "Canon" (DNG), "NIKON" (NEF), "PENTAX" or "RICOH" (PEF). nullopt when
// none of these is there. makeFound tells whether a Make tag was seen.
std::optional<int> NameTiffRaw(ByteView head, bool& makeFound);

}  // namespace tarnwick
