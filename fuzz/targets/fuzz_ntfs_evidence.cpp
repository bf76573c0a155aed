// libFuzzer entry of the ntfs_evidence target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  tarnwick::fuzz::FuzzNtfsEvidence(data, size);
  return 0;
}
