// libFuzzer entry of the exfat_entryset target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzExfatEntrySets(data, size);
  return 0;
}
