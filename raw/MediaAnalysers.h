// The analysers of audio and video files, and of the picture formats that
// share the RIFF container (CorelDRAW, CMX, animated cursors, WebP). Each
// recognises a file by its first sector and finds its size by the format's
// own lengths; all signatures stand at offset 0. Numbers are little-endian
// unless marked BE.
#pragma once

#include <cstdint>
#include <optional>

#include "raw/RawAnalyser.h"

namespace tarnwick {

class RawByteReader;

// Type numbers of the registry these analysers give.
inline constexpr int k3gpType = 1;
inline constexpr int kAniType = 3;
inline constexpr int kAsfType = 5;
inline constexpr int kAuType = 6;
inline constexpr int kAviType = 7;
inline constexpr int kCdrType = 10;
inline constexpr int kCarcType = 12;
inline constexpr int kCmxType = 13;
inline constexpr int kCsl2Type = 16;
inline constexpr int kMidType = 35;
inline constexpr int kMovType = 39;
inline constexpr int kMp3Type = 40;
inline constexpr int kMp4Type = 41;
inline constexpr int kRiffType = 54;
inline constexpr int kSwfType = 57;
inline constexpr int kWavType = 62;
inline constexpr int kFlvType = 73;
inline constexpr int kOggType = 74;
inline constexpr int kOgmType = 75;
inline constexpr int kOgvType = 76;
inline constexpr int kMkvType = 77;
inline constexpr int kWebmType = 78;
inline constexpr int kEbmlType = 79;
inline constexpr int kMlvType = 80;
inline constexpr int kAmrType = 81;
inline constexpr int kFlpType = 84;
inline constexpr int kWebpType = 88;

// RIFF containers ("RIFF", 32-bit size, form type, chunks). The form type
// and the first chunk name the file: WAVE with "fmt " first is a WAV, "AVI "
// an AVI, "WEBP" a WebP picture, ACON an animated cursor, CMX1/CARC/CSL2 and
// CDR7..CDRC (with "vrsn" first) Corel files; any other form is typed 54.
// The size is the RIFF size + 8, known from the first sector. One analyser
// is made per picked RIFF type; they behave alike.
class FileRIFFAnalyser : public IRawFileAnalyser {
 public:
  FileRIFFAnalyser() : IRawFileAnalyser(kRiffType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// The walk of the top-level boxes of ISO base media and QuickTime files
// (MP4, 3GP, MOV), from offset from of the reader's file: boxes of the known
// top-level types (ftyp, moov, mdat, free, skip, wide, uuid, meta, pdin,
// sidx, moof, mfra, styp, prft, udta, pnot) are stepped over by their BE
// 32-bit size, or the 64-bit size that follows when the size is 1. A box of
// another type, or of a size below 8, ends the file before it. A box of size
// 0 runs to the end of the file: it ends the walk at the maximal size. A box
// that runs past the end of the device is cut there. The structure alone
// decides the length otherwise. Answers where the walk ended; nothing when no
// moov or mdat box was met.
std::optional<std::uint64_t> IsoBoxWalk(RawByteReader& reader, std::uint64_t from);

// MP4: a first sector holding an "ftyp" box of any brand of four letters,
// digits or spaces that is not QuickTime's ("qt  "), a 3GPP one (3gp*,
// 3g2*) or a photograph's (HEIF, AVIF, CR3: FileAnalyser_heif). Sized by
// IsoBoxWalk.
class FileMP4Analyser : public IRawFileAnalyser {
 public:
  FileMP4Analyser() : IRawFileAnalyser(kMp4Type) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// 3GPP and 3GPP2 ("ftyp" brands beginning 3gp or 3g2), sized by IsoBoxWalk.
class File3GPAnalyser : public IRawFileAnalyser {
 public:
  File3GPAnalyser() : IRawFileAnalyser(k3gpType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// QuickTime movies: an "ftyp" box of brand "qt  ", or, written without one,
// a first atom "wide", "mdat", "moov", "free", "skip" or "pnot". Sized by
// IsoBoxWalk.
class FileMOVAnalyser : public IRawFileAnalyser {
 public:
  FileMOVAnalyser() : IRawFileAnalyser(kMovType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// MP3 files that begin with an ID3v2.3 or ID3v2.4 tag: the tag is stepped
// over, then MPEG audio frames are followed by their lengths.
class FileMP3Analyser : public IRawFileAnalyser {
 public:
  FileMP3Analyser() : IRawFileAnalyser(kMp3Type) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// The length in bytes of the MPEG audio frame whose BE header is header;
// nullopt when the header is not a valid one (sync, version, layer, bitrate
// and sampling-rate fields).
std::optional<std::uint32_t> MpegAudioFrameLength(std::uint32_t header);

// ASF (WMA, WMV): header object, data object and, when present, the simple
// index object, stepped over by their 64-bit sizes.
class FileASFAnalyser : public IRawFileAnalyser {
 public:
  FileASFAnalyser() : IRawFileAnalyser(kAsfType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Ogg streams beginning with a beginning-of-stream page: Theora video whose
// header packet stands at byte 28 is typed 75, at byte 120 (after a Skeleton
// stream's first page) 76, anything else 74. Sized by walking the pages;
// streams of 3071 bytes or fewer are not sized.
class FileAnalyser_ogg : public IRawFileAnalyser {
 public:
  FileAnalyser_ogg() : IRawFileAnalyser(kOggType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// EBML files: the EBML header's DocType gives Matroska (77), WebM (78) or
// another EBML document (79); the size is where the Segment that follows the
// header ends. A Segment of unknown size gives no size.
class FileAnalyser_mkv : public IRawFileAnalyser {
 public:
  FileAnalyser_mkv() : IRawFileAnalyser(kMkvType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Standard MIDI files: the "MThd" chunk, then the "MTrk" chunks.
class FileMIDAnalyser : public IRawFileAnalyser {
 public:
  FileMIDAnalyser() : IRawFileAnalyser(kMidType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Sun/NeXT audio (".snd"): data offset + data size, both BE.
class FileAUAnalyser : public IRawFileAnalyser {
 public:
  FileAUAnalyser() : IRawFileAnalyser(kAuType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// Flash movies, plain ("FWS") or zlib-compressed ("CWS"): the file length
// at byte 4.
class FileSWFAnalyser : public IRawFileAnalyser {
 public:
  FileSWFAnalyser() : IRawFileAnalyser(kSwfType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// Flash video: the header, then tags each preceded by the size of the one
// before it.
class FileAnalyser_flv : public IRawFileAnalyser {
 public:
  FileAnalyser_flv() : IRawFileAnalyser(kFlvType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Magic Lantern video: a chain of blocks, each with a four-letter type and
// its 32-bit size.
class FileAnalyser_mlv : public IRawFileAnalyser {
 public:
  FileAnalyser_mlv() : IRawFileAnalyser(kMlvType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// AMR narrow-band speech ("#!AMR\n"): frames whose length follows from the
// mode in their header byte; files of 511 bytes or fewer are not sized.
class FileAnalyser_amr : public IRawFileAnalyser {
 public:
  FileAnalyser_amr() : IRawFileAnalyser(kAmrType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// FL Studio projects: the "FLhd" chunk (length 6), then one "FLdt" chunk
// whose length gives the size.
class FileAnalyser_flp : public IRawFileAnalyser {
 public:
  FileAnalyser_flp() : IRawFileAnalyser(kFlpType) {}
  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

}  // namespace tarnwick
