// Unexpected faults: signals and out of memory become run-time error numbers.
#include <signal.h>
#include <unistd.h>

#include <new>

#include "platform/host.h"

namespace corvel {

namespace {

FaultCallback g_callback = nullptr;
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
  if (g_callback != nullptr) g_callback(number, reinterpret_cast<uintptr_t>(info->si_addr));
  ::_exit(number);
}

// Interrupted or told to stop: give back the busy flags and the run lock
// (other programs wait for them), then end by the signal as before.
void OnStopSignal(int sig) {
  RemoveHeldBusyFlags();
  ReleaseHeldRunLocks();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnOutOfMemory() {
  std::set_new_handler(nullptr);  // a second failure inside the report ends in bad_alloc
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
  sigemptyset(&stop.sa_mask);
  const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : stop_signals) sigaddset(&stop.sa_mask, sig);
  for (int sig : stop_signals) ::sigaction(sig, &stop, nullptr);
  std::set_new_handler(OnOutOfMemory);
}

}  // namespace corvel
