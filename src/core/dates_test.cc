/*
 * Checks the calendar, DOS time and time-zone functions against fixed values and against the C
 * library's timegm. The calendar and DOS tests need no clock. Tests on the DatesTest fixture run
 * with a fake Env, whose clock and zone they set through env_, and with the shared zone rule reset
 * before and after, because ParseTimeZone changes state that outlives a test. ExpectOffsets
 * installs a rule and compares offsets at given local readings, mostly one second before a change
 * and at the change itself.
 */
#include "core/dates.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

namespace corvel {
namespace {

// Seconds of a calendar date and time counted as UTC (independent of the code
// under test).
int64_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm takes the fields as UTC, where mktime would apply the zone of the machine running the
  // test.
  return static_cast<int64_t>(timegm(&tm));
}

// A host with a fixed clock and a simple zone: a standard offset (west
// positive) and, between two real moments, a daylight shift.
class FakeClockEnv : public Env {
 public:
  int64_t now = 0;
  int32_t std_offset = 0;
  // Real moments, not local readings. The window holds dst_from but not dst_to, so with both left
  // at 0 there is no daylight time.
  int64_t dst_from = 0, dst_to = 0;
  int32_t dst_shift = 0;

  int64_t Now() override { return now; }
  int32_t HostUtcOffset(int64_t t) override {
    // Offsets are positive to the west, so daylight time lowers them: -3600 in winter becomes
    // -7200 in summer, two hours east.
    return std_offset - (t >= dst_from && t < dst_to ? dst_shift : 0);
  }
  LocalClock ToLocal(int64_t t) override {
    // Subtracting the offset gives the local reading as a count of seconds, and gmtime_r then
    // splits it without bringing in the machine's own zone.
    time_t local = static_cast<time_t>(t - HostUtcOffset(t));
    struct tm tm = {};
    gmtime_r(&local, &tm);
    LocalClock c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.weekday = tm.tm_wday;
    return c;
  }
};

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rule is global, so a test must not start with one that earlier code has set.
    ResetTimeZone();
    SetEnvForTesting(&env_);
  }
  void TearDown() override {
    // env_ is destroyed with the fixture, so the host functions must not go on using it after the
    // test.
    SetEnvForTesting(nullptr);
    ResetTimeZone();
  }
  // Sets the clock to a local date and time of a zone without offset.
  void SetLocalNow(int y, int mo, int d, int h, int mi, int s) {
    // The value is stored as real time, so it equals the local time only while the fake zone's
    // offset and shift are 0.
    env_.now = Utc(y, mo, d, h, mi, s);
  }

  FakeClockEnv env_;
};

DateTimeRec Rec(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  DateTimeRec r;
  r.year = static_cast<uint16_t>(y);
  r.month = static_cast<uint16_t>(mo);
  r.day = static_cast<uint16_t>(d);
  r.hour = static_cast<uint16_t>(h);
  r.minute = static_cast<uint16_t>(mi);
  r.second = static_cast<uint16_t>(s);
  return r;
}

// Uses EXPECT for each field, so one failing record reports all the fields that differ and not
// just the first.
void ExpectRec(const DateTimeRec& got, const DateTimeRec& want) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
}

// The century years are the point here: 1900 and 2100 are divisible by 100 but not by 400 and have
// no leap day, while 2000 and 2400 do.
TEST(CalendarTest, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    bool leap;
  } cases[] = {{1900, false}, {1970, false}, {1972, true},  {2000, true},
               {2023, false}, {2024, true},  {2100, false}, {2400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(IsLeapYear(c.year), c.leap);
    EXPECT_EQ(DaysInMonth(2, c.year), c.leap ? 29 : 28);
  }
  const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(DaysInMonth(m, 2023), lengths[m - 1]) << m;
  // Month numbers outside 1 to 12 have length 0.
  EXPECT_EQ(DaysInMonth(0, 2023), 0);
  EXPECT_EQ(DaysInMonth(13, 2023), 0);
}

