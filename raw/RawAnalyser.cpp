#include "raw/RawAnalyser.h"

#include <cassert>
#include <utility>

#include "raw/JpegAnalyser.h"
#include "storage/StorageDev.h"

namespace tarnwick {

void IRawFileAnalyser::AddSignature(RawSignatureList& signatures, std::vector<std::uint8_t> bytes,
                                    std::size_t offset) {
  assert(bytes.size() >= 2 && offset <= kSectorSize - 2);
  if (bytes.size() < 2 || offset > kSectorSize - 2) return;
  signatures.push_back({std::move(bytes), this, offset});
}

RawAnalyserList& GetRawAnalyserList() {
  static RawAnalyserList analysers;
  return analysers;
}

bool AnalyserCovers(int analyserType, int type) {
  switch (analyserType) {
    case 43:  // compound documents
      switch (type) {
        case 2: case 20: case 34: case 38: case 42: case 43: case 47:
        case 48: case 52: case 56: case 61: case 63: case 64: case 66:
          return true;
        default:
          return false;
      }
    case 45:  // PDF, and Illustrator files that are PDF inside
      return type == 4 || type == 45;
    case 74:  // Ogg audio and video
      return type >= 74 && type <= 76;
    case 77:  // Matroska, WebM, bare EBML
      return type >= 77 && type <= 79;
    default:
      return analyserType == type;
  }
}

int MakeAnalysers(int type, RawAnalyserList& analysers) {
  for (const auto& a : analysers)
    if (AnalyserCovers(a->GetType(), type)) return 0;

  switch (type) {
    case 32:
      analysers.push_back(std::make_unique<FileJPGAnalyser>());
      return 1;

    // Every other family's analyser is not written yet, so these numbers
    // make nothing for now. What each will make, by type number:
    //   1 File3GPAnalyser
    //   2 34 38 42 43 47 48 52 56 61 63 64 66 FileOLEAnalyser
    //   20 FileOLEAnalyser and FileLowDocAnalyser
    //   3 7 10 12 13 16 54 62 FileRIFFAnalyser (one more per picked number)
    //   4 45 FilePDFAnalyser
    //   5 FileASFAnalyser, 6 FileAUAnalyser, 8 FileBMPAnalyser,
    //   9 FileCABAnalyser, 11 FileCHMAnalyser, 15 FileCRWAnalyser,
    //   18 FileDBXAnalyser, 21 FileDWGAnalyser, 22 FileDXFAnalyser,
    //   23 FileEMFAnalyser, 24 FileEPSAnalyser, 26 FileFH11Analyser,
    //   27 FileGIFAnalyser, 28 FileGZAnalyser,
    //   30 FileHTMAnalyser and FileUnicodeHTMAnalyser, 31 FileICOAnalyser,
    //   35 FileMIDAnalyser, 36 FileMDBAnalyser, 39 FileMOVAnalyser,
    //   40 FileMP3Analyser, 41 FileMP4Analyser, 44 FileONEAnalyser,
    //   46 FilePNGAnalyser, 49 FilePSDAnalyser, 51 FilePSTAnalyser,
    //   53 FileRARAnalyser, 55 FileRTFAnalyser, 57 FileSWFAnalyser,
    //   58 FileTARAnalyser, 59 FileTIFAnalyser, 67 FileZIPAnalyser,
    //   68 File7zAnalyser
    //   69 70 71 72 TiffFiles made with that number
    //   73 FileAnalyser_flv, 74 75 76 FileAnalyser_ogg,
    //   77 78 79 FileAnalyser_mkv, 80 FileAnalyser_mlv, 81 FileAnalyser_amr,
    //   82 FileAnalyser_djv, 83 FileAnalyser_dpx, 84 FileAnalyser_flp
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
    case 10: case 11: case 12: case 13: case 15: case 16: case 18: case 20:
    case 21: case 22: case 23: case 24: case 26: case 27: case 28: case 30:
    case 31: case 34: case 35: case 36: case 38: case 39: case 40: case 41:
    case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49:
    case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 58:
    case 59: case 61: case 62: case 63: case 64: case 66: case 67: case 68:
    case 69: case 70: case 71: case 72: case 73: case 74: case 75: case 76:
    case 77: case 78: case 79: case 80: case 81: case 82: case 83: case 84:
      return 0;

    default:  // no analyser family has this number
      return 0;
  }
}

}  // namespace tarnwick
