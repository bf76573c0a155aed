// The picture formats other than JPEG and TIFF: PNG, GIF, BMP, icons and
// cursors, Photoshop, Enhanced Metafile, DOS EPS with a preview, FreeHand,
// Canon CRW, DPX and DjVu. Each recognises the first sector of its files
// and finds their length, from the header alone where the format stores it,
// else by walking the file's blocks forward.
#pragma once

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kBmpType = 8;
inline constexpr int kCrwType = 15;
inline constexpr int kCursorType = 17;  // no registry entry: cursors are recognised, never listed
inline constexpr int kEmfType = 23;
inline constexpr int kEpsType = 24;
inline constexpr int kFh11Type = 26;
inline constexpr int kGifType = 27;
inline constexpr int kIcoType = 31;
inline constexpr int kPngType = 46;
inline constexpr int kPsdType = 49;
inline constexpr int kDjvType = 82;
inline constexpr int kDpxType = 83;

// PNG: the 8-byte signature, then chunks {length (BE 32), type (4), data,
// CRC (4)} from IHDR to IEND. Chunks are walked by their lengths; a file
// beyond 20 MiB is not sized.
class FilePNGAnalyser : public IRawFileAnalyser {
 public:
  FilePNGAnalyser() : IRawFileAnalyser(kPngType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// GIF87a and GIF89a: header, colour tables, extension and image blocks of
// length-prefixed sub-blocks, then the trailer 3B.
class FileGIFAnalyser : public IRawFileAnalyser {
 public:
  FileGIFAnalyser() : IRawFileAnalyser(kGifType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Windows bitmap with a 40-byte (BITMAPINFOHEADER) or 124-byte (version 5)
// header; the file header holds the size.
class FileBMPAnalyser : public IRawFileAnalyser {
 public:
  FileBMPAnalyser() : IRawFileAnalyser(kBmpType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// Icons (31) and cursors (17): a directory of 1 to 16 images, each entry
// giving the image's byte count; the images follow the directory.
class FileICOAnalyser : public IRawFileAnalyser {
 public:
  FileICOAnalyser() : IRawFileAnalyser(kIcoType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// Photoshop: header, colour-mode data, image resources and layer sections
// (each with a BE 32-bit length), then the merged image, raw or RLE.
class FilePSDAnalyser : public IRawFileAnalyser {
 public:
  FilePSDAnalyser() : IRawFileAnalyser(kPsdType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Enhanced Metafile: the header record (type 1) with " EMF" at 40 and the
// file's byte count at 48.
class FileEMFAnalyser : public IRawFileAnalyser {
 public:
  FileEMFAnalyser() : IRawFileAnalyser(kEmfType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// DOS EPS binary: C5 D0 D3 C6, then offset and length of the PostScript,
// of a WMF preview and of a TIFF preview, and a checksum; sized by Match.
// Text EPS: a first line "%!PS-Adobe-n.n EPSF-n.n"; sized by Analyse to its
// last "%%EOF" line.
class FileEPSAnalyser : public IRawFileAnalyser {
 public:
  FileEPSAnalyser() : IRawFileAnalyser(kEpsType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// FreeHand 10 and 11 documents, which end with a "Decode" record.
class FileFH11Analyser : public IRawFileAnalyser {
 public:
  FileFH11Analyser() : IRawFileAnalyser(kFh11Type) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Canon CRW (CIFF): "II", the header length, "HEAPCCDR"; the file ends with
// the root heap's table, whose last 4 bytes give where the table begins.
class FileCRWAnalyser : public IRawFileAnalyser {
 public:
  FileCRWAnalyser() : IRawFileAnalyser(kCrwType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// DPX: "SDPX" (big-endian) or "XPDS" (little-endian), the version text at 8
// and the file's byte count in the header.
class FileAnalyser_dpx : public IRawFileAnalyser {
 public:
  FileAnalyser_dpx() : IRawFileAnalyser(kDpxType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// DjVu: "AT&T", then an IFF FORM chunk whose BE length gives the size.
class FileAnalyser_djv : public IRawFileAnalyser {
 public:
  FileAnalyser_djv() : IRawFileAnalyser(kDjvType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

}  // namespace tarnwick