// Weekdays run from 0 for Sunday. The 1900 case lies before the epoch, where the day count is
// negative, and the two cases in 2100 show Sunday 28 February followed directly by Monday 1 March.
TEST(CalendarTest, DayOfWeek) {
  struct Case {
    int d, m, y, weekday;
  } cases[] = {{1, 1, 1970, 4},  {1, 1, 2000, 6},   {29, 2, 2024, 4}, {1, 3, 2024, 5},
               {5, 3, 2026, 4},  {31, 12, 1999, 5}, {1, 1, 1900, 1},  {19, 1, 2038, 2},
               {28, 2, 2100, 0}, {1, 3, 2100, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(DayOfWeek(c.d, c.m, c.y), c.weekday) << c.d << "." << c.m << "." << c.y;
  }
}

TEST(CalendarTest, EpochConversions) {
  struct Case {
    DateTimeRec rec;
    int32_t epoch;
  } cases[] = {
      {Rec(1970, 1, 1), 0},
      {Rec(1980, 1, 1), 315532800},
      {Rec(2000, 1, 1), 946684800},
      {Rec(2000, 2, 29, 23, 59, 59), 951868799},
      {Rec(2024, 2, 29, 12), 1709208000},
      {Rec(2026, 3, 5, 14, 37, 58), static_cast<int32_t>(Utc(2026, 3, 5, 14, 37, 58))},
      {Rec(2038, 1, 19, 3, 14, 7), INT32_MAX},
  };
  // Each case is checked both ways. 951868799 is the last second of a leap day, and INT32_MAX
  // falls on 19 January 2038 at 03:14:07, the last moment that fits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    EXPECT_EQ(DateToEpoch(c.rec), c.epoch);
    ExpectRec(EpochToDate(c.epoch), c.rec);
  }
  // Not representable: past the 32-bit range and every date from 2039 on.
  EXPECT_EQ(DateToEpoch(Rec(2038, 1, 19, 3, 14, 8)), 0);
  EXPECT_EQ(DateToEpoch(Rec(2039, 1, 1)), 0);
  EXPECT_EQ(DateToEpoch(Rec(2039, 7, 15, 12)), 0);
  // Negative moments have no date of their own here and give the record's defaults.
  ExpectRec(EpochToDate(-1), Rec(1970, 1, 1));
  ExpectRec(EpochToDate(INT32_MIN), Rec(1970, 1, 1));
}

TEST(CalendarTest, EpochFieldsAndDayStart) {
  // 946684800 is midnight on Saturday 1 January 2000, so the added seconds should show up as
  // 01:02:03.
  EpochFields f = EpochToFields(946684800 + 3600 + 2 * 60 + 3);
  EXPECT_EQ(f.day, 1);
  EXPECT_EQ(f.month, 1);
  EXPECT_EQ(f.year, 2000);
  EXPECT_EQ(f.weekday, 6);
  EXPECT_EQ(f.hour, 1);
  EXPECT_EQ(f.minute, 2);
  EXPECT_EQ(f.second, 3);

  EXPECT_EQ(SecondsToDayStart(1, 1, 2024), 0);
  // The same date differs by a day between years: January and February take 31 + 29 = 60 days in
  // 2024 and 59 in 2023.
  EXPECT_EQ(SecondsToDayStart(1, 3, 2024), 60 * 86400);
  EXPECT_EQ(SecondsToDayStart(1, 3, 2023), 59 * 86400);
  // 31 December is day 366 of a leap year, so 365 full days come before it.
  EXPECT_EQ(SecondsToDayStart(31, 12, 2024), 365 * 86400);
}

TEST(DosTimeTest, PackedLayout) {
  DateTimeRec rec = Rec(2026, 3, 5, 14, 37, 58);
  // The upper half, 5C65, holds 46 years after 1980, month 3 and day 5; the lower half, 74BD,
  // holds hour 14, minute 37 and 29 pairs of seconds.
  EXPECT_EQ(DateToDosTime(rec), 0x5C6574BDu);
  ExpectRec(DosTimeToDate(0x5C6574BDu), rec);
  // Seconds are kept in steps of two.
  ExpectRec(DosTimeToDate(DateToDosTime(Rec(2001, 6, 7, 8, 9, 59))), Rec(2001, 6, 7, 8, 9, 58));
  // Dates before 1980 cannot be packed: they become 1 January 1980.
  EXPECT_EQ(EpochToDosTime(0), 0x00210000u);
  EXPECT_EQ(DateToDosTime(Rec(1979, 12, 31, 23, 59, 58)), 0x00210000u);
}

