#include "raw/AnalyserFamilies.h"

namespace tarnwick {

int MakeDocumentAnalysers(int type, RawAnalyserList& analysers) {
  (void)type;
  (void)analysers;
  return 0;
}

}  // namespace tarnwick
