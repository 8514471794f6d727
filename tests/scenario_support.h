// Helpers of the scenario tests: running a program and finding the scripts
// that drive the real partner programs.
#ifndef CORVEL_TESTS_SCENARIO_SUPPORT_H_
#define CORVEL_TESTS_SCENARIO_SUPPORT_H_

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/driver.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

struct Outcome {
  int code = -1;
  std::string out;  // standard output and error together
};

// Runs program with args in dir ("" = the current directory) and waits.
inline Outcome RunIn(const std::string& dir, const std::string& program,
                     const std::vector<std::string>& args) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Outcome r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The two output streams of a run, apart.
struct SplitOutcome {
  int code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// As RunIn, with standard output and standard error kept apart.
inline SplitOutcome RunSplit(const std::string& dir, const std::string& program,
                             const std::vector<std::string>& args) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out_fds[2];
  int err_fds[2];
  if (::pipe(out_fds) != 0) return {};
  if (::pipe(err_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fds[1], 1);
    ::dup2(err_fds[1], 2);
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) ::close(fd);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out_fds[1]);
  ::close(err_fds[1]);
  SplitOutcome r;
  struct pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The main program with args (after its name) in a child process, on env
// when given (a host double of the tests), its output thrown away; the
// child's exit code.
inline int RunMainInChild(std::vector<std::string> args, Env* env = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (env != nullptr) SetEnvForTesting(env);
    args.insert(args.begin(), "corvel");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::_exit(RunMain(static_cast<int>(args.size()), argv.data()));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The partner script name from CORVEL_PARTNERS when set, else from the
// copies in tests/partners; "" when neither has it.
inline std::string FindPartnerScript(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* env = ::getenv("CORVEL_PARTNERS"); env != nullptr && *env != '\0') {
    dirs.push_back(env);
  }
  dirs.push_back(std::string(CORVEL_SOURCE_DIR) + "/tests/partners");
  for (const std::string& d : dirs) {
    const std::string script = d + "/" + name;
    if (::access(script.c_str(), X_OK) == 0) return script;
  }
  return "";
}

// Bytes that show any change in transit.
inline std::string Payload(size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// The main configuration of a test node at root with address: every path
// below root, debug logging, bundles unpacked, times in UTC.
inline std::string MainConfig(const std::string& root, const std::string& address) {
  return ReplaceAll(
      "Address " + address +
          "\nDomain fidonet 2 1 3 4 5 6\n"
          "Inbound @/in\nOutbound @/out\nTicPath @/tics\nFilesPath @/files\n"
          "DelayedPath @/delayed\nFlagsDir @/flags\nBadTicks @/bad\nDupeDir @/dupes\n"
          "DupeRecs @/duperec\nNetmailPath Opus @/netmail\n"
          "LogName @/corvel.log\nLogLevel Debug\nNodes @/nodes.cfg\nAreas @/areas.cfg\n"
          "Compress @/compress.cfg\nKillFiles @/killfile.cfg\nAnnounceData @/corvel.ann\n"
          "StatDataPath @/corvel.stt\nMsgIdSeq @/corvel.seq\nTicExtension tic\n"
          "MaxDupes 100\nKillBadTicks No\nUnpackBundles Yes\nQuietExternal Yes\nTZ UTC\n"
          "Group DEFAULT\n Directory @/base\nEndGroup\n",
      "@", root);
}

// A node definition of a link held for the mailer (+H +B), with more lines.
inline std::string NodeDefText(const std::string& address, const std::string& password,
                               const std::string& more = "") {
  return "NodeDef " + address + "\n Password: " + password + "\n Flags: +H +B\n Security: 5\n" +
         more + "EndNodeDef\n";
}

}  // namespace corvel

#endif  // CORVEL_TESTS_SCENARIO_SUPPORT_H_
