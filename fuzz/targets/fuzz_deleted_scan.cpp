// libFuzzer entry of the deleted_scan target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzDeletedScan(data, size);
  return 0;
}
