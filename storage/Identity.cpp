#include <algorithm>
#include <array>

#include "platform/Sysfs.h"
#include "storage/StorageDev.h"

namespace tarnwick {

const char* BusNameOf(std::uint32_t busType) {
  static constexpr std::array<const char*, 9> kNames = {
      "",                   // 0 unknown
      "SCSI Disk Device",   // 1
      "ATAPI Bus",          // 2
      "ATA Bus",            // 3
      "1394 Disk Device",   // 4
      "SSA Disk Device",    // 5
      "FIBER Disk Device",  // 6
      "USB Device",         // 7
      "RAID Disk Device",   // 8
  };
  return busType < kNames.size() ? kNames[busType] : "";
}

std::uint32_t BusTypeOf(platform::Bus bus) {
  switch (bus) {
    case platform::Bus::kUnknown: return kBusUnknown;
    case platform::Bus::kScsi: return kBusScsi;
    case platform::Bus::kAta: return kBusAta;
    case platform::Bus::k1394: return kBus1394;
    case platform::Bus::kFibre: return kBusFibre;
    case platform::Bus::kUsb: return kBusUsb;
    case platform::Bus::kSd: return kBusSd;
    case platform::Bus::kMmc: return kBusMmc;
    case platform::Bus::kNvme: return kBusNvme;
  }
  return kBusUnknown;
}

std::string TrimIdentityText(const std::string& text) {
  // Device texts are padded with blanks: leading blanks are skipped, then
  // the first run of two or more blanks ends the text (one trailing blank
  // may remain). Leading blanks go first so that a left-padded serial
  // number keeps its digits.
  std::size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  std::size_t end = text.size();
  for (std::size_t i = text.size(); i-- > begin + 1;) {
    if (text[i] == ' ' && text[i - 1] == ' ') end = i;
  }
  constexpr std::size_t kMaxIdentityChars = 259;
  return text.substr(begin, std::min(end - begin, kMaxIdentityChars));
}

}  // namespace tarnwick
