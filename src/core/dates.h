// Dates, times, DOS packed date-times, epoch seconds and the time-zone rule.
// Epoch seconds here count local time as if it were UTC (no zone applied).
#ifndef CORVEL_CORE_DATES_H_
#define CORVEL_CORE_DATES_H_

#include <cstdint>
#include <string>

namespace corvel {

struct LocalClock;

struct DateTimeRec {
  uint16_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct TimeZoneRule {
  std::string std_name = "EST";
  int16_t off_hours = 5, off_minutes = 0, off_seconds = 0;
  std::string dst_name = "EDT";
  int16_t start_month = 4, start_week = 1, start_day = 0;
  int32_t start_time = 3600;
  int16_t end_month = 10, end_week = -1, end_day = 0;
  int32_t end_time = 7200;
  int16_t shift = 3600;
  // False until a rule was set from a TZ line or variable; then the rule
  // applies. Without any rule the host's own offset is used.
  bool from_config = false;
};

extern const char* const kMonthNames[12];
extern const char* const kWeekdayNames[7];

TimeZoneRule& CurrentTimeZone();
void ResetTimeZone();  // the default rule, not from configuration

std::string DateText();      // dd-mm-yy
std::string TimeText();      // hh:mm:ss
std::string LongDateText();  // "Thu 05 Mar 2026"
std::string ShiftedTimeText(int hours);
bool IsLeapYear(int y);
int DayOfWeek(int d, int m, int y);
int DaysInMonth(int m, int y);
int32_t DateToEpoch(const DateTimeRec& rec);
// Seconds since 1970 as a date; before 1970 gives 1 January 1970.
DateTimeRec EpochToDate(int64_t t);
struct EpochFields {
  int day, month, year, weekday, hour, minute, second;
};
EpochFields EpochToFields(int64_t t);
int32_t DosTimeToEpoch(uint32_t packed);
uint32_t EpochToDosTime(int32_t t);
DateTimeRec DosTimeToDate(uint32_t packed);
// The calendar fields of a host clock reading.
DateTimeRec DateOfClock(const LocalClock& c);
uint32_t DateToDosTime(const DateTimeRec& rec);
// Real time_t <-> local epoch seconds (through the host's local time).
int32_t LocalEpochFromReal(int64_t real);
int64_t RealFromLocalEpoch(int32_t local);
int32_t NowEpoch();
int32_t SecondsToDayStart(int d, int m, int y);
// Reads a TZ text over *rule (fields it leaves out stay); false, with *rule
// unchanged, when the text is not a rule.
bool ParseTimeZoneInto(const std::string& text, TimeZoneRule* rule);
// The same over the current rule.
bool ParseTimeZone(const std::string& text);
int32_t UtcOffsetAt(int32_t t);
int32_t UtcOffsetNow();
int32_t UtcOffsetHours();
int32_t UtcNow();

}  // namespace corvel

#endif  // CORVEL_CORE_DATES_H_
