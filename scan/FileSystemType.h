// File-system type codes shared by the whole engine (partition probe, result
// tree nodes, partition candidates). The codes are stored in result trees and
// candidates, so they never change.
#pragma once

namespace tarnwick {

enum FileSystemType : int {
  kFsFat12 = 0,
  kFsFat16 = 1,
  kFsFat32 = 2,
  kFsNtfs = 3,
  kFsRaw = 6,
  kFsUnknown = 7,
  kFsExFat = 8,
  kFsBitLocker = 9,
};

}  // namespace tarnwick