TEST(DosTimeTest, RoundTripThroughEpoch) {
  // The samples have even seconds and lie between 1980 and 2037, where both formats can hold them,
  // so the round trip must be exact.
  const DateTimeRec recs[] = {
      Rec(1980, 1, 1),           Rec(1999, 12, 31, 23, 59, 58), Rec(2000, 2, 29, 12, 30),
      Rec(2024, 2, 29, 0, 0, 2), Rec(2026, 3, 5, 14, 37, 58),   Rec(2037, 12, 31, 23, 59, 58)};
  for (const DateTimeRec& r : recs) {
    SCOPED_TRACE(r.year);
    uint32_t packed = DateToDosTime(r);
    int32_t epoch = DosTimeToEpoch(packed);
    EXPECT_EQ(epoch, DateToEpoch(r));
    EXPECT_EQ(EpochToDosTime(epoch), packed);
  }
}

// The fake zone has no offset here, so the texts show exactly the time that was set. The second
// date checks that the year 2000 is written as 00 and keeps its leading zero.
TEST_F(DatesTest, ClockTexts) {
  SetLocalNow(2026, 3, 5, 14, 7, 9);
  EXPECT_EQ(DateText(), "05-03-26");
  EXPECT_EQ(TimeText(), "14:07:09");
  EXPECT_EQ(LongDateText(), "Thu 05 Mar 2026");
  EXPECT_EQ(NowEpoch(), Utc(2026, 3, 5, 14, 7, 9));

  SetLocalNow(2000, 12, 31, 0, 0, 0);
  EXPECT_EQ(DateText(), "31-12-00");
  EXPECT_EQ(LongDateText(), "Sun 31 Dec 2000");
}

TEST_F(DatesTest, LocalTimeComesFromHostZone) {
  env_.std_offset = -3 * 3600;  // three hours east
  // 22:30 UTC plus three hours is 01:30 the next day, so day, month and year all have to roll over
  // in the local reading.
  env_.now = Utc(2026, 12, 31, 22, 30, 0);
  EXPECT_EQ(DateText(), "01-01-27");
  EXPECT_EQ(TimeText(), "01:30:00");
  // NowEpoch counts the local reading as if it were UTC, so it is three hours ahead of env_.now.
  EXPECT_EQ(NowEpoch(), Utc(2027, 1, 1, 1, 30, 0));
}

// Shifts of more than a day count by their remainder: -27 acts as -3 and 50 as 2. Cases that pass
// midnight in either direction change the hour alone.
TEST_F(DatesTest, ShiftedTimeTextWrapsTheHour) {
  struct Case {
    int hour, minute, shift;
    const char* want;
  } cases[] = {{21, 15, 3, "00:15:00"},  {21, 15, 0, "21:15:00"}, {1, 30, -3, "22:30:00"},
               {0, 0, -1, "23:00:00"},   {23, 59, 1, "00:59:00"}, {10, 5, 24, "10:05:00"},
               {10, 5, -27, "07:05:00"}, {10, 5, 50, "12:05:00"}};
  for (const Case& c : cases) {
    SetLocalNow(2026, 3, 5, c.hour, c.minute, 0);
    EXPECT_EQ(ShiftedTimeText(c.shift), c.want) << c.hour << " " << c.shift;
    EXPECT_EQ(DateText(), "05-03-26");  // the date is never changed
  }
}

// Fields are compared one by one, so a field added to TimeZoneRule goes unchecked until it is
// listed here too.
void ExpectRule(const TimeZoneRule& got, const TimeZoneRule& want) {
  EXPECT_EQ(got.std_name, want.std_name);
  EXPECT_EQ(got.off_hours, want.off_hours);
  EXPECT_EQ(got.off_minutes, want.off_minutes);
  EXPECT_EQ(got.off_seconds, want.off_seconds);
  EXPECT_EQ(got.dst_name, want.dst_name);
  EXPECT_EQ(got.start_month, want.start_month);
  EXPECT_EQ(got.start_week, want.start_week);
  EXPECT_EQ(got.start_day, want.start_day);
  EXPECT_EQ(got.start_time, want.start_time);
  EXPECT_EQ(got.end_month, want.end_month);
  EXPECT_EQ(got.end_week, want.end_week);
  EXPECT_EQ(got.end_day, want.end_day);
  EXPECT_EQ(got.end_time, want.end_time);
  EXPECT_EQ(got.shift, want.shift);
  EXPECT_EQ(got.from_config, want.from_config);
}

