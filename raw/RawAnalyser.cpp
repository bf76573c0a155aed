#include "raw/RawAnalyser.h"

#include <cassert>
#include <utility>

#include "raw/AnalyserFamilies.h"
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
    case 85:  // HEIC, AVIF and CR3: ISO base media photographs
      return type >= 85 && type <= 87;
    default:
      return analyserType == type;
  }
}

int MakeAnalysers(int type, RawAnalyserList& analysers) {
  for (const auto& a : analysers)
    if (AnalyserCovers(a->GetType(), type)) return 0;

  if (type == kJpegType) {
    analysers.push_back(std::make_unique<FileJPGAnalyser>());
    return 1;
  }
  for (auto make : {MakePictureAnalysers, MakeMediaAnalysers, MakeDocumentAnalysers, MakeModernPhotoAnalysers}) {
    const int made = make(type, analysers);
    if (made > 0) return made;
  }
  return 0;  // no analyser family has this number
}

}  // namespace tarnwick
