#include "core/dates.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

namespace {

constexpr int64_t kDay = 86400;

// The static local is built at the first call, so the rule is ready even for code that runs during
// static initialisation.
TimeZoneRule& Rule() {
  static TimeZoneRule rule;
  return rule;
}

// Leap years in 1..y-1.
int64_t LeapsBefore(int64_t y) {
  // For y = 2000 this is 499 - 19 + 4 = 484; less the 477 for 1970, that leaves the 7 leap days
  // from 1972 to 1996.
  int64_t p = y - 1;
  return p / 4 - p / 100 + p / 400;
}

// Days from 1 January 1970 to 1 January of year y.
int64_t DaysBeforeYear(int64_t y) { return 365 * (y - 1970) + LeapsBefore(y) - LeapsBefore(1970); }

// Days from 1 January to the first of month m (months past December count
// as December, months before January as none).
int64_t DaysBeforeMonth(int m, int y) {
  int64_t days = 0;
  for (int i = 1; i < m && i <= 12; ++i) days += DaysInMonth(i, y);
  return days;
}

int64_t DaysOfDate(int d, int m, int y) {
  return DaysBeforeYear(y) + DaysBeforeMonth(m, y) + d - 1;
}

// The day of month named by a daylight rule: week 0 means day is the day of
// the month; week n > 0 the n-th weekday `day`; week -n the n-th from the end.
int RuleDay(int month, int week, int day, int year) {
  if (week == 0) return day;
  if (week > 0) {
    int first = DayOfWeek(1, month, year);
    // The term with % 7 is the distance from the 1st to the wanted weekday. April 2026 starts on a
    // Wednesday (3), so for Sunday (0) it is (0 - 3 + 7) % 7 = 4 and the first Sunday is the 5th.
    return 1 + (day - first + 7) % 7 + (week - 1) * 7;
  }
  int last = DaysInMonth(month, year);
  int last_dow = DayOfWeek(last, month, year);
  // The same distance, counted back from the month's end. March 2026 ends on Tuesday the 31st, 2
  // days after a Sunday, so week -1 gives the 29th and week -2 the 22nd.
  return last - (last_dow - day + 7) % 7 - (-week - 1) * 7;
}

// Gives seconds since 1 January of the year, the scale UtcOffsetAt uses for its local time. A time
// above 86400 simply runs on into later days.
int64_t RuleMoment(int month, int week, int day, int32_t time, int year) {
  return static_cast<int64_t>(SecondsToDayStart(RuleDay(month, week, day, year), month, year)) +
         time;
}

// Reads digits at *pos into *out (at least one digit, at most 32767).
bool ReadDigits(const std::string& s, size_t* pos, int16_t* out) {
  size_t p = *pos;
  int32_t v = 0;
  while (p < s.size() && IsDigit(s[p])) {
    v = v * 10 + (s[p] - '0');
    // Testing after each digit keeps v at 327679 or less, so the 32-bit value cannot overflow
    // however long the digit run is.
    if (v > 32767) return false;
    ++p;
  }
  if (p == *pos) return false;
  *pos = p;
  *out = static_cast<int16_t>(v);
  return true;
}

bool InRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// With a week number the day is a weekday, 0 for Sunday to 6; with week 0 it is a day of the
// month.
bool DayFits(int64_t week, int64_t day) {
  return week != 0 ? InRange(day, 0, 6) : InRange(day, 1, 31);
}

// Zeroed fields give equal start and end moments, so the window in UtcOffsetAt is empty.
void ClearDaylight(TimeZoneRule* r) {
  r->dst_name.clear();
  r->start_month = r->start_week = r->start_day = 0;
  r->start_time = 0;
  r->end_month = r->end_week = r->end_day = 0;
  r->end_time = 0;
  r->shift = 0;
}

std::string ClockTime(int hour, int minute, int second) {
  return Format("%02d:%02d:%02d", {hour, minute, second});
}

}  // namespace

TimeZoneRule& CurrentTimeZone() { return Rule(); }

void ResetTimeZone() { Rule() = TimeZoneRule(); }

std::string DateText() {
  LocalClock c = NowLocal();
  return Format("%02d-%02d-%02d", {c.day, c.month, c.year});
}

std::string TimeText() {
  LocalClock c = NowLocal();
  return ClockTime(c.hour, c.minute, c.second);
}

std::string LongDateText() {
  LocalClock c = NowLocal();
  int wd = DayOfWeek(c.day, c.month, c.year);
  // A month outside 1 to 12 is shown as January, which keeps the index inside the table.
  int m = (c.month >= 1 && c.month <= 12) ? c.month - 1 : 0;
  return Format("%s %02d %s %4d", {kWeekdayNames[wd], c.day, kMonthNames[m], c.year});
}

