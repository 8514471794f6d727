// The I/O floor of a toss, and the trees it is measured on.
//
//   floor gen DIR FILES KIB LINKS   a node in DIR: corvel.cfg, nodes.cfg,
//                                   areas.cfg, the directories, and FILES
//                                   received files of KIB KiB with their TICs
//                                   for one echo with LINKS downlinks
//   floor run DIR LINKS [link] [sync|each]
//                                   does only the I/O a toss of DIR cannot
//                                   avoid: reads each TIC and its file (CRC),
//                                   renames the file into the file base,
//                                   copies it (or, with "link", links it) into
//                                   the outbound store, writes one TIC per
//                                   link, appends one flow file line per link
//                                   (the flow files stay open) and deletes the
//                                   TIC. With "sync" the TICs are deleted in
//                                   batches as corvel's (1000 files or 16384
//                                   changes), each after one syncfs; with
//                                   "each" after an fdatasync of every file
//                                   written and an fsync of every directory
//   floor time CMD ARGS...          runs CMD (its standard output dropped)
//                                   and prints "wall user sys rss" (seconds,
//                                   seconds, seconds, KiB)
//
// The driver bench/floor.sh runs both on the same trees.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/crc32.h"

namespace {

// Generates a synthetic inbound tree, replays on it the bare system calls of a toss, and times a
// command, as three separate modes chosen in main. Gen and Run share only the tree on disk: Run
// reads no configuration and relies on Gen's directory names, TIC keys, CRC notation and link
// numbering. Run takes the TICs one by one, while SyncBatch collects what has changed until Flush
// syncs it and deletes the TICs. Outgoing files are created exclusively, so each run wants a
// freshly generated tree.
bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    // A write may take only part of the data, and the loop then goes on with the rest. Zero counts
    // as failure too, as retrying it might never end.
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool PutFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text.data(), text.size());
  // close stands first so that the descriptor is released even after a failed write; its own error
  // also makes the result false.
  return ::close(fd) == 0 && ok;
}

// Pads to eight digits: 10 gives 0000000a or 0000000A. File names use lower case and Crc lines
// upper case. Run compares the Crc value as text, so Gen and Run have to use the same case.
std::string Hex8(uint32_t v, bool upper) {
  char buf[16];
  std::snprintf(buf, sizeof buf, upper ? "%08X" : "%08x", v);
  return buf;
}

std::string LinkAddress(int i) { return "2:5021/" + std::to_string(1 + i); }

// ---- gen ----

