#include "core/fileops.h"

#include <cerrno>
#include <memory>

#include "core/crc32.h"
#include "core/dates.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr size_t kCopyBlock = 16384;
constexpr size_t kRangeBlock = size_t{1} << 30;
// Where the kernel cannot copy, CopyFile moves data in blocks this large:
// few calls for big files.
constexpr size_t kCopyBuffer = 256 * 1024;
constexpr size_t kCrcBlock = 1 << 18;
constexpr uint64_t kToEnd = UINT64_MAX;

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Entries of the directory part of mask that match its name part.
std::vector<DirEntry> Search(const std::string& mask, bool with_dirs) {
  std::vector<DirEntry> found;
  std::string path = NormalizePath(mask);
  std::string name = FileNameOf(path);
  if (name.empty()) return found;
  if (!HasWildcards(name)) {
    DirEntry e;
    if (StatPath(path, &e) && (with_dirs || !e.is_dir)) {
      e.name = FileNameOf(ResolveCase(path));
      found.push_back(e);
    }
    return found;
  }
  std::vector<DirEntry> all;
  if (ListDir(DirOf(path), &all) != 0) return found;
  for (DirEntry& e : all) {
    if (!with_dirs && e.is_dir) continue;
    if (DosMaskMatch(e.name, name)) found.push_back(std::move(e));
  }
  return found;
}

bool FirstMatch(const std::string& p, DirEntry* out) {
  std::vector<DirEntry> found = Search(p, true);
  if (found.empty()) return false;
  *out = found.front();
  return true;
}

// Register over up to count bytes from offset; the errno when the file
// cannot be opened or read (a directory gives EISDIR), else 0.
int CrcOfRange(const std::string& p, uint64_t offset, uint64_t count, size_t block, uint32_t* reg) {
  File f;
  if (int err = f.Open(p, File::kRead); err != 0) return err;
  if (offset != 0) {
    if (int err = f.Seek(static_cast<int64_t>(offset)); err != 0) return err;
  }
  std::unique_ptr<unsigned char[]> buf(new unsigned char[block]);
  uint32_t r = 0xFFFFFFFFu;
  while (count > 0) {
    size_t want = count < block ? static_cast<size_t>(count) : block;
    size_t got = 0;
    if (int err = f.ReadSome(buf.get(), want, &got); err != 0) return err;
    r = Crc32Update(r, buf.get(), got);
    count -= got;
    if (got < want) break;
  }
  *reg = r;
  return 0;
}

int Code(int code, int err) { return code + err * 256; }

// A fresh file beside target for writing.
int CreateTemp(const std::string& target, File* f, std::string* temp) {
  static unsigned counter = 0;
  std::string dir = DirOf(target);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    *temp = dir + ".corvel-copy." + std::to_string(++counter) + ".tmp";
    err = f->Open(*temp, File::kCreateNewAsWritten);  // a name of ours
  }
  return err;
}

}  // namespace

bool Exists(const std::string& p) {
  std::string path = NormalizePath(p);
  if (HasWildcards(FileNameOf(path))) return !Search(path, true).empty();
  DirEntry e;
  return StatPath(path, &e);
}

std::vector<std::string> FindFiles(const std::string& mask, bool with_dirs) {
  std::vector<std::string> names;
  for (const DirEntry& e : Search(mask, with_dirs)) names.push_back(e.name);
  return names;
}

uint32_t FileSizeOf(const std::string& p) {
  DirEntry e;
  if (!FirstMatch(p, &e) || e.is_dir) return 0;
  return e.size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(e.size);
}

uint32_t FileTimeOf(const std::string& p) {
  DirEntry e;
  if (!FirstMatch(p, &e)) return 0;
  return DateToDosTime(DateOfClock(ToLocal(e.mtime)));
}

bool SetFileTime(const std::string& p, uint32_t dos_time) {
  int64_t real = RealFromLocalEpoch(DateToEpoch(DosTimeToDate(dos_time)));
  return SetFileMTime(NormalizePath(p), real) == 0;
}

uint8_t FileAttrOf(const std::string& p) {
  DirEntry e;
  if (!StatPath(NormalizePath(p), &e)) return 0;
  uint8_t attr = e.is_dir ? kAttrDirectory : kAttrArchive;
  if (e.read_only) attr |= kAttrReadOnly;
  return attr;
}

bool SetFileAttr(const std::string& p, uint8_t attr) {
  return SetReadOnly(NormalizePath(p), (attr & kAttrReadOnly) != 0) == 0;
}

