// libFuzzer entry of the jpeg_listed_reassembly target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzJpegListedReassembly(data, size);
  return 0;
}