// Builds the rule expected from a text without a daylight part. A new TimeZoneRule starts with the
// EST and EDT values, so each daylight field has to be cleared by hand.
TimeZoneRule NoDaylight(const char* name, int h, int m, int s) {
  TimeZoneRule r;
  r.std_name = name;
  r.off_hours = static_cast<int16_t>(h);
  r.off_minutes = static_cast<int16_t>(m);
  r.off_seconds = static_cast<int16_t>(s);
  r.dst_name = "";
  r.start_month = r.start_week = r.start_day = 0;
  r.start_time = 0;
  r.end_month = r.end_week = r.end_day = 0;
  r.end_time = 0;
  r.shift = 0;
  r.from_config = true;
  return r;
}

TEST_F(DatesTest, ParseTimeZoneAccepts) {
  TimeZoneRule est5edt;  // the default daylight fields stay
  est5edt.from_config = true;
  // start_day and end_day are left at the 0 from NoDaylight, which with a week of -1 means the
  // last Sunday.
  TimeZoneRule msk = NoDaylight("MSK", -3, 0, 0);
  msk.dst_name = "MSD";
  msk.start_month = 3;
  msk.start_week = -1;
  msk.start_time = 7200;
  msk.end_month = 10;
  msk.end_week = -1;
  msk.end_time = 10800;
  msk.shift = 3600;
  struct Case {
    const char* text;
    TimeZoneRule want;
  } cases[] = {
      {"UTC", NoDaylight("UTC", 0, 0, 0)},
      {"gmt", NoDaylight("GMT", 0, 0, 0)},
      {"MSK-3", NoDaylight("MSK", -3, 0, 0)},
      {"GMT-10", NoDaylight("GMT", -10, 0, 0)},
      {"CET+1", NoDaylight("CET", 1, 0, 0)},
      {"IST-5:30", NoDaylight("IST", -5, -30, 0)},
      {"XYZ1:02:03", NoDaylight("XYZ", 1, 2, 3)},
      {"EST5EDT", est5edt},
      {"MSK-3MSD,3,-1,0,7200,10,-1,0,10800,3600", msk},
      {"msk-3msd;3;-1;0;7200;10;-1;0;10800;3600", msk},
      {"MSK-3MSD, 3, -1, 0, 7200 ,10,-1,0,10800,3600", msk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsing writes over the current rule and keeps what the text leaves out. Without this reset
    // EST5EDT would take its window from the case before it.
    ResetTimeZone();
    EXPECT_TRUE(ParseTimeZone(c.text));
    ExpectRule(CurrentTimeZone(), c.want);
  }
}

// The second text names a daylight zone but lists no numbers, so only the names and the offset
// change; the window and the shift still come from the first text.
TEST_F(DatesTest, DaylightNameAloneKeepsThePreviousRule) {
  ASSERT_TRUE(ParseTimeZone("MSK-3MSD,3,-1,0,7200,10,-1,0,10800,3600"));
  ASSERT_TRUE(ParseTimeZone("EET-2ESD"));
  const TimeZoneRule& r = CurrentTimeZone();
  EXPECT_EQ(r.std_name, "EET");
  EXPECT_EQ(r.off_hours, -2);
  EXPECT_EQ(r.dst_name, "ESD");
  EXPECT_EQ(r.start_month, 3);
  EXPECT_EQ(r.start_week, -1);
  EXPECT_EQ(r.end_time, 10800);
  EXPECT_EQ(r.shift, 3600);
}

TEST_F(DatesTest, ParseTimeZoneRefusesAndKeepsTheRule) {
  const char* refused[] = {
      "",
      "MSK-3MSD,3,-1,0,7200,10,-1,0,10800",         // 8 numbers
      "MSK-3MSD,3,-1,0,7200,10,-1,0,10800,3600,1",  // 10 numbers
      "MSK-3MSD,13,-1,0,7200,10,-1,0,10800,3600",   // start month 13
      "MSK-3MSD,3,-1,0,7200,0,-1,0,10800,3600",     // end month 0
      "MSK-3MSD,3,5,0,7200,10,-1,0,10800,3600",     // week 5
      "MSK-3MSD,3,-1,0,7200,10,-5,0,10800,3600",    // week -5
      "MSK-3MSD,3,1,7,7200,10,-1,0,10800,3600",     // weekday 7
      "MSK-3MSD,3,0,0,7200,10,-1,0,10800,3600",     // day of month 0
      "MSK-3MSD,3,-1,0,7200,10,0,32,10800,3600",    // day of month 32
      "MSK-3MSD,3,-1,0,-1,10,-1,0,10800,3600",      // negative start time
      "MSK-3MSD,3,-1,0,7200,10,-1,0,-5,3600",       // negative end time
      "MSK-3MSD,3,-1,0,7200,10,-1,0,10800,-3600",   // negative shift
      "MSK-3MSD,3,-1,X,7200,10,-1,0,10800,3600",    // not a number
      "EET-2EEST",                                  // names have 3 letters
      "ESTEDT",                                     // no offset digits
      "EST+EDT",                                    // sign without digits
      "EST5:EDT",                                   // ':' without minutes
      "EUROPE/BERLIN",                              // a zoneinfo name
  };
  // A rule unlike the default is set first, so that a refused text that reset the rule would be
  // noticed as well as one that wrote part of itself.
  ASSERT_TRUE(ParseTimeZone("IST-5:30"));
  // This must be a copy. CurrentTimeZone returns a reference to the shared rule, and a reference
  // kept here would compare the rule with itself.
  const TimeZoneRule before = CurrentTimeZone();
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseTimeZone(text));
    ExpectRule(CurrentTimeZone(), before);
  }
  // A refused value does not mark the default rule as configured.
  ResetTimeZone();
  EXPECT_FALSE(ParseTimeZone("MSK-3MSD,13,-1,0,7200,10,-1,0,10800,3600"));
  EXPECT_FALSE(CurrentTimeZone().from_config);
}

