// Starting external programs without a shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/host.h"

extern char** environ;

namespace corvel {

std::vector<std::string> SplitCommandWords(const std::string& cmd) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has started (possibly an empty quoted one)
  bool quoted = false;
  for (char c : cmd) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

namespace {

// The program RunProgram waits for, for the stop handlers (0: none).
volatile sig_atomic_t g_child_pid = 0;

// Waits for the child pid; it stays in g_child_pid until it has ended, and
// is reaped only once it is out of there, so that a stop handler never
// signals a process id that another process may have taken meanwhile.
int WaitForChild(pid_t pid, int* exit_code) {
  g_child_pid = pid;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  g_child_pid = 0;
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return errno;
  if (WIFEXITED(status)) {
    *exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    *exit_code = 128 + WTERMSIG(status);
  }
  return 0;
}

// The command runner's stop signals: on to its program, else its own end.
void OnForwardedSignal(int sig) {
  const pid_t pid = static_cast<pid_t>(g_child_pid);
  if (pid > 0) {
    ::kill(pid, sig);
    return;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

bool IsExecutableFile(const std::string& path) {
  DirEntry e;
  return CurrentEnv()->Stat(path, &e) && e.is_regular && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return std::string();
  Env* env = CurrentEnv();
  if (name.find('/') != std::string::npos) {
    const std::string resolved = env->ResolveCase(name);
    return IsExecutableFile(resolved) ? resolved : std::string();
  }
  std::string path = env->GetEnvVar("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> dirs;
  size_t pos = 0;
  for (;;) {
    size_t colon = path.find(':', pos);
    std::string dir = path.substr(pos, colon == std::string::npos ? colon : colon - pos);
    // An empty entry would mean the current directory, which may be an
    // inbound full of files sent by strangers: never searched.
    if (!dir.empty()) dirs.push_back(dir.back() == '/' ? dir : dir + "/");
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  // The exact name anywhere along PATH wins over a match in another case.
  for (const std::string& dir : dirs) {
    if (IsExecutableFile(dir + name)) return dir + name;
  }
  for (const std::string& dir : dirs) {
    const std::string resolved = env->ResolveCase(dir + name);
    if (IsExecutableFile(resolved)) return resolved;
  }
  return std::string();
}

namespace {

// Starts argv[0] (looked up with FindProgram) with the file actions given,
// in work_dir when one is given; *pid is the child. Returns the errno of a
// failed start.
int Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions,
          const std::string& work_dir, int64_t max_file_size, pid_t* pid) {
  if (argv.empty()) return ENOENT;
  std::string program = FindProgram(argv[0]);
  if (program.empty()) return ENOENT;
  // The child changes its directory before the exec: a relative program
  // path must not be looked up there.
  if (program[0] != '/') program = CurrentDir() + "/" + program;

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string dir;
  if (!work_dir.empty()) {
    dir = CurrentEnv()->ResolveCase(work_dir);
    posix_spawn_file_actions_addchdir_np(actions, dir.c_str());
  }
  std::fflush(nullptr);  // our buffered output comes before the program's
  // The child inherits the file size limit: lowered for the spawn only.
  struct rlimit old_limit;
  bool limited = false;
  if (max_file_size > 0 && ::getrlimit(RLIMIT_FSIZE, &old_limit) == 0) {
    rlim_t want = static_cast<rlim_t>(max_file_size);
    if (old_limit.rlim_max != RLIM_INFINITY && want > old_limit.rlim_max) {
      want = old_limit.rlim_max;
    }
    if (old_limit.rlim_cur == RLIM_INFINITY || want < old_limit.rlim_cur) {
      struct rlimit lowered = old_limit;
      lowered.rlim_cur = want;
      limited = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
  }
  // A failed exec is reported here, and the child is reaped by the library.
  const int err = ::posix_spawn(pid, program.c_str(), actions, nullptr, args.data(), environ);
  if (limited) ::setrlimit(RLIMIT_FSIZE, &old_limit);
  return err;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, bool quiet, int* exit_code,
               const std::string& work_dir, int64_t max_file_size) {
  *exit_code = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = 0;
  const int err = Spawn(argv, &actions, work_dir, max_file_size, &pid);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return err;
  return WaitForChild(pid, exit_code);
}

int RunProgramOutput(const std::vector<std::string>& argv, std::string* output, int* exit_code,
                     const std::string& work_dir) {
  output->clear();
  *exit_code = 0;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = Spawn(argv, &actions, work_dir, 0, &pid);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err != 0) {
    ::close(fds[0]);
    return err;
  }
  g_child_pid = pid;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t room = kMaxProgramOutput - std::min(kMaxProgramOutput, output->size());
    output->append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fds[0]);
  return WaitForChild(pid, exit_code);
}

void ForwardStopSignalsToChild() {
  struct sigaction sa {};
  sa.sa_handler = OnForwardedSignal;
  sa.sa_flags = SA_RESTART;  // the wait for the program goes on
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void EndRunningChild() {
  const int saved = errno;
  const pid_t pid = static_cast<pid_t>(g_child_pid);
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    struct timespec pause {};
    pause.tv_nsec = 50 * 1000 * 1000;
    bool ended = false;
    for (int i = 0; i < kChildStopSeconds * 20 && !ended; ++i) {
      int status = 0;
      const pid_t rc = ::waitpid(pid, &status, WNOHANG);
      ended = rc == pid || (rc < 0 && errno != EINTR);
      if (!ended) ::nanosleep(&pause, nullptr);
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    g_child_pid = 0;
  }
  errno = saved;
}

}  // namespace corvel