std::string ShiftedTimeText(int hours) {
  LocalClock c = NowLocal();
  // hours % 24 lies between -23 and 23, so adding 24 keeps the sum from going negative: 10 o'clock
  // shifted by -27 is (10 - 3 + 24) % 24 = 7.
  int h = (c.hour + hours % 24 + 24) % 24;
  return ClockTime(h, c.minute, c.second);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DayOfWeek(int d, int m, int y) {
  // The remainder is negative for days well before 1970: 1 January 1900 gives -6, which becomes 1,
  // a Monday.
  int64_t w = (DaysOfDate(d, m, y) + 4) % 7;  // 1 January 1970 was a Thursday
  return static_cast<int>(w < 0 ? w + 7 : w);
}

int DaysInMonth(int m, int y) {
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return (m == 2 && IsLeapYear(y)) ? 29 : kLengths[m - 1];
}

int32_t DateToEpoch(const DateTimeRec& rec) {
  // The result 0 stands both for 1 January 1970 and for a date that does not fit.
  if (rec.year >= 2039) return 0;
  int64_t t = DaysOfDate(rec.day, rec.month, rec.year) * kDay + rec.hour * 3600 + rec.minute * 60 +
              rec.second;
  if (t > INT32_MAX || t < INT32_MIN) return 0;
  return static_cast<int32_t>(t);
}

DateTimeRec EpochToDate(int64_t t) {
  DateTimeRec r;
  if (t < 0) return r;
  int64_t days = t / kDay;
  int64_t secs = t % kDay;
  r.hour = static_cast<uint16_t>(secs / 3600);
  r.minute = static_cast<uint16_t>(secs / 60 % 60);
  r.second = static_cast<uint16_t>(secs % 60);
  int y = 1970;
  while (days >= (IsLeapYear(y) ? 366 : 365)) days -= IsLeapYear(y++) ? 366 : 365;
  int m = 1;
  while (days >= DaysInMonth(m, y)) days -= DaysInMonth(m++, y);
  r.year = static_cast<uint16_t>(y);
  r.month = static_cast<uint16_t>(m);
  r.day = static_cast<uint16_t>(days + 1);
  return r;
}

EpochFields EpochToFields(int64_t t) {
  DateTimeRec r = EpochToDate(t);
  return EpochFields{r.day,  r.month,  r.year,  DayOfWeek(r.day, r.month, r.year),
                     r.hour, r.minute, r.second};
}

// From the low end the fields take 5 bits for half seconds, 6 for minutes, 5 for hours, 5 for the
// day, 4 for the month and 7 for years since 1980. Nothing is range-checked: a packed 0 gives
// month 0 and day 0.
DateTimeRec DosTimeToDate(uint32_t packed) {
  DateTimeRec r;
  r.second = static_cast<uint16_t>((packed & 0x1F) * 2);
  r.minute = static_cast<uint16_t>((packed >> 5) & 0x3F);
  r.hour = static_cast<uint16_t>((packed >> 11) & 0x1F);
  r.day = static_cast<uint16_t>((packed >> 16) & 0x1F);
  r.month = static_cast<uint16_t>((packed >> 21) & 0x0F);
  r.year = static_cast<uint16_t>((packed >> 25) + 1980);
  return r;
}

uint32_t DateToDosTime(const DateTimeRec& rec) {
  // Dates before 1980 cannot be packed: they become the earliest DOS date.
  if (rec.year < 1980) return (1u << 21) | (1u << 16);
  return (static_cast<uint32_t>(rec.year - 1980) & 0x7F) << 25 |
         (static_cast<uint32_t>(rec.month) & 0x0F) << 21 |
         (static_cast<uint32_t>(rec.day) & 0x1F) << 16 |
         (static_cast<uint32_t>(rec.hour) & 0x1F) << 11 |
         (static_cast<uint32_t>(rec.minute) & 0x3F) << 5 |
         (static_cast<uint32_t>(rec.second / 2) & 0x1F);
}

int32_t DosTimeToEpoch(uint32_t packed) { return DateToEpoch(DosTimeToDate(packed)); }

uint32_t EpochToDosTime(int32_t t) { return DateToDosTime(EpochToDate(t)); }

DateTimeRec DateOfClock(const LocalClock& c) {
  DateTimeRec r;
  r.year = static_cast<uint16_t>(c.year);
  r.month = static_cast<uint16_t>(c.month);
  r.day = static_cast<uint16_t>(c.day);
  r.hour = static_cast<uint16_t>(c.hour);
  r.minute = static_cast<uint16_t>(c.minute);
  r.second = static_cast<uint16_t>(c.second);
  return r;
}

int32_t LocalEpochFromReal(int64_t real) { return DateToEpoch(DateOfClock(ToLocal(real))); }

int64_t RealFromLocalEpoch(int32_t local) {
  // Step towards the real moment whose local reading is `local`. A local time
  // skipped by a clock change has none; the closest reading found is kept.
  int64_t real = local;
  int64_t best = real;
  int64_t best_diff = INT64_MAX;
  // With a host one hour east, local 13:00 is first tried as real 13:00, which reads 14:00;
  // stepping back an hour gives an exact match. For a skipped time the steps swing between two
  // moments, so the number of rounds is bounded.
  for (int i = 0; i < 4; ++i) {
    int64_t diff = static_cast<int64_t>(local) - LocalEpochFromReal(real);
    int64_t size = diff < 0 ? -diff : diff;
    if (size < best_diff) {
      best = real;
      best_diff = size;
    }
    if (diff == 0) break;
    real += diff;
  }
  return best;
}

int32_t NowEpoch() { return DateToEpoch(DateOfClock(NowLocal())); }

int32_t SecondsToDayStart(int d, int m, int y) {
  return static_cast<int32_t>((DaysBeforeMonth(m, y) + d - 1) * kDay);
}

bool ParseTimeZoneInto(const std::string& text, TimeZoneRule* rule) {
  if (text.empty()) return false;
  std::string s = UpperCase(text);
  // All changes go to this copy, so each early return false leaves the caller's rule as it was.
  TimeZoneRule r = *rule;
  r.from_config = true;
  if (s.size() == 3) {
    r.std_name = s;
    r.off_hours = r.off_minutes = r.off_seconds = 0;
    ClearDaylight(&r);
    *rule = r;
    return true;
  }
  r.std_name = s.substr(0, 3);
  size_t pos = 3;
  int sign = 1;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    if (s[pos] == '-') sign = -1;
    ++pos;
  }
  int16_t h = 0, m = 0, sec = 0;
  if (!ReadDigits(s, &pos, &h)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadDigits(s, &pos, &m)) return false;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!ReadDigits(s, &pos, &sec)) return false;
    }
  }
  // The sign covers all three parts: "-5:30" is stored as -5 and -30, together -19800 seconds.
  r.off_hours = static_cast<int16_t>(sign * h);
  r.off_minutes = static_cast<int16_t>(sign * m);
  r.off_seconds = static_cast<int16_t>(sign * sec);
  if (pos >= s.size()) {
    ClearDaylight(&r);
    *rule = r;
    return true;
  }
  // With only a daylight name after the offset, the window and shift already in the rule stay in
  // force.
  r.dst_name = s.substr(pos, 3);
  pos += r.dst_name.size();
  if (pos >= s.size()) {
    *rule = r;
    return true;
  }
  // Spaces must go before the separators become spaces, or a blank inside the list would split it
  // in the wrong place.
  std::string rest = RemoveChar(s.substr(pos), ' ');
  for (char& c : rest) {
    if (c == ';') c = ',';
    if (c == ',') c = ' ';
  }
  if (WordCount(rest) != 9) return false;
  int64_t v[9];
  for (int i = 0; i < 9; ++i) {
    if (!ParseDecimal(WordAt(rest, i + 1), &v[i])) return false;
  }
  // The order is month, week, day and time for the start, the same for the end, then the shift.
  // These limits also make the narrowing casts below lossless.
  if (!InRange(v[0], 1, 12) || !InRange(v[1], -4, 4) || !DayFits(v[1], v[2]) ||
      !InRange(v[3], 0, INT32_MAX) || !InRange(v[4], 1, 12) || !InRange(v[5], -4, 4) ||
      !DayFits(v[5], v[6]) || !InRange(v[7], 0, INT32_MAX) || !InRange(v[8], 0, INT16_MAX)) {
    return false;
  }
  r.start_month = static_cast<int16_t>(v[0]);
  r.start_week = static_cast<int16_t>(v[1]);
  r.start_day = static_cast<int16_t>(v[2]);
  r.start_time = static_cast<int32_t>(v[3]);
  r.end_month = static_cast<int16_t>(v[4]);
  r.end_week = static_cast<int16_t>(v[5]);
  r.end_day = static_cast<int16_t>(v[6]);
  r.end_time = static_cast<int32_t>(v[7]);
  r.shift = static_cast<int16_t>(v[8]);
  *rule = r;
  return true;
}