int Gen(const std::string& dir, int files, size_t kib, int links) {
  // The empty entry is the tree's top. Parents stand before their children because mkdir creates
  // one level only.
  for (const char* d :
       {"", "/inbound", "/outbound", "/ticout", "/filesout", "/delayed", "/flags", "/templates",
        "/badtic", "/dupes", "/duperec", "/filebase", "/filebase/BENCH"}) {
    // An existing directory is accepted, so Gen can fill a directory that the caller has already
    // made.
    if (::mkdir((dir + d).c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "floor: cannot create %s%s\n", dir.c_str(), d);
      return 1;
    }
    // Done right after the top exists and before its subdirectories are made, since the flag only
    // affects where later directories are placed.
    if (*d == '\0') corvel::PlaceApart(dir);
  }
  // The directory names must match those in the list above, and Run has the same names built in.
  const std::string cfg =
      "Address 2:5020/1000.0\n"
      "DefaultDomain fidonet\n"
      "Domain fidonet 2\n"
      "Inbound inbound\n"
      "Outbound outbound\n"
      "TicPath ticout\n"
      "FilesPath filesout\n"
      "DelayedPath delayed\n"
      "FlagsDir flags\n"
      "TemplateDir templates\n"
      "BadTicks badtic\n"
      "DupeDir dupes\n"
      "DupeRecs duperec\n"
      "LogName corvel.log\n"
      "LogLevel Normal\n"
      "Nodes nodes.cfg\n"
      "Areas areas.cfg\n"
      "Compress compress.cfg\n"
      "AnnounceData corvel.ann\n"
      "StatDataPath corvel.stt\n"
      "MsgIdSeq corvel.seq\n"
      "TicExtension tic\n"
      "FileList files.bbs\n"
      "MaxDupes 5000\n"
      "KillBadTicks No\n"
      "UnpackBundles No\n"
      "UpdateFileList Yes\n"
      "TZ UTC\n"
      "Group DEFAULT\n Directory filebase\n Description New file echo\nEndGroup\n";
  std::string nodes =
      "NodeDef DEFAULT\n Flags: +H +B\n PackType: None\nEndNodeDef\n"
      "NodeDef 2:5020/1\n Password: UPPASS\n Flags: +N +B\n PackType: None\n"
      " Security: 10\nEndNodeDef\n";
  // Collected while the nodes are written, so that the echo's downlinks are exactly the links that
  // have a NodeDef.
  std::string downlinks;
  for (int i = 0; i < links; ++i) {
    nodes += "NodeDef " + LinkAddress(i) + "\n Password: PW" + std::to_string(i) +
             "\n Flags: +H +B\n PackType: None\nEndNodeDef\n";
    downlinks += " " + LinkAddress(i);
  }
  const std::string areas =
      "FileEcho BENCH.FILES\n Directory filebase/BENCH\n Description Benchmark\n"
      " Uplinks 2:5020/1\n Downlinks" +
      downlinks + "\n Flags +U\n ReceiveSecurity 0\n PostSecurity 10\nEndFileEcho\n";
  if (!PutFile(dir + "/corvel.cfg", cfg) || !PutFile(dir + "/nodes.cfg", nodes) ||
      !PutFile(dir + "/areas.cfg", areas) || !PutFile(dir + "/compress.cfg", "") ||
      !PutFile(dir + "/killfile.cfg", "")) {
    std::fprintf(stderr, "floor: cannot write the configuration in %s\n", dir.c_str());
    return 1;
  }
  // One buffer serves all files; each round overwrites only its head and tail.
  std::string data(kib * 1024, 'x');
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%07d.ZIP", i);
    // Repeats the name over the first 16 bytes: F0000003.ZIP has 12 characters, so the bytes after
    // it are F000. The bound on data.size() covers KIB 0, which gives empty files.
    for (size_t k = 0; k < 16 && k < data.size(); ++k) data[k] = name[k % std::strlen(name)];
    const std::string tail = Hex8(static_cast<uint32_t>(i), false);
    // The index in the last eight bytes makes the contents of any two files differ: file 10 ends
    // in 0000000a.
    if (data.size() >= 8) data.replace(data.size() - 8, 8, tail);
    const uint32_t crc = corvel::Crc32Of(data.data(), data.size());
    // The time in the Path line is fixed, so the same arguments produce the same file contents
    // again and trees can be compared.
    const std::string tic =
        "Area BENCH.FILES\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nTo "
        "2:5020/1000\r\nFile " +
        std::string(name) + "\r\nDesc Benchmark file " + std::to_string(i) + "\r\nCrc " +
        Hex8(crc, true) + "\r\nPath 2:5020/1 1700000000\r\nSeenby 2:5020/1\r\nPw UPPASS\r\n";
    // The TIC is named by the index in hexadecimal, its file in decimal: 0000000a.tic describes
    // F0000010.ZIP. Only the File line ties the two together.
    if (!PutFile(dir + "/inbound/" + name, data) ||
        !PutFile(dir + "/inbound/" + Hex8(static_cast<uint32_t>(i), false) + ".tic", tic)) {
      std::fprintf(stderr, "floor: cannot write the inbound of %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}

// ---- run ----

// The value of the TIC line starting with key ("File ", "Crc "), or "".
std::string TicValue(const std::string& tic, const char* key) {
  const size_t len = std::strlen(key);
  size_t pos = 0;
  while (pos < tic.size()) {
    size_t end = tic.find('\n', pos);
    if (end == std::string::npos) end = tic.size();
    // Matches at the start of a line only, and the first matching line wins. The key includes its
    // trailing blank and holds no line break, so a match lies within the line and the length below
    // cannot go negative.
    if (tic.compare(pos, len, key) == 0) {
      size_t stop = end;
      // Drops the carriage return of the CRLF line end; "File F0000003.ZIP" followed by CRLF
      // yields F0000003.ZIP.
      if (stop > pos && tic[stop - 1] == '\r') --stop;
      return tic.substr(pos + len, stop - pos - len);
    }
    pos = end + 1;
  }
  return "";
}

// Appends to *out without clearing it, so the caller passes an empty string. The descriptor stays
// the caller's to close, on failure as well.
bool ReadWhole(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// CRC of a whole file, read in blocks.
bool FileCrc(const std::string& path, uint32_t* crc) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Static to keep 1 MiB off the stack; calls share it, so two threads must not run this function
  // at once.
  static char buf[1 << 20];
  // The register starts with all bits set and is inverted at the end. The result has to equal
  // Crc32Of in Gen, or Run rejects the file.
  uint32_t reg = 0xFFFFFFFFu;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) ok = false;
    if (n <= 0) break;
    reg = corvel::Crc32Update(reg, buf, static_cast<size_t>(n));
  }
  ::close(fd);
  *crc = ~reg;
  return ok;
}

bool CopyInto(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // O_EXCL makes an existing target an error instead of overwriting it.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  for (;;) {
    // With null offsets both file positions advance by themselves, so each call continues where
    // the last one stopped. One call copies at most 1 GiB, and 0 means the end of the input.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
  }
  ::close(in);
  return ::close(out) == 0 && ok;
}

