// For tests: a clock standing still, with local time equal to UTC.
#ifndef CORVEL_CORE_TEST_CLOCK_H_
#define CORVEL_CORE_TEST_CLOCK_H_

#include <cstdint>

#include "core/dates.h"
#include "platform/host.h"

namespace corvel {

// A clock standing still at local epoch seconds `now`.
class FixedClockEnv : public Env {
 public:
  int64_t Now() override { return now; }
  LocalClock ToLocal(int64_t t) override {
    const DateTimeRec r = EpochToDate(static_cast<int32_t>(t));
    LocalClock c;
    c.year = r.year;
    c.month = r.month;
    c.day = r.day;
    c.hour = r.hour;
    c.minute = r.minute;
    c.second = r.second;
    return c;
  }
  int64_t now = 0;
};

}  // namespace corvel

#endif  // CORVEL_CORE_TEST_CLOCK_H_
