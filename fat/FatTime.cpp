#include "fat/FatTime.h"

namespace tarnwick {

FileTime DosDateTimeToFileTime(std::uint16_t date, std::uint16_t time) {
  return CalendarToFileTime(DosYear(date), DosMonth(date), DosDay(date), DosHour(time), DosMinute(time),
                            DosTwoSeconds(time) * 2);
}

}  // namespace tarnwick
