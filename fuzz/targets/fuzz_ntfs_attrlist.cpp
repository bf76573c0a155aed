// libFuzzer entry of the ntfs_attrlist target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzNtfsAttributeList(data, size);
  return 0;
}