std::string FindNameNoCase(const std::string& dir, const std::string& name) {
  const std::string base = AddTrailingSlash(NormalizePath(dir));
  if (name.empty() || name.find('/') != std::string::npos) return "";
  // Found as written or in another ASCII case (the host layer resolves those
  // from its cached listing).
  std::string found_path;
  if (ResolveCaseExists(base + name, &found_path)) {
    const std::string on_disk = FileNameOf(found_path);
    if (UpperCase(on_disk) == UpperCase(name)) return on_disk;
  }
  bool ascii = true;
  for (char c : name) ascii = ascii && !IsHighChar(c);
  if (ascii) return "";
  // Cyrillic letters fold only in code page 866: compare every entry.
  std::vector<DirEntry> all;
  if (ListDir(base, &all) != 0) return "";
  const std::string wanted = UpperCase(name);
  std::string found;
  for (const DirEntry& e : all) {
    if (e.name == name) return e.name;
    if (found.empty() && UpperCase(e.name) == wanted) found = e.name;
  }
  return found;
}

void RemoveTree(const std::string& dir) {
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  for (const DirEntry& e : entries) {
    const std::string path = dir + e.name;
    if (RemoveFile(path) == 0 || !e.is_dir) continue;
    SetReadOnly(path, false);
    RemoveTree(path + "/");
  }
  RemoveDir(StripTrailingSlash(dir));
}

uint32_t FileCrc32(const std::string& p, uint32_t offset, uint32_t count) {
  uint32_t reg = 0;
  if (CrcOfRange(NormalizePath(p), offset, count, kCopyBlock, &reg) != 0) return 0;
  return ~reg;
}

uint32_t WholeFileCrc32(const std::string& p) {
  uint32_t crc = 0;
  WholeFileCrc32(p, &crc);
  return crc;
}

int WholeFileCrc32(const std::string& p, uint32_t* crc) {
  // Read to the end, so files beyond 4 GiB are covered too.
  uint32_t reg = 0;
  *crc = 0;
  if (int err = CrcOfRange(NormalizePath(p), 0, kToEnd, kCrcBlock, &reg); err != 0) return err;
  *crc = ~reg;
  return 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  DirEntry ea, eb;
  if (!StatPath(NormalizePath(a), &ea) || !StatPath(NormalizePath(b), &eb)) return false;
  if (ea.is_dir || eb.is_dir || ea.size != eb.size) return false;
  if (FileCrc32(a, 0, kCopyBlock) != FileCrc32(b, 0, kCopyBlock)) return false;
  return WholeFileCrc32(a) == WholeFileCrc32(b);
}

namespace {

// CopyFile; fresh: dst lies in a folder this process has just made, so no
// other spelling of it is looked for. size: src's length when known.
int CopyInto(const std::string& src, const std::string& dst, bool fresh,
             uint64_t size = kUnknownSize) {
  const std::string from = NormalizePath(src);
  const std::string to = NormalizePath(dst);
  if (UpperCase(from) == UpperCase(to)) return 1;

  File in;
  int err = in.Open(from, File::kRead);
  if (err != 0) return Code(2, err);

  // The copy goes to a temporary name and replaces dst only when complete:
  // a failed copy leaves dst as it was, and a dst that is src under another
  // path is not truncated before it is read.
  const std::string target = fresh ? to : ResolveCase(to);
  DirEntry existing;
  if (FileNameOf(target).empty() ||
      (!fresh && CurrentEnv()->Stat(target, &existing) && existing.is_dir)) {
    return Code(3, EISDIR);
  }
  // In a fresh folder (that no flow file names yet) the copy is made under
  // its own name; a failure removes it.
  File out;
  std::string temp;
  err = fresh ? out.Open(target, File::kCreateNewAsWritten) : CreateTemp(target, &out, &temp);
  if (err != 0) return Code(3, err);

  int result = 0;
  // In the kernel first; where the file systems cannot, through a buffer
  // from where that stopped.
  bool buffered = false;
  uint64_t copied = 0;
  for (;;) {
    const ssize_t n = CurrentEnv()->CopyRange(in.fd(), out.fd(), kRangeBlock);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      if (size != kUnknownSize && copied >= size) break;  // no call to find the end
      continue;
    }
    if (n == 0) break;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF || e == EPERM ||
        e == ETXTBSY) {
      buffered = true;
    } else if (e == ENOSPC || e == EDQUOT || e == EFBIG) {
      result = 6;
    } else {
      result = Code(2, e);
    }
    break;
  }
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kCopyBuffer]);
  for (; buffered && result == 0;) {
    size_t got = 0;
    err = in.Read(buf.get(), kCopyBuffer, &got);
    if (err != 0) {
      result = Code(2, err);
      break;
    }
    if (got == 0) break;
    if (out.Write(buf.get(), got) != 0) {
      result = 6;
      break;
    }
    if (got < kCopyBuffer) break;  // a short read is the end of the file
  }
  if (result == 0) {
    err = out.Close();
    // target is resolved already: renamed onto as it is.
    if (err == 0 && !fresh) err = CurrentEnv()->Rename(temp, target);
    if (err == ENOSPC || err == EDQUOT) {
      result = 6;
    } else if (err != 0) {
      result = Code(5, err);
    }
  }
  if (result != 0) {
    out.Close();
    RemoveFile(fresh ? target : temp);
  }
  return result;
}

}  // namespace

