// The factory's families. Each appends the analysers it makes for a type
// number to the list and answers how many it added; a number that is not its
// own adds nothing. MakeAnalysers (RawAnalyser.h) asks them in turn after the
// coverage test.
#pragma once

#include "raw/RawAnalyser.h"

namespace tarnwick {

// Pictures and camera raws: TIFF and the TIFF-based raws, PNG, GIF, BMP,
// ICO, PSD, EMF, EPS, FreeHand, CRW, DPX, DjVu.
int MakePictureAnalysers(int type, RawAnalyserList& analysers);
// Audio and video: the RIFF family (WebP included), the ISO and QuickTime
// boxes, ASF, MP3, MIDI, AU, SWF, FLV, Ogg, Matroska, MLV, AMR, FLP.
int MakeMediaAnalysers(int type, RawAnalyserList& analysers);
// Documents, archives, mail and databases.
int MakeDocumentAnalysers(int type, RawAnalyserList& analysers);
// Photo formats of today's phones and cameras that are not TIFF or RIFF
// inside: HEIC, AVIF, CR3, RAF, MRW.
int MakeModernPhotoAnalysers(int type, RawAnalyserList& analysers);

}  // namespace tarnwick
