// libFuzzer entry of the raw_analysers target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzRawAnalysers(data, size);
  return 0;
}