enum class FloorSync { kNone, kFileSystem, kEach };

// The batch's files on disk, then its inbound TICs deleted.
struct SyncBatch {
  FloorSync how = FloorSync::kNone;
  // Holds the current batch only, whereas flows and dirs are set once by Run and stay across
  // batches.
  std::vector<std::string> written;  // files
  std::vector<std::string> flows;    // written by every batch
  std::vector<std::string> dirs;
  std::vector<std::string> tics;  // inbound TICs to delete
  size_t files = 0;

  // With kEach and 100 links each file adds 102 entries, so together with the 5 directories the
  // batch is due after 161 files. With kFileSystem only two entries per file are recorded, and the
  // limit of 1000 files is reached first.
  bool Due() const { return files >= 1000 || written.size() + dirs.size() >= 16384; }
  int Flush() {
    int failed = 0;
    // One syncfs through any directory covers the whole file system, which the tree is expected to
    // share. An empty batch, such as the last one right after a full one, skips the call.
    if (how == FloorSync::kFileSystem && !written.empty()) {
      const int fd = ::open(dirs.front().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::syncfs(fd) != 0) ++failed;
      if (fd >= 0) ::close(fd);
    } else if (how == FloorSync::kEach) {
      // The flow files have grown since the last batch, so they are synced again each time.
      // written is cleared below, so they do not pile up in it.
      written.insert(written.end(), flows.begin(), flows.end());
      for (const std::string& path : written) {
        // Reopening for reading is enough: fdatasync flushes the file's data, whichever descriptor
        // wrote it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0) ++failed;
        if (fd >= 0) ::close(fd);
      }
      // Syncing a file does not guarantee that its directory entry is on disk, hence an fsync of
      // the directories as well.
      for (const std::string& dir : dirs) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) ++failed;
        if (fd >= 0) ::close(fd);
      }
    }
    // Comes after the syncs, so that a TIC disappears only once the sync of its results has been
    // attempted. A failed sync is counted but does not hold back the deletion.
    for (const std::string& tic : tics) {
      if (::unlink(tic.c_str()) != 0) ++failed;
    }
    written.clear();
    tics.clear();
    files = 0;
    return failed;
  }
};