// A local date and time, and the offset in seconds expected there, positive to the west.
struct OffsetCase {
  int y, mo, d, h, mi, s;
  int32_t offset;
};

void ExpectOffsets(const char* tz, const std::vector<OffsetCase>& cases) {
  // Starting from the default rule gives texts with only a daylight name, such as EST5EDT, a known
  // window.
  ResetTimeZone();
  ASSERT_TRUE(ParseTimeZone(tz)) << tz;
  for (const OffsetCase& c : cases) {
    // UtcOffsetAt takes local seconds counted as if they were UTC, so Utc yields the right number
    // without any zone being applied.
    int32_t t = static_cast<int32_t>(Utc(c.y, c.mo, c.d, c.h, c.mi, c.s));
    EXPECT_EQ(UtcOffsetAt(t), c.offset) << tz << " at " << c.y << "-" << c.mo << "-" << c.d << " "
                                        << c.h << ":" << c.mi << ":" << c.s;
  }
}

TEST_F(DatesTest, OffsetsWithoutDaylight) {
  // One date in winter and one in summer, so a daylight window left over from the default rule
  // would show up as a wrong July offset.
  const std::vector<OffsetCase> dates = {{2026, 1, 15, 12, 0, 0, 0}, {2026, 7, 15, 12, 0, 0, 0}};
  struct Case {
    const char* tz;
    int32_t offset;
  } cases[] = {{"UTC", 0},
               {"MSK-3", -10800},
               {"GMT-10", -36000},
               {"IST-5:30", -19800},
               {"XYZ+1:02:03", 3723}};
  for (const Case& c : cases) {
    std::vector<OffsetCase> want = dates;
    // The offsets in the shared date list are only placeholders and are replaced for each zone.
    // The last one is 3600 + 120 + 3 = 3723 seconds.
    for (OffsetCase& w : want) w.offset = c.offset;
    ExpectOffsets(c.tz, want);
  }
}

// The default window opens at 3600 seconds, 01:00, and closes at 7200 seconds, 02:00, of the days
// named below. Inside it the offset is 18000 - 3600 = 14400; the opening second belongs to the
// window and the closing second does not.
TEST_F(DatesTest, DefaultDaylightWindowWithEst5Edt) {
  // 2026: first Sunday of April is the 5th, last Sunday of October the 25th.
  ExpectOffsets("EST5EDT", {{2026, 1, 10, 12, 0, 0, 18000},
                            {2026, 4, 5, 0, 59, 59, 18000},
                            {2026, 4, 5, 1, 0, 0, 14400},
                            {2026, 7, 4, 12, 0, 0, 14400},
                            {2026, 10, 25, 1, 59, 59, 14400},
                            {2026, 10, 25, 2, 0, 0, 18000},
                            {2026, 12, 31, 23, 59, 59, 18000}});
}

