/*
 * Tests the clock and environment variable functions through the replaceable Env. A fixed time is
 * read under several TZ values, so the expected local fields and offsets do not depend on the
 * machine. The installed Env and TZ are process-wide and are put back afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/host.h"

namespace corvel {
namespace {

// Replaces the clock alone; zone conversion still runs the real Env code.
class FixedClockEnv : public Env {
 public:
  int64_t Now() override { return 1772694249; }  // 2026-03-05 07:04:09 UTC
};

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = ::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~ScopedTz() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ClockTest, LocalTimeFollowsTzAndTheInstalledClock) {
  FixedClockEnv env;
  SetEnvForTesting(&env);
  EXPECT_EQ(CurrentEnv(), &env);
  {
    ScopedTz tz("UTC0");
    EXPECT_EQ(NowSeconds(), 1772694249);
    LocalClock c = NowLocal();
    EXPECT_EQ(c.year, 2026);
    EXPECT_EQ(c.month, 3);
    EXPECT_EQ(c.day, 5);
    EXPECT_EQ(c.hour, 7);
    EXPECT_EQ(c.minute, 4);
    EXPECT_EQ(c.second, 9);
    EXPECT_EQ(c.weekday, 4);  // Thursday
    EXPECT_EQ(HostUtcOffset(NowSeconds()), 0);
  }
  {
    // POSIX zone strings count hours west of Greenwich, so MSK-3 is three hours ahead: 07:04 UTC
    // becomes 10:04, and the offset is -10800.
    ScopedTz tz("MSK-3");
    LocalClock c = ToLocal(1772694249);
    EXPECT_EQ(c.hour, 10);
    EXPECT_EQ(HostUtcOffset(1772694249), -3 * 3600);
  }
  {
    // West of Greenwich the offset is positive.
    ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");
    LocalClock c = ToLocal(1772694249);
    EXPECT_EQ(c.day, 5);
    EXPECT_EQ(c.hour, 2);
    // Summer time starts on the second Sunday of March, the 8th in 2026, so the 5th still has five
    // hours.
    EXPECT_EQ(HostUtcOffset(1772694249), 5 * 3600);
    EXPECT_EQ(HostUtcOffset(1783000000), 4 * 3600);  // July: summer time
    EXPECT_EQ(ToLocal(1772600000).day, 3);           // 04:53 UTC on the 4th
  }
  // Must happen before env goes out of scope, or CurrentEnv would return a dangling pointer.
  SetEnvForTesting(nullptr);
  EXPECT_NE(CurrentEnv(), &env);
  EXPECT_GT(NowSeconds(), 1700000000);
}

TEST(EnvTest, EnvironmentVariables) {
  ::setenv("CORVEL_TEST_VAR", "some value", 1);
  EXPECT_EQ(GetEnvVar("CORVEL_TEST_VAR"), "some value");
  ::unsetenv("CORVEL_TEST_VAR");
  EXPECT_EQ(GetEnvVar("CORVEL_TEST_VAR"), "");
}

}  // namespace
}  // namespace corvel
