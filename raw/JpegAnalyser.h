// FileJPGAnalyser: recognises the first sector of a JPEG photograph (type 32)
// and finds where it ends.
//
// Match accepts a sector beginning with a start of image (FF D8) followed by
// any marker that can begin a JPEG: an application segment (APP0-APP15),
// a comment, quantisation or Huffman tables, a restart interval, or a frame
// header other than C8 and CC. Photo tools write every one of them first
// (no metadata: DQT; a comment only: COM; XMP, IPTC, an ICC profile or the
// Adobe segment first). The segments that lie wholly inside the sector are
// checked as Analyse checks them, so a sector that merely starts FF D8 FF
// costs a few byte tests to reject.
//
// Analyse walks the segments up to the first scan header: each begins with
// FF, its length is sane, a frame header of 1 to 4 components comes before
// the scan, and the walk stays within kJpegHeaderWalkLimit. It then looks
// for the end marker FF D9, at most width x height x components bytes
// further. Baseline (SOF0), extended (SOF1), progressive (SOF2) and their
// arithmetic-coded twins (SOF9, SOF10) are sized; lossless and hierarchical
// frames are accepted but not sized (camera raws hold lossless streams).
// Segments are stepped over by their lengths, so an Exif thumbnail inside
// APP1 does not end the photograph.
//
// Past the first end marker the photograph goes on when:
// - an APP2 "MPF" segment (CIPA DC-007 Multi-Picture Format) indexes more
//   pictures: the file ends with the last indexed picture;
// - a second picture (a valid header up to its frame) begins within
//   kJpegSecondPictureReach bytes after the end marker, not at a sector
//   start (a sector start is where the next file would be);
// - a phone's motion photo follows: Google's XMP (GCamera:MicroVideoOffset,
//   or a Container:Directory item "MotionPhoto" with its Item:Length) names
//   the length of the MP4 appended after the pictures; Samsung's
//   "MotionPhoto_Data" block holds the MP4, walked by its boxes, followed by
//   the "SEFH" ... "SEFT" trailer. The file ends after the video and trailer.
#pragma once

#include <cstdint>

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kJpegType = 32;

class FileJPGAnalyser : public IRawFileAnalyser {
 public:
  FileJPGAnalyser() : IRawFileAnalyser(kJpegType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// How far from the file's start the segment walk may go before it has met
// the scan header. Segments are at most 64 KiB, and no camera writes more
// than a few hundred KiB of them; the bound keeps a damaged header over a
// zero-filled area from walking to the end of the device.
inline constexpr std::uint64_t kJpegHeaderWalkLimit = 16u << 20;

// How far after an end marker a second picture without an index may begin.
inline constexpr std::uint64_t kJpegSecondPictureReach = 64;

}  // namespace tarnwick