// Negative weeks count back from the end of the month. The times 7200 and 10800 are 02:00 and
// 03:00 on the local clock of the rule's day.
TEST_F(DatesTest, LastWeekdayRules) {
  // 2026: last Sunday of March is the 29th, of October the 25th.
  ExpectOffsets("MSK-3MSD,3,-1,0,7200,10,-1,0,10800,3600", {{2026, 3, 29, 1, 59, 59, -10800},
                                                            {2026, 3, 29, 2, 0, 0, -14400},
                                                            {2026, 10, 25, 2, 59, 59, -14400},
                                                            {2026, 10, 25, 3, 0, 0, -10800}});
  // A month that ends on the weekday itself: 31 May 2026 is a Sunday.
  ExpectOffsets("AAA0BBB,5,-1,0,0,6,1,0,0,3600",
                {{2026, 5, 30, 23, 59, 59, 0}, {2026, 5, 31, 0, 0, 0, -3600}});
  // Second Monday from the end of May 2026 is the 18th; second Saturday of
  // August the 8th (1 August is a Saturday).
  ExpectOffsets("AAA0BBB,5,-2,1,0,8,2,6,0,3600", {{2026, 5, 17, 23, 59, 59, 0},
                                                  {2026, 5, 18, 0, 0, 0, -3600},
                                                  {2026, 8, 7, 23, 59, 59, -3600},
                                                  {2026, 8, 8, 0, 0, 0, 0}});
}

// When the month begins on the wanted weekday, the distance from the 1st must be 0 and not 7, or
// the change would come a week late.
TEST_F(DatesTest, FirstWeekdayRules) {
  // 1 March and 1 November 2026 are Sundays; the fourth Wednesday of
  // July 2026 is the 22nd.
  ExpectOffsets("AAA0BBB,3,1,0,0,11,1,0,0,3600", {{2026, 2, 28, 23, 59, 59, 0},
                                                  {2026, 3, 1, 0, 0, 0, -3600},
                                                  {2026, 10, 31, 23, 59, 59, -3600},
                                                  {2026, 11, 1, 0, 0, 0, 0}});
  // 1 July 2026 is itself a Wednesday, so the fourth one is 1 + 3 * 7 = 22. The half-hour shift of
  // 1800 shows that the amount is taken from the rule.
  ExpectOffsets("AAA0BBB,7,4,3,0,12,1,0,0,1800",
                {{2026, 7, 21, 23, 59, 59, 0}, {2026, 7, 22, 0, 0, 0, -1800}});
}

TEST_F(DatesTest, DayOfMonthRulesAndLeapYears) {
  // Week 0 makes the third number a day of the month, here 15 March and 20 September. Within the
  // window the offset falls from 3600 to 1800.
  ExpectOffsets("AAA1BBB,3,0,15,0,9,0,20,0,1800", {{2026, 3, 14, 23, 59, 59, 3600},
                                                   {2026, 3, 15, 0, 0, 0, 1800},
                                                   {2026, 9, 19, 23, 59, 59, 1800},
                                                   {2026, 9, 20, 0, 0, 0, 3600}});
  // From 1 March: 29 February of a leap year is still outside.
  ExpectOffsets("AAA0BBB,3,0,1,0,12,0,1,0,3600", {{2024, 2, 29, 23, 59, 59, 0},
                                                  {2024, 3, 1, 0, 0, 0, -3600},
                                                  {2023, 2, 28, 23, 59, 59, 0},
                                                  {2023, 3, 1, 0, 0, 0, -3600}});
  // Start time past midnight counts from the start of the rule's day.
  ExpectOffsets("AAA0BBB,3,0,1,90000,12,0,1,0,3600",
                {{2026, 3, 2, 0, 59, 59, 0}, {2026, 3, 2, 1, 0, 0, -3600}});
}

// Start and end are both placed in the calendar year of the moment asked about. With October as
// the start and April as the end, no moment is past the one and before the other, so the standard
// offset holds all year.
TEST_F(DatesTest, EndBeforeStartNeverApplies) {
  // A southern-hemisphere style rule: daylight from October to April.
  ExpectOffsets("AES-10AED,10,1,0,7200,4,1,0,10800,3600", {{2026, 1, 15, 12, 0, 0, -36000},
                                                           {2026, 4, 1, 12, 0, 0, -36000},
                                                           {2026, 7, 15, 12, 0, 0, -36000},
                                                           {2026, 12, 24, 12, 0, 0, -36000}});
}

