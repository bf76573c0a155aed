#include "raw/AnalyserFamilies.h"

namespace tarnwick {

int MakeMediaAnalysers(int type, RawAnalyserList& analysers) {
  (void)type;
  (void)analysers;
  return 0;
}

}  // namespace tarnwick
