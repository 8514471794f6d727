// Unexpected faults: signals and out of memory become run-time error numbers.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/host.h"

namespace corvel {

namespace {

FaultCallback g_callback = nullptr;
PendingOutputHook g_pending_hook = nullptr;

void WritePendingOutput() {
  if (g_pending_hook != nullptr) g_pending_hook();
}
// The handler runs here, so a stack overflow can still be reported.
alignas(16) char g_alt_stack[64 * 1024];

int FaultNumber(int sig, int code) {
  if (sig != SIGFPE) return 216;  // SIGSEGV, SIGBUS, SIGILL
  switch (code) {
    case FPE_INTDIV:
    case FPE_FLTDIV:
      return 200;
    case FPE_FLTOVF:
      return 205;
    case FPE_FLTUND:
      return 206;
    default:
      return 207;
  }
}

void OnFaultSignal(int sig, siginfo_t* info, void*) {
  const int number = FaultNumber(sig, info->si_code);
  WritePendingOutput();
  if (g_callback != nullptr) g_callback(number, reinterpret_cast<uintptr_t>(info->si_addr));
  ::_exit(number);
}

// Stop requests while a StopDeferral lives (plain values: set in a handler).
volatile sig_atomic_t g_defer_depth = 0;
volatile sig_atomic_t g_stop_signal = 0;
volatile sig_atomic_t g_stop_since = 0;  // monotonic seconds of the last request

ForcedStopHook g_forced_stop_hook = nullptr;

// Interrupted or told to stop. Within a deferral the first request is only
// noted; otherwise (or a second request soon after) end the program we wait
// for, give back the busy flags and the run lock (other programs wait for
// them) and end with the hook's code, or by the signal.
void OnStopSignal(int sig) {
  bool second = false;
  if (g_defer_depth > 0) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long secs = static_cast<long>(now.tv_sec);
    if (g_stop_signal == 0 || secs - g_stop_since > kStopForceSeconds) {
      if (g_stop_signal == 0) g_stop_signal = sig;
      g_stop_since = static_cast<sig_atomic_t>(secs);
      return;
    }
    second = true;
  }
  EndRunningChild();
  WritePendingOutput();
  const char* name = sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM";
  const int code = g_forced_stop_hook != nullptr ? g_forced_stop_hook(name, second) : -1;
  RemoveHeldBusyFlags();
  ReleaseHeldRunLocks();
  if (code >= 0) ::_exit(code);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnOutOfMemory() {
  std::set_new_handler(nullptr);  // a second failure inside the report ends in bad_alloc
  WritePendingOutput();
  if (g_callback != nullptr) g_callback(203, 0);
  ::_exit(203);
}

}  // namespace

void InstallFaultHandler(FaultCallback cb) {
  g_callback = cb;
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&ss, nullptr);

  const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
  struct sigaction sa {};
  sa.sa_sigaction = OnFaultSignal;
  // One report only: a fault inside the handler gets the default action.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : signals) sigaddset(&sa.sa_mask, sig);
  for (int sig : signals) ::sigaction(sig, &sa, nullptr);

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  stop.sa_flags = SA_RESTART;  // a noted request lets interrupted calls go on
  sigemptyset(&stop.sa_mask);
  const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : stop_signals) sigaddset(&stop.sa_mask, sig);
  for (int sig : stop_signals) ::sigaction(sig, &stop, nullptr);
  std::set_new_handler(OnOutOfMemory);
}

void SetPendingOutputHook(PendingOutputHook hook) { g_pending_hook = hook; }

void SetForcedStopHook(ForcedStopHook hook) { g_forced_stop_hook = hook; }

StopDeferral::StopDeferral() { g_defer_depth = g_defer_depth + 1; }

StopDeferral::~StopDeferral() { g_defer_depth = g_defer_depth - 1; }

int StopRequested() { return g_stop_signal; }

std::string StopSignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(sig);
  }
}

void ClearStopRequestForTesting() {
  g_stop_signal = 0;
  g_stop_since = 0;
}

}  // namespace corvel
