// Starting external programs without a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

int RunProgram(const std::vector<std::string>& argv, bool quiet, int* exit_code,
               const std::string& work_dir, int64_t max_file_size) {
  *exit_code = 0;
  if (argv.empty()) return ENOENT;
  std::string program = FindProgram(argv[0]);
  if (program.empty()) return ENOENT;
  // The child changes its directory before the exec: a relative program
  // path must not be looked up there.
  if (program[0] != '/') program = CurrentDir() + "/" + program;

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (!work_dir.empty()) {
    const std::string dir = CurrentEnv()->ResolveCase(work_dir);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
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
  pid_t pid = 0;
  // A failed exec is reported here, and the child is reaped by the library.
  int err = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  if (limited) ::setrlimit(RLIMIT_FSIZE, &old_limit);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return err;

  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return errno;
  if (WIFEXITED(status)) {
    *exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    *exit_code = 128 + WTERMSIG(status);
  }
  return 0;
}

}  // namespace corvel