TEST_F(DatesTest, WithoutRuleTheHostOffsetApplies) {
  // Host zone: one hour east, two hours during a summer window.
  env_.std_offset = -3600;
  // These limits are real moments: at 01:00 UTC the local clock reads 02:00 and jumps to 03:00 in
  // March, and reads 03:00 and falls back to 02:00 in October.
  env_.dst_from = Utc(2026, 3, 29, 1, 0, 0);
  env_.dst_to = Utc(2026, 10, 25, 1, 0, 0);
  env_.dst_shift = 3600;
  ASSERT_FALSE(CurrentTimeZone().from_config);
  EXPECT_EQ(UtcOffsetAt(static_cast<int32_t>(Utc(2026, 1, 15, 12, 0, 0))), -3600);
  EXPECT_EQ(UtcOffsetAt(static_cast<int32_t>(Utc(2026, 7, 15, 12, 0, 0))), -7200);
  // 01:59:59 is the last local second before the jump and 03:00:00 the first after it, so these
  // two readings are neighbouring moments.
  EXPECT_EQ(UtcOffsetAt(static_cast<int32_t>(Utc(2026, 3, 29, 1, 59, 59))), -3600);
  EXPECT_EQ(UtcOffsetAt(static_cast<int32_t>(Utc(2026, 3, 29, 3, 0, 0))), -7200);

  env_.now = Utc(2026, 7, 15, 10, 0, 0);  // 12:00 local
  EXPECT_EQ(NowEpoch(), Utc(2026, 7, 15, 12, 0, 0));
  EXPECT_EQ(UtcOffsetNow(), -7200);
  EXPECT_EQ(UtcOffsetHours(), -2);
  // Adding the offset to the local reading has to lead back to the real time the host clock was
  // set to.
  EXPECT_EQ(UtcNow(), env_.now);

  // A configured rule wins over the host.
  ASSERT_TRUE(ParseTimeZone("UTC"));
  EXPECT_EQ(UtcOffsetNow(), 0);
  EXPECT_EQ(UtcNow(), NowEpoch());
}

TEST_F(DatesTest, RealAndLocalEpochs) {
  env_.std_offset = -3600;
  env_.dst_from = Utc(2026, 3, 29, 1, 0, 0);
  env_.dst_to = Utc(2026, 10, 25, 1, 0, 0);
  env_.dst_shift = 3600;
  // The list takes both sides of the spring change. In autumn it uses 02:00 UTC, local 03:00,
  // because local times from 02:00 up to 03:00 occur twice that night and could not name a single
  // moment. The last entry passes into a new year in local time.
  const int64_t reals[] = {Utc(2026, 1, 15, 12, 0, 0),  Utc(2026, 7, 15, 23, 30, 0),
                           Utc(2026, 3, 29, 0, 59, 59), Utc(2026, 3, 29, 1, 0, 0),
                           Utc(2026, 10, 25, 2, 0, 0),  Utc(1999, 12, 31, 23, 0, 0)};
  for (const int64_t r : reals) {
    SCOPED_TRACE(r);
    int32_t local = LocalEpochFromReal(r);
    EXPECT_EQ(local, r - env_.HostUtcOffset(r));
    // The conversion back gets only the local reading and has to find the offset in force by
    // itself.
    EXPECT_EQ(RealFromLocalEpoch(local), r);
  }
  // A local time skipped by the spring change still maps near its moment.
  int64_t gap = RealFromLocalEpoch(static_cast<int32_t>(Utc(2026, 3, 29, 2, 30, 0)));
  // The two bounds are the moments the search can settle on. They read 01:30 and 03:30 locally,
  // each an hour away from the skipped 02:30, and either is accepted.
  EXPECT_GE(gap, Utc(2026, 3, 29, 0, 30, 0));
  EXPECT_LE(gap, Utc(2026, 3, 29, 1, 30, 0));
}

// The host clock supplies the local reading and the configured rule only the offset: 14:00 less
// five and a half hours is 08:30 UTC. The fake zone's own offset of 0 plays no part.
TEST_F(DatesTest, UtcNowWithConfiguredRule) {
  SetLocalNow(2026, 3, 5, 14, 0, 0);
  ASSERT_TRUE(ParseTimeZone("IST-5:30"));
  EXPECT_EQ(UtcOffsetNow(), -19800);
  EXPECT_EQ(UtcOffsetHours(), -5);  // truncated
  EXPECT_EQ(UtcNow(), Utc(2026, 3, 5, 8, 30, 0));
}

}  // namespace
}  // namespace corvel
