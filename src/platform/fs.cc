// Path-level operations: resolve the name's case, then ask the current Env.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host.h"

namespace corvel {

// Dispatches at call time, so an Env installed by a test takes effect on the next call.
std::string ResolveCase(const std::string& path) { return CurrentEnv()->ResolveCase(path); }

bool ResolveCaseExists(const std::string& path, std::string* resolved) {
  return CurrentEnv()->ResolveCaseExists(path, resolved);
}

// Each operation tries the path as written first; only when that names
// nothing is the name looked up without regard to case.
namespace {

// The other spelling of a path that does not exist as written; "" when there
// is none.
std::string OtherSpelling(Env* env, const std::string& path) {
  // ResolveAbsent hands the path back unchanged when no component matches in another case, and ""
  // then spares the callers a second identical attempt. A non-empty result may still name nothing:
  // for "ALPHA/new.txt" with only "Alpha" on disk it is "Alpha/new.txt". Callers therefore have to
  // let the second attempt fail too.
  const std::string resolved = env->ResolveAbsent(path);
  return resolved == path ? std::string() : resolved;
}

}  // namespace

bool StatPath(const std::string& path, DirEntry* out) {
  Env* env = CurrentEnv();
  if (path.empty()) return false;
  if (env->Stat(path, out)) return true;
  const std::string other = OtherSpelling(env, path);
  return !other.empty() && env->Stat(other, out);
}

bool LStatPath(const std::string& path, DirEntry* out) {
  Env* env = CurrentEnv();
  if (path.empty()) return false;
  if (env->LStat(path, out)) return true;
  const std::string other = OtherSpelling(env, path);
  return !other.empty() && env->LStat(other, out);
}

bool PathExists(const std::string& path) {
  // Stat follows links, so a symbolic link whose target is missing counts as absent here;
  // LStatPath still reports it.
  DirEntry e;
  return StatPath(path, &e);
}

bool IsDirectory(const std::string& path) {
  DirEntry e;
  return StatPath(path, &e) && e.is_dir;
}

bool IsRegularFile(const std::string& path) {
  DirEntry e;
  return StatPath(path, &e) && e.is_regular;
}

int ListDir(const std::string& dir, std::vector<DirEntry>* out) {
  Env* env = CurrentEnv();
  // A directory that is not found comes back from ResolveCase with its missing part as given, so
  // the error is left to the listing itself.
  return env->ListDir(env->ResolveCase(dir), out);
}

int ListDirKinds(const std::string& dir, std::vector<DirEntry>* out) {
  Env* env = CurrentEnv();
  return env->ListDirKinds(env->ResolveCase(dir), out);
}

int RemoveFile(const std::string& path) {
  Env* env = CurrentEnv();
  const int rc = env->RemoveFile(path);
  // Only ENOENT leads to the look-up. Another error, such as EACCES, means the path as written was
  // reached, and trying a different name then could remove the wrong file.
  if (rc != ENOENT) return rc;
  const std::string other = OtherSpelling(env, path);
  return other.empty() ? rc : env->RemoveFile(other);
}

int RenamePath(const std::string& from, const std::string& to) {
  Env* env = CurrentEnv();
  // A target that exists in another case is replaced under its own name.
  const std::string target = env->ResolveCase(to);
  // With Out/Other and Out/ReadMe on disk, renaming out/OTHER to out/README first tries out/OTHER
  // onto Out/ReadMe, gets ENOENT, then renames Out/Other onto Out/ReadMe.
  const int rc = env->Rename(from, target);
  if (rc != ENOENT) return rc;
  const std::string other = OtherSpelling(env, from);
  return other.empty() ? rc : env->Rename(other, target);
}

int LinkPath(const std::string& from, const std::string& to) {
  return CurrentEnv()->Link(from, to);
}

int MakeDir(const std::string& path) {
  Env* env = CurrentEnv();
  DirEntry e;
  // LStat makes a dangling symbolic link count as taken as well, as mkdir itself would.
  if (!path.empty() && env->LStat(path, &e)) return EEXIST;  // the usual case: nothing to do
  return env->MakeDir(env->ResolveAbsent(path));
}

int MakeDirs(const std::string& path) {
  Env* env = CurrentEnv();
  DirEntry e;
  // Stat, unlike the LStat in MakeDir, accepts a symbolic link to a directory as a directory.
  if (!path.empty() && env->Stat(path, &e) && e.is_dir) return 0;  // the usual case
  const std::string resolved = env->ResolveCase(path);
  if (resolved.empty()) return ENOENT;
  if (env->Stat(resolved, &e) && e.is_dir) return 0;
  // Create each missing level from the top down.
  size_t pos = resolved[0] == '/' ? 1 : 0;
  for (;;) {
    size_t slash = resolved.find('/', pos);
    // For "/a//b/" the prefixes are "/a", "/a/" and "/a//b". The doubled slash only repeats a
    // level that exists by then, and the trailing one ends the loop through last. Without a
    // further slash, substr up to npos takes the whole path.
    const std::string prefix = resolved.substr(0, slash);
    const bool last = slash == std::string::npos || slash + 1 >= resolved.size();
    if (!prefix.empty()) {
      if (env->Stat(prefix, &e)) {
        if (!e.is_dir) return ENOTDIR;
      } else {
        int err = env->MakeDir(prefix);
        // Another process may create the directory between the Stat and the MakeDir. EEXIST is
        // then a success, but only if what appeared is a directory.
        if (err == EEXIST && env->Stat(prefix, &e) && e.is_dir) err = 0;
        if (err != 0) return err;
      }
    }
    if (last) return 0;
    pos = slash + 1;
  }
}

int RemoveDir(const std::string& path) {
  Env* env = CurrentEnv();
  const int rc = env->RemoveDir(path);
  if (rc != ENOENT) return rc;
  const std::string other = OtherSpelling(env, path);
  return other.empty() ? rc : env->RemoveDir(other);
}

int SetFileMTime(const std::string& path, int64_t mtime) {
  Env* env = CurrentEnv();
  const int rc = env->SetMTime(path, mtime);
  if (rc != ENOENT) return rc;
  const std::string other = OtherSpelling(env, path);
  return other.empty() ? rc : env->SetMTime(other, mtime);
}

int SetReadOnly(const std::string& path, bool read_only) {
  Env* env = CurrentEnv();
  return env->SetReadOnly(env->ResolveCase(path), read_only);
}

bool SameFileSystem(const std::string& a, const std::string& b) {
  Env* env = CurrentEnv();
  return env->SameFileSystem(env->ResolveCase(a), env->ResolveCase(b));
}

int64_t FreeSpace(const std::string& path) {
  Env* env = CurrentEnv();
  return env->FreeSpace(env->ResolveCase(path));
}

int StatAccess(const std::string& path, bool write, DirEntry* out) {
  Env* env = CurrentEnv();
  if (path.empty()) return ENOENT;
  // Access needs to know whether it judges a directory or a file, so the Stat comes first and its
  // is_dir is passed on.
  if (env->Stat(path, out)) return env->Access(path, write, out->is_dir);
  const std::string other = OtherSpelling(env, path);
  if (other.empty() || !env->Stat(other, out)) return ENOENT;
  return env->Access(other, write, out->is_dir);
}

int AccessAsFound(const std::string& path, bool write, bool is_dir) {
  return CurrentEnv()->Access(path, write, is_dir);
}

int CheckAccess(const std::string& path, bool write) {
  DirEntry e;
  return StatAccess(path, write, &e);
}

std::string CurrentDir() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::string();
  std::string dir = buf;
  // The size check keeps the root directory as "/" instead of emptying it.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// strerror may reuse its buffer on a later call; the returned string is a copy.
std::string ErrorText(int err) { return std::strerror(err); }

std::string AbsolutePathOf(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string cwd = CurrentDir();
  if (path.empty()) return cwd;
  // The root already ends in a slash, so "x" there becomes "/x", not "//x".
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

std::string ProgramDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminating zero, so the length has to come from n.
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string GetEnvVar(const std::string& name) { return CurrentEnv()->GetEnvVar(name); }

int64_t NowSeconds() { return CurrentEnv()->Now(); }

LocalClock NowLocal() {
  Env* env = CurrentEnv();
  // Both steps use one Env, so a double with a fixed clock also fixes the local time.
  return env->ToLocal(env->Now());
}

LocalClock ToLocal(int64_t t) { return CurrentEnv()->ToLocal(t); }

int32_t HostUtcOffset(int64_t t) { return CurrentEnv()->HostUtcOffset(t); }

}  // namespace corvel
