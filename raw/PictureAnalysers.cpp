#include <algorithm>
#include <memory>

#include "raw/AnalyserFamilies.h"
#include "raw/ImageAnalysers.h"
#include "raw/TiffAnalysers.h"

namespace tarnwick {

namespace {

std::unique_ptr<IRawFileAnalyser> MakePicture(int type) {
  switch (type) {
    case kBmpType:
      return std::make_unique<FileBMPAnalyser>();
    case kCrwType:
      return std::make_unique<FileCRWAnalyser>();
    case kEmfType:
      return std::make_unique<FileEMFAnalyser>();
    case kEpsType:
      return std::make_unique<FileEPSAnalyser>();
    case kFh11Type:
      return std::make_unique<FileFH11Analyser>();
    case kGifType:
      return std::make_unique<FileGIFAnalyser>();
    case kIcoType:
      return std::make_unique<FileICOAnalyser>();
    case kPngType:
      return std::make_unique<FilePNGAnalyser>();
    case kPsdType:
      return std::make_unique<FilePSDAnalyser>();
    case kTifType:
      return std::make_unique<FileTIFAnalyser>();
    case kDjvType:
      return std::make_unique<FileAnalyser_djv>();
    case kDpxType:
      return std::make_unique<FileAnalyser_dpx>();
    case kCr2Type:
    case kDngType:
    case kArwType:
    case kSr2Type:
    case kNefType:
    case kOrfType:
    case kRw2Type:
    case kPefType:
      return std::make_unique<TiffFiles>(type);
    default:
      return nullptr;
  }
}

}  // namespace

int MakePictureAnalysers(int type, RawAnalyserList& analysers) {
  std::unique_ptr<IRawFileAnalyser> made = MakePicture(type);
  if (!made) return 0;
  // The TIFF-based analysers stand in the list in one fixed order (see
  // TiffFamilyRank): a new one goes before the first of them that ranks
  // after it, so the camera raws are asked before the plain TIFF analyser
  // whatever order the types were picked in.
  auto at = analysers.end();
  if (const auto rank = TiffFamilyRank(type)) {
    at = std::find_if(analysers.begin(), analysers.end(), [&](const std::unique_ptr<IRawFileAnalyser>& a) {
      const auto other = TiffFamilyRank(a->GetType());
      return other && *other > *rank;
    });
  }
  analysers.insert(at, std::move(made));
  return 1;
}

}  // namespace tarnwick
