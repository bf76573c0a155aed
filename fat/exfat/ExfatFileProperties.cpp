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

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1601-01-01 to the first day of year.
std::int64_t DaysBeforeYear(int year) {
  const std::int64_t y = year - 1601;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

}  // namespace

FileTime ExfatDosTimeToFileTime(std::uint16_t date, std::uint16_t time) {
  static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = 1980 + (date >> 9);
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  const int second = (time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1) return 0;
  const int monthDays = kDaysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > monthDays || hour > 23 || minute > 59 || second > 59) return 0;
  std::int64_t days = DaysBeforeYear(year);
  for (int m = 1; m < month; ++m) days += kDaysInMonth[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
  days += day - 1;
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return static_cast<FileTime>(seconds) * 10000000ULL;
}

}  // namespace tarnwick