bool ParseTimeZone(const std::string& text) { return ParseTimeZoneInto(text, &Rule()); }

int32_t UtcOffsetAt(int32_t t) {
  const TimeZoneRule& r = Rule();
  // The host expects a real moment, so the local reading is converted back first.
  if (!r.from_config) return HostUtcOffset(RealFromLocalEpoch(t));
  DateTimeRec d = EpochToDate(t);
  int64_t start = RuleMoment(r.start_month, r.start_week, r.start_day, r.start_time, d.year);
  int64_t end = RuleMoment(r.end_month, r.end_week, r.end_day, r.end_time, d.year);
  int64_t local = static_cast<int64_t>(SecondsToDayStart(d.day, d.month, d.year)) + d.hour * 3600 +
                  d.minute * 60 + d.second;
  int32_t offset = r.off_hours * 3600 + r.off_minutes * 60 + r.off_seconds;
  // The window includes its start and excludes its end, both on the local clock. Daylight time
  // moves the zone east, hence the minus: 18000 - 3600 = 14400 for EST5EDT.
  if (start <= local && local < end) offset -= r.shift;
  return offset;
}

int32_t UtcOffsetNow() { return UtcOffsetAt(NowEpoch()); }

// Division drops the fraction towards zero, so -19800 seconds gives -5.
int32_t UtcOffsetHours() { return UtcOffsetNow() / 3600; }

int32_t UtcNow() { return NowEpoch() + UtcOffsetNow(); }

}  // namespace corvel
