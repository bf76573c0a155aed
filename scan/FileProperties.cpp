#include "scan/FileProperties.h"

namespace tarnwick {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the given date (proleptic Gregorian).
std::int64_t DaysSince1601(int year, int month, int day) {
  const std::int64_t y = year - 1601;
  std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

}  // namespace

FileTime CalendarToFileTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  const std::int64_t total = DaysSince1601(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return static_cast<FileTime>(total * kTicksPerSecond);
}

std::size_t CutLength(std::u16string_view text, std::size_t maxLength) {
  if (text.size() <= maxLength) return text.size();
  std::size_t n = maxLength;
  // Keep a pair whole: drop a high surrogate whose low half would be cut off.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return n;
}

CMyFileProperties::CMyFileProperties(std::u16string_view name, std::uint16_t attributes)
    : CFilePropertiesBase(attributes, 0) {
  SetName(name);
}

}  // namespace tarnwick
