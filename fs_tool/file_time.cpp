/*
 * Converts a directory entry's date to local time through the C library and stamps a time on an
 * open stream. The two functions share no state, so a caller passes the first one's result to the
 * second.
 */
#include "file_time.h"

#include <cstdint>

#if defined(_WIN32)
#include <sys/utime.h>
#else
#include <sys/stat.h>
#endif

bool EntryTime(const FsDate& date, time_t* out) {
  constexpr int TM_YEAR_BASE = 1900;
  constexpr int MAX_MONTH = 12;
  constexpr int MAX_DAY = 31;
  if (date.year < 0 || date.month < 1 || date.month > MAX_MONTH || date.day < 1 ||
      date.day > MAX_DAY) {
    return false;
  }
  std::tm when = {};
  // tm counts years from 1900 and months from 0: January 1989 becomes 89 and 0.
  when.tm_year = int(date.year) - TM_YEAR_BASE;
  // Each field is checked not negative before it is read as a byte.
  when.tm_mon = int(uint8_t(date.month)) - 1;
  when.tm_mday = int(uint8_t(date.day));
  if (date.hour >= 0 && date.minute >= 0) {
    when.tm_hour = int(uint8_t(date.hour));
    when.tm_min = int(uint8_t(date.minute));
    when.tm_sec = date.second < 0 ? 0 : int(uint8_t(date.second));
  }
  when.tm_isdst = -1;  // as the zone has it on that day
  const time_t time = std::mktime(&when);
  if (time == time_t(-1)) {
    return false;
  }
  *out = time;
  return true;
}

bool SetStreamTime(FILE* stream, time_t when) {
  // A failed flush stops here, before the time is touched, with errno from fflush.
  if (std::fflush(stream) != 0) {
    return false;
  }
#if defined(_WIN32)
  struct _utimbuf times = {};
  times.actime = when;
  times.modtime = when;
  return _futime(_fileno(stream), &times) == 0;
#else
  struct timespec times[2] = {};
  times[0].tv_sec = when;
  times[1].tv_sec = when;
  return futimens(fileno(stream), times) == 0;
#endif
}
