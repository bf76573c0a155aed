// libFuzzer entry of the exfat target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzExfatBootAndEntries(data, size);
  return 0;
}
