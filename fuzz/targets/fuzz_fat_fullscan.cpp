// libFuzzer entry of the fat_fullscan target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzFatFullScan(data, size);
  return 0;
}
