#include "fat/exfat/ExfatFileProperties.h"

namespace tarnwick {

void ClusterRunBuilder::Add(std::int64_t start, std::int64_t length) {
  if (length <= 0) return;
  if (!runs_.empty() && runs_.back().start + runs_.back().length == start) {
    runs_.back().length += length;
    return;
  }
  runs_.push_back({start, length});
}

std::unique_ptr<CExFatDataRunList> ClusterRunBuilder::Take() {
  auto list = std::make_unique<CExFatDataRunList>();
  for (const DataRun& run : runs_) list->AddRun(run.start, run.length);
  runs_.clear();
  return list;
}

CExFatFileProperties::CExFatFileProperties(std::u16string_view name, std::uint16_t attributes, std::uint8_t status)
    : attributes_(attributes), status_(status) {
  SetName(name);
}

int CExFatFileProperties::SetMark(int value) {
  mark_ = static_cast<std::uint8_t>(value);
  return 1;
}

void CExFatFileProperties::SetName(std::u16string_view name) {
  name_.assign(name.substr(0, CutLength(name, kMaxNameLength)));
}

void CExFatFileProperties::SetTimes(FileTime creation, FileTime write, FileTime access) {
  creationTime_ = creation;
  writeTime_ = write;
  accessTime_ = access;
}

}  // namespace tarnwick
