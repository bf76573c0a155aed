#include "scan/ScanOptions.h"

namespace tarnwick {

ScanOptions& GetScanOptions() {
  static ScanOptions options;
  return options;
}

}  // namespace tarnwick
