// Test helper: a fresh run's process-wide state.
#ifndef CORVEL_CONFIG_TEST_TABLES_H_
#define CORVEL_CONFIG_TEST_TABLES_H_

#include "core/dates.h"
#include "core/log.h"

namespace corvel {

// Puts the log level and the time-zone rule back to those of a run that has
// read no configuration yet. The tables themselves are built fresh by each
// test (Tables and RunContext start at the defaults).
inline void ResetRunDefaults() {
  SetLogLevel(0);
  ResetTimeZone();
}

}  // namespace corvel

#endif  // CORVEL_CONFIG_TEST_TABLES_H_