int Run(const std::string& where, int links, bool hard_links, FloorSync how) {
  // realpath allocates the string; it is copied into dir and freed at once.
  char* real = ::realpath(where.c_str(), nullptr);
  if (real == nullptr) return 1;
  const std::string dir = real;  // the flow files name absolute paths
  std::free(real);
  const std::string in = dir + "/inbound/";
  const std::string base = dir + "/filebase/BENCH/";
  const std::string store = dir + "/filesout/";
  const std::string tics = dir + "/ticout/";
  const std::string flows = dir + "/outbound/fidonet/";
  if (::mkdir(flows.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  // Indexed by link, one descriptor each, held open to the end; the process limit on open files
  // therefore has to exceed LINKS.
  std::vector<int> flow(static_cast<size_t>(links), -1);
  for (int i = 0; i < links; ++i) {
    const std::string path =
        flows + "139d" + Hex8(static_cast<uint32_t>(1 + i), false).substr(4) + ".hlo";
    flow[static_cast<size_t>(i)] =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (flow[static_cast<size_t>(i)] < 0) return 1;
  }
  std::vector<std::string> names;
  DIR* d = ::opendir(in.c_str());
  if (d == nullptr) return 1;
  // All names are gathered before the main loop starts to move and delete files in this directory.
  while (const dirent* e = ::readdir(d)) {
    const size_t len = std::strlen(e->d_name);
    if (len > 4 && std::strcmp(e->d_name + len - 4, ".tic") == 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // readdir gives no fixed order. The names are zero-padded hexadecimal, so sorting restores the
  // order in which Gen numbered them.
  std::sort(names.begin(), names.end());
  std::string seenby;
  for (int i = 0; i < links; ++i) seenby += "Seenby " + LinkAddress(i) + "\r\n";
  uint32_t serial = 0;
  int failed = 0;
  SyncBatch batch;
  batch.how = how;
  // The directories every file of the batch changes (the new .fld folders
  // of a toss aside).
  batch.dirs = {in, base, store, tics, flows};
  for (int i = 0; i < links; ++i) {
    batch.flows.push_back(flows + "139d" + Hex8(static_cast<uint32_t>(1 + i), false).substr(4) +
                          ".hlo");
  }
  for (const std::string& name : names) {
    std::string tic;
    const int fd = ::open((in + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !ReadWhole(fd, &tic)) {
      ++failed;
      if (fd >= 0) ::close(fd);
      continue;
    }
    ::close(fd);
    const std::string file = TicValue(tic, "File ");
    uint32_t crc = 0;
    // A TIC without a Crc line fails here too, as the empty value never equals eight digits. A
    // rejected file and its TIC stay in the inbound.
    if (!FileCrc(in + file, &crc) || Hex8(crc, true) != TicValue(tic, "Crc ")) {
      ++failed;
      continue;
    }
    // A rename moves no data but works only within one file system.
    if (::rename((in + file).c_str(), (base + file).c_str()) != 0) {
      ++failed;
      continue;
    }
    const std::string kept = store + file;
    const bool placed =
        hard_links ? ::link((base + file).c_str(), kept.c_str()) == 0 : CopyInto(base + file, kept);
    if (!placed) {
      ++failed;
      continue;
    }
    // The part common to all links is built once per file; only To and Pw are added per link.
    const std::string head = "Area BENCH.FILES\r\nOrigin 2:5020/1\r\nFrom 2:5020/1000\r\nFile " +
                             file + "\r\nDesc " + TicValue(tic, "Desc ") + "\r\nCrc " +
                             Hex8(crc, true) +
                             "\r\nPath 2:5020/1 1700000000\r\nPath 2:5020/1000 1700000001\r\n"
                             "Seenby 2:5020/1\r\nSeenby 2:5020/1000\r\n" +
                             seenby;
    for (int i = 0; i < links; ++i) {
      // The serial runs on across files: with 20 links, the second file's TICs start at
      // 00000015.tic.
      const std::string out_name = tics + Hex8(++serial, false) + ".tic";
      const std::string text =
          head + "To " + LinkAddress(i) + "\r\nPw PW" + std::to_string(i) + "\r\n";
      const int t = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (t < 0 || !WriteAll(t, text.data(), text.size())) {
        ++failed;
        if (t >= 0) ::close(t);
        continue;
      }
      ::close(t);
      // In a flow file ^ asks the mailer to delete the file once sent. The TIC belongs to one link
      // and carries it; the stored file is named by every link's flow file and does not. The line
      // is written after the TIC, so a TIC that failed is not announced.
      const std::string line = kept + "\n^" + out_name + "\n";
      if (!WriteAll(flow[static_cast<size_t>(i)], line.data(), line.size())) ++failed;
      // Only kEach needs the single names, since syncfs covers these TICs without a list.
      if (how == FloorSync::kEach) batch.written.push_back(out_name);
    }
    if (how == FloorSync::kNone) {
      if (::unlink((in + name).c_str()) != 0) ++failed;
      continue;
    }
    batch.written.push_back(base + file);
    batch.written.push_back(kept);
    batch.tics.push_back(in + name);
    ++batch.files;
    if (batch.Due()) failed += batch.Flush();
  }
  // Handles the last, partly filled batch; with kNone there is nothing collected and it does
  // nothing.
  failed += batch.Flush();
  for (int fd : flow) ::close(fd);
  if (failed != 0) std::fprintf(stderr, "floor: %d steps failed\n", failed);
  return failed == 0 ? 0 : 1;
}

// ---- time ----

int Time(char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    // Standard error is left alone, so messages of the command remain visible.
    const int null = ::open("/dev/null", O_WRONLY);  // only the figures go to standard output
    if (null >= 0) ::dup2(null, 1);
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 reports the usage of this child, including descendants it has waited for, and not of the
  // floor process itself.
  if (::wait4(pid, &status, 0, &ru) != pid) return 1;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double user = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6;
  const double sys = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
  // On Linux ru_maxrss is already in KiB. The figures are printed even if the command failed, so
  // the caller has to check the exit code.
  std::printf("%.3f %.3f %.3f %ld\n", wall, user, sys, ru.ru_maxrss);
  // Death by a signal has no exit code and is reported as 1; otherwise the command's own code is
  // passed on, with 127 if it could not be executed.
  if (!WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}

int Usage() {
  std::fprintf(stderr,
               "usage: floor gen DIR FILES KIB LINKS | floor run DIR LINKS [link] [sync|each] | "
               "floor time CMD [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (mode == "gen" && argc == 6) {
    return Gen(argv[2], std::atoi(argv[3]), static_cast<size_t>(std::atoi(argv[4])),
               std::atoi(argv[5]));
  }
  if (mode == "run" && argc >= 4 && argc <= 6) {
    bool link = false;
    FloorSync how = FloorSync::kNone;
    // The optional words may come in either order; if both sync and each are given, the later one
    // wins.
    for (int i = 4; i < argc; ++i) {
      const std::string word = argv[i];
      if (word == "link") {
        link = true;
      } else if (word == "sync") {
        how = FloorSync::kFileSystem;
      } else if (word == "each") {
        how = FloorSync::kEach;
      } else {
        return Usage();
      }
    }
    return Run(argv[2], std::atoi(argv[3]), link, how);
  }
  // argv ends with a null pointer, so the tail from argv + 2 can go to execvp as it is.
  if (mode == "time" && argc >= 3) return Time(argv + 2);
  return Usage();
}
