#include "fat/FatFileProperties.h"

namespace tarnwick {

CFATDataRunList::CFATDataRunList(const std::vector<DataRun>& runs) {
  for (const DataRun& run : runs) AddRun(run.start, run.length);
}

void FatRunCollector::Add(std::int64_t start, std::int64_t length) {
  if (length <= 0) return;
  if (!runs_.empty()) {
    DataRun& last = runs_.back();
    if (last.start + last.length == start) {
      last.length += length;
      return;
    }
  }
  runs_.push_back({start, length});
}

std::unique_ptr<CFATDataRunList> FatRunCollector::Take() {
  if (runs_.empty()) return nullptr;
  auto list = std::make_unique<CFATDataRunList>(runs_);
  runs_.clear();
  return list;
}

CFATFileProperties::CFATFileProperties(std::u16string_view name, std::uint16_t attributes, std::uint8_t status)
    : CFilePropertiesBase(attributes, status) {
  SetName(name);
}

int CFATFileProperties::SetMark(int value) {
  ExchangeMark(static_cast<std::uint8_t>(value));
  return 1;
}

}  // namespace tarnwick
