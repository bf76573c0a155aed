// DOS dates and times as FAT and exFAT directory entries store them, turned
// into FILETIME values. The stored value is taken as it is (no time-zone
// shift): an entry written at 10:00 local time reads as 10:00 UTC.
#pragma once

#include <cstdint>

#include "scan/FileProperties.h"

namespace tarnwick {

// date: bits 15-9 year since 1980, 8-5 month, 4-0 day;
// time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2.
// 0 when the date or time is not a real one (month 0 or 13, 30 February,
// hour 24, minute 60, second 60, ...); date 0 is not a date.
FileTime DosDateTimeToFileTime(std::uint16_t date, std::uint16_t time);

// The parts of a date or time, for the entry tests.
inline int DosYear(std::uint16_t date) { return 1980 + (date >> 9); }
inline int DosMonth(std::uint16_t date) { return (date >> 5) & 0x0F; }
inline int DosDay(std::uint16_t date) { return date & 0x1F; }
inline int DosHour(std::uint16_t time) { return time >> 11; }
inline int DosMinute(std::uint16_t time) { return (time >> 5) & 0x3F; }
inline int DosTwoSeconds(std::uint16_t time) { return time & 0x1F; }

}  // namespace tarnwick
