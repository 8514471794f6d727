/*
 * Checks that faults end the process with the expected run-time error number. Each EXPECT_EXIT
 * body runs in a child process, which installs the handler and then provokes the fault, so the
 * handlers never affect the test runner. The parent judges the exit code and the text that the
 * callback wrote to stderr.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "platform/host.h"

namespace corvel {
namespace {

// Reports on stderr (for the death test to match) and returns, so the
// handler's own exit is what the test sees.
void Report(int number, uintptr_t address) {
  char line[64];
  int n = std::snprintf(line, sizeof line, "fault %d at %#lx\n", number,
                        static_cast<unsigned long>(address));
  (void)!::write(2, line, static_cast<size_t>(n));
}

// The volatile address keeps the compiler from seeing the bad pointer, and the sanitizer is off so
// that the real signal arrives. Address 16 shows up as 0x10 in the report.
__attribute__((no_sanitize("undefined"), noinline)) void WriteToAddress16() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

volatile bool g_never = false;
volatile int g_sink = 0;

// Volatile operands force the division to happen at run time instead of being folded or dropped.
__attribute__((no_sanitize("undefined"), noinline)) int DivideBy(int divisor) {
  volatile int dividend = 7;
  volatile int by = divisor;
  g_sink = dividend / by;
  return g_sink;
}

__attribute__((noinline)) int Recurse(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (g_never) return 0;
  // Adding pad[0] after the call prevents a tail call, which would turn the recursion into a loop
  // and never use up the stack.
  return Recurse(depth + 1) + pad[0];
}

TEST(FaultHandlerDeathTest, SignalsBecomeRunTimeErrorNumbers) {
  EXPECT_EXIT(
      {
        InstallFaultHandler(Report);
        WriteToAddress16();
      },
      ::testing::ExitedWithCode(216), "fault 216 at 0x10");
  EXPECT_EXIT(
      {
        InstallFaultHandler(Report);
        DivideBy(0);
      },
      ::testing::ExitedWithCode(200), "fault 200");
  // A raised SIGFPE carries no FPE_ code, so it falls to the default 207, unlike the real division
  // above, which gives 200.
  struct Case {
    int sig, number;
  } cases[] = {{SIGSEGV, 216}, {SIGBUS, 216}, {SIGILL, 216}, {SIGFPE, 207}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          InstallFaultHandler(Report);
          ::raise(c.sig);
        },
        ::testing::ExitedWithCode(c.number), "fault " + std::to_string(c.number))
        << c.sig;
  }
}

TEST(FaultHandlerDeathTest, StackOverflowIsReportedFromTheSpareStack) {
  EXPECT_EXIT(
      {
        InstallFaultHandler(Report);
        Recurse(0);
      },
      ::testing::ExitedWithCode(216), "fault 216");
}

// Calls the installed new handler directly instead of using up memory. Were none installed, the
// body would finish without exiting and the test would fail.
TEST(FaultHandlerDeathTest, OutOfMemoryIs203) {
  EXPECT_EXIT(
      {
        InstallFaultHandler(Report);
        std::new_handler handler = std::get_new_handler();
        if (handler != nullptr) handler();
      },
      ::testing::ExitedWithCode(203), "fault 203 at 0");
}

// Exits before the handler can: SIGSEGV gives 216, so the status is 217.
void ExitItself(int number, uintptr_t) { ::_exit(number + 1); }

TEST(FaultHandlerDeathTest, ACallbackThatExitsDecides) {
  EXPECT_EXIT(
      {
        InstallFaultHandler(ExitItself);
        ::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(217), "");
}

}  // namespace
}  // namespace corvel
