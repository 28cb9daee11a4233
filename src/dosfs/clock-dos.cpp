// DOS's clock: the date (2Ah) and the time (2Ch), local, with no time zone.
#include "dosfs/clock.h"

#include <cstdio>

#include "dosfs/int21_calls.h"
#include "dosrt/dos_calls.h"

namespace veldrix::dosfs {
namespace {

struct DateTime {
  int year, month, day, hour, minute, second;
};

// The date read again after the time: a run at midnight must not pair one day's date
// with the next day's time.
DateTime now() {
  DateTime when{};
  for (;;) {
    DosRegisters date;
    date.eax = 0x2A00;
    dos_int21(&date);
    DosRegisters time;
    time.eax = 0x2C00;
    dos_int21(&time);
    DosRegisters again;
    again.eax = 0x2A00;
    dos_int21(&again);
    if ((again.edx & 0xFFFF) != (date.edx & 0xFFFF)) continue;
    when = {static_cast<int>(date.ecx & 0xFFFF), static_cast<int>((date.edx >> 8) & 0xFF),
            static_cast<int>(date.edx & 0xFF),   static_cast<int>((time.ecx >> 8) & 0xFF),
            static_cast<int>(time.ecx & 0xFF),   static_cast<int>((time.edx >> 8) & 0xFF)};
    return when;
  }
}

}  // namespace

LocalTime local_now() {
  const DateTime when = now();
  return {when.year, when.month, when.day, when.hour, when.minute};
}

std::string local_time_text() {
  const DateTime when = now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when.year, when.month, when.day, when.hour,
                when.minute, when.second);
  return text;
}

std::int64_t seconds_since_1970() {
  const DateTime when = now();
  return dos::seconds_since_1970(when.year, when.month, when.day, when.hour, when.minute, when.second);
}

}  // namespace veldrix::dosfs
