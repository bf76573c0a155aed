// libFuzzer entry of the fat_boot_table target (see fuzz/README.md).
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnwick::fuzz::FuzzFatBootAndTable(data, size);
  return 0;
}