int CopyFile(const std::string& src, const std::string& dst) { return CopyInto(src, dst, false); }

int CopyFileToFresh(const std::string& src, const std::string& dst, uint64_t size) {
  return CopyInto(src, dst, true, size);
}

int MoveFile(const std::string& src, const std::string& dst) {
  const std::string from = NormalizePath(src);
  const std::string to = NormalizePath(dst);
  // rename replaces an existing dst (also one spelt in another case) in one
  // step, and leaves a file alone that is moved onto itself.
  int err = RenamePath(from, to);
  if (err == 0) return 0;
  if (err != EXDEV) return Code(7, err);
  int rc = CopyFile(from, to);
  if (rc != 0) return rc;
  err = RemoveFile(from);
  if (err != 0) {
    SetReadOnly(from, false);
    err = RemoveFile(from);
  }
  return err == 0 ? 0 : Code(8, err);
}

namespace {

int LinkInto(const std::string& src, const std::string& dst, bool fresh, bool* linked) {
  Env* env = CurrentEnv();
  if (linked != nullptr) *linked = false;
  const std::string from = NormalizePath(src);
  const std::string to = NormalizePath(dst);
  // The target as written, else in another case; a link onto a new name
  // fails by itself when the source is missing.
  std::string target = to;
  DirEntry existing;
  bool exists = false;
  if (!fresh) {
    exists = env->ResolveCaseExists(to, &target) && env->LStat(target, &existing);
  }
  if (exists) {
    DirEntry source;
    if (!StatPath(from, &source)) return Code(7, ENOENT);
    if (existing.dev == source.dev && existing.ino == source.ino) {
      if (linked != nullptr) *linked = true;
      return 0;
    }
  }
  // A new name is linked in place; an existing one is replaced by a link
  // made beside it and renamed over it, so that it is never missing.
  int err = EEXIST;
  std::string temp;
  if (!exists) {
    err = LinkPath(from, target);
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    temp = DirOf(target) + ".corvel-link." + std::to_string(++counter) + ".tmp";
    err = LinkPath(from, temp);
  }
  if (err == EXDEV || err == EPERM || err == EMLINK || err == ENOTSUP) {
    return CopyInto(from, to, fresh);
  }
  if (err != 0) return Code(7, err);
  if (!temp.empty()) {
    err = RenamePath(temp, target);
    if (err != 0) {
      RemoveFile(temp);
      return Code(7, err);
    }
  }
  if (linked != nullptr) *linked = true;
  return 0;
}

}  // namespace

int LinkFile(const std::string& src, const std::string& dst, bool* linked) {
  return LinkInto(src, dst, false, linked);
}

int LinkFileToFresh(const std::string& src, const std::string& dst) {
  return LinkInto(src, dst, true, nullptr);
}

int DeleteFiles(const std::string& mask) {
  const std::string path = NormalizePath(mask);
  std::vector<DirEntry> found = Search(path, false);
  if (found.empty()) return 1;
  for (const DirEntry& e : found) {
    std::string file = HasWildcards(FileNameOf(path)) ? DirOf(path) + e.name : path;
    if (e.read_only) SetReadOnly(file, false);
    int err = RemoveFile(file);
    if (err != 0) return Code(2, err);
  }
  return 0;
}

std::string FileError::CodeText() const {
  if (!result) return IntToStr(code);
  return IntToStr(code & 0xFF) + " code " + IntToStr((code >> 8) & 0xFFFFFF);
}

std::string FileError::TextWithReason() const { return Text() + " (" + ErrorText(code) + ")"; }

}  // namespace corvel
