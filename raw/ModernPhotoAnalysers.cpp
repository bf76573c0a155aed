#include <memory>

#include "raw/AnalyserFamilies.h"
#include "raw/HeifAnalyser.h"
#include "raw/MrwAnalyser.h"
#include "raw/RafAnalyser.h"

namespace tarnwick {

int MakeModernPhotoAnalysers(int type, RawAnalyserList& analysers) {
  switch (type) {
    case kHeicType:
    case kAvifType:
    case kCr3Type:
      analysers.push_back(std::make_unique<FileAnalyser_heif>());
      return 1;
    case kRafType:
      analysers.push_back(std::make_unique<FileAnalyser_raf>());
      return 1;
    case kMrwType:
      analysers.push_back(std::make_unique<FileAnalyser_mrw>());
      return 1;
    default:
      return 0;
  }
}

}  // namespace tarnwick
