/*
 * Builds and appends to a JAM message base: four files sharing one path, with .jhr for headers,
 * .jdt for text, .jdx for the index, and .jlr, which is created and checked for but not written
 * here. JamBase::Open must succeed before Post. Post locks the base, turns an OutMessage into
 * subfields and a header through JamSubfieldsOf and EncodeJamMsgHeader, appends to the three open
 * files and then rewrites the counters at the start of .jhr. The two free functions at the end
 * need no open JamBase: one searches a base on disk for a message id, the other adds a line to an
 * export list.
 */
#include "msg/jam.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/crc32.h"
#include "core/strutil.h"

namespace corvel {

namespace {

constexpr char kSignature[4] = {'J', 'A', 'M', '\0'};

// Low byte first whatever the host's byte order, so 0x1234 is stored as 34 12.
void PutLE16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

void PutLE32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Does no bounds check: the caller makes sure that at + 4 bytes exist. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended into the higher bits.
uint32_t GetLE32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The kludge keywords that have a subfield of their own; the value is the
// rest of the line after the keyword, leading blanks removed.
struct KludgeKind {
  const char* keyword;
  uint16_t id;
};
// Keywords are matched as prefixes in this order and the first match wins. FLAGS has no colon, so
// "FLAGS K/S" gives the value "K/S".
constexpr KludgeKind kKludgeKinds[] = {
    {"MSGID:", 4}, {"REPLY:", 5}, {"PID:", 7}, {"FLAGS", 2003}, {"TZUTC:", 2004},
};

// Adds a subfield; ids 0-7, 2003 and 2004 hold one value, the last given.
void SetSubfield(std::vector<JamSubfield>* out, uint16_t id, const std::string& value) {
  // Longer values are cut, not rejected, so the length written to the header is that of the cut
  // value.
  const std::string v = value.substr(0, kJamSubfieldValueMax);
  if (id <= 7 || id == 2003 || id == 2004) {
    for (JamSubfield& f : *out) {
      if (f.id == id) {
        f.data = v;
        return;
      }
    }
  }
  out->push_back({id, v});
}

// Reads exactly len bytes at offset.
bool ReadAt(File& f, int64_t offset, size_t len, std::string* out) {
  // The buffer is resized and zeroed before reading, so *out is changed even when the read fails.
  // A file that ends before len bytes counts as a failure.
  out->assign(len, '\0');
  size_t got = 0;
  return f.Seek(offset) == 0 && f.Read(out->data(), len, &got) == 0 && got == len;
}

int WriteAt(File& f, int64_t offset, const std::string& data) {
  const int rc = f.Seek(offset);
  return rc != 0 ? rc : f.Write(data);
}

}  // namespace

std::string EncodeJamBaseHeader(const JamBaseHeader& h) {
  std::string out(kSignature, sizeof kSignature);
  PutLE32(&out, h.date_created);
  PutLE32(&out, h.mod_counter);
  PutLE32(&out, h.active_msgs);
  PutLE32(&out, h.password_crc);
  PutLE32(&out, h.base_msg_num);
  // The signature and five 32-bit fields take 24 bytes. The reserved bytes fill the rest of the
  // block, cut if too long and zero-padded if too short, so the result is exactly
  // kJamBaseHeaderSize long.
  out += h.reserved.substr(0, kJamBaseHeaderSize - out.size());
  out.resize(kJamBaseHeaderSize, '\0');
  return out;
}

// Both checks come before the first assignment, so *h is untouched on failure. The reserved bytes
// are kept so that Post writes them back unchanged when it updates the counters.
bool DecodeJamBaseHeader(const std::string& data, JamBaseHeader* h) {
  if (data.size() < kJamBaseHeaderSize) return false;
  if (std::memcmp(data.data(), kSignature, sizeof kSignature) != 0) return false;
  h->date_created = GetLE32(data, 4);
  h->mod_counter = GetLE32(data, 8);
  h->active_msgs = GetLE32(data, 12);
  h->password_crc = GetLE32(data, 16);
  h->base_msg_num = GetLE32(data, 20);
  h->reserved = data.substr(24, kJamBaseHeaderSize - 24);
  return true;
}

std::vector<JamSubfield> JamSubfieldsOf(const OutMessage& m) {
  std::vector<JamSubfield> out;
  if (!m.orig_addr.empty()) SetSubfield(&out, 0, m.orig_addr);
  // Echo and local messages get the placeholder even when dest_addr is set, so subfield 1 is
  // present in every message. The attribute word must already hold JAM bits for this test to work.
  const bool no_dest = (m.attribute & (kJamTypeEcho | kJamTypeLocal)) != 0 || m.dest_addr.empty();
  SetSubfield(&out, 1, no_dest ? std::string("0:0/0") : m.dest_addr);
  if (!m.from_name.empty()) SetSubfield(&out, 2, m.from_name);
  if (!m.to_name.empty()) SetSubfield(&out, 3, m.to_name);
  if (!m.subject.empty()) SetSubfield(&out, 6, m.subject);
  size_t pos = 0;
  while (pos < m.kludges.size()) {
    size_t end = m.kludges.find('\r', pos);
    if (end == std::string::npos) end = m.kludges.size();
    std::string line = m.kludges.substr(pos, end - pos);
    // Steps over the '\r'. For a last line without one, pos ends up past the size and the loop
    // stops.
    pos = end + 1;
    if (!line.empty() && line[0] == '\x01') line.erase(0, 1);
    if (line.empty()) continue;
    bool known = false;
    for (const KludgeKind& k : kKludgeKinds) {
      const size_t n = std::strlen(k.keyword);
      if (line.compare(0, n, k.keyword) != 0) continue;
      const size_t value = line.find_first_not_of(' ', n);
      // A line "\x01MSGID: abc" becomes subfield 4 with the value "abc"; a keyword with nothing
      // but blanks after it gives an empty value.
      SetSubfield(&out, k.id, value == std::string::npos ? std::string() : line.substr(value));
      known = true;
      break;
    }
    // Unknown kludges are stored whole, keyword included, less the leading \x01. Id 2000 may
    // repeat, so each such line keeps its own subfield.
    if (!known) SetSubfield(&out, 2000, line);
  }
  return out;
}

std::string EncodeJamMsgHeader(const JamMsgHeader& h, const std::vector<JamSubfield>& subfields) {
  uint32_t subfield_len = 0;
  // Each subfield costs 8 bytes of id, reserved word and length besides its data: 5 bytes of data
  // count as 13. The total must match what the loop below writes, since readers use it to find the
  // end of the header.
  for (const JamSubfield& f : subfields) subfield_len += static_cast<uint32_t>(f.data.size()) + 8;
  std::string out(kSignature, sizeof kSignature);
  PutLE16(&out, 1);  // revision
  PutLE16(&out, 0);  // reserved
  PutLE32(&out, subfield_len);
  PutLE32(&out, 0);  // times read
  PutLE32(&out, 0);  // MSGID CRC
  PutLE32(&out, 0);  // REPLY CRC
  PutLE32(&out, 0);  // reply to
  PutLE32(&out, 0);  // first reply
  PutLE32(&out, 0);  // next reply
  PutLE32(&out, h.date_written);
  PutLE32(&out, 0);  // date received
  PutLE32(&out, 0);  // date processed
  PutLE32(&out, h.msg_num);
  PutLE32(&out, h.attribute);
  PutLE32(&out, 0);  // attribute 2
  PutLE32(&out, h.text_offset);
  PutLE32(&out, h.text_length);
  PutLE32(&out, 0xFFFFFFFF);  // password CRC
  PutLE32(&out, 0);           // cost
  for (const JamSubfield& f : subfields) {
    PutLE16(&out, f.id);
    PutLE16(&out, 0);
    PutLE32(&out, static_cast<uint32_t>(f.data.size()));
    out += f.data;
  }
  return out;
}

// Lower-casing first makes the CRC the same for "Sysop" and "SYSOP".
uint32_t JamNameCrc(const std::string& name) { return StringCrc32(LowerCase(name)); }

std::string EncodeJamIndexEntry(uint32_t name_crc, uint32_t header_offset) {
  std::string out;
  PutLE32(&out, name_crc);
  PutLE32(&out, header_offset);
  return out;
}

JamBase::OpenResult JamBase::Open(const std::string& path, int32_t now, JamLockPolicy policy) {
  Close();
  error_.clear();
  policy_ = policy;
  if (!PathExists(path + ".jhr")) {
    // A new base, unless an index of an earlier one is still there.
    DirEntry jdx;
    // Index entries without a .jhr point at headers that are gone. Creating a fresh header file
    // over them would mix old entries with new ones.
    if (StatPath(path + ".jdx", &jdx) && jdx.size != 0) {
      error_ = "index without header file";
      return OpenResult::kDamaged;
    }
    // The header block is written aside, the companions made, and the
    // header file put in place last: a creation cut short leaves no base,
    // and the next one starts again.
    JamBaseHeader h;
    h.date_created = static_cast<uint32_t>(now);
    const std::string temp = path + ".jhr.tmp";
    int rc = WriteFileAtomic(temp, EncodeJamBaseHeader(h));
    if (rc != 0) {
      error_ = "cannot create .jhr: " + std::string(std::strerror(rc));
      return OpenResult::kFailed;
    }
    for (const char* ext : {".jdt", ".jdx", ".jlr"}) {
      File f;
      // After the first error the remaining files are skipped and rc keeps that error.
      if (rc == 0) rc = f.Open(path + ext, File::kAppend);
    }
    // Another writer may have made the base meanwhile: it is taken as it is.
    if (rc == 0) {
      // Linking fails with EEXIST if the name is taken, where a rename would replace another
      // writer's base. Rename is only the fallback for file systems that refuse hard links, hence
      // the existence check before it.
      rc = LinkPath(temp, path + ".jhr");
      if (rc == EPERM || rc == EOPNOTSUPP) {
        rc = PathExists(path + ".jhr") ? EEXIST : RenamePath(temp, path + ".jhr");
      }
      if (rc == EEXIST) {
        RemoveFile(temp);
        // The header file now exists, so this second call goes through the branch for existing
        // bases.
        return Open(path, now, policy);
      }
    }
    // After a successful link the temporary name is still a second name of the header file; after
    // an error it is a leftover. Either way it has to go.
    RemoveFile(temp);
    if (rc == 0) rc = jhr_.Open(path + ".jhr", File::kReadWrite);
    if (rc == 0) rc = jdt_.Open(path + ".jdt", File::kReadWrite);
    if (rc == 0) rc = jdx_.Open(path + ".jdx", File::kReadWrite);
    if (rc != 0) {
      error_ = "cannot create the base: " + std::string(std::strerror(rc));
      Close();
      return OpenResult::kFailed;
    }
    return OpenResult::kCreated;
  }

  int rc = jhr_.Open(path + ".jhr", File::kReadWrite);
  if (rc == 0) rc = jdt_.Open(path + ".jdt", File::kReadWrite);
  if (rc == 0) rc = jdx_.Open(path + ".jdx", File::kReadWrite);
  // The .jlr file only has to exist. As .jhr is there, a missing companion means a damaged base,
  // while other errors, such as denied access, are reported as kFailed.
  if (rc == 0 && !PathExists(path + ".jlr")) rc = ENOENT;
  if (rc != 0) {
    error_ = std::string(std::strerror(rc));
    Close();
    return rc == ENOENT ? OpenResult::kDamaged : OpenResult::kFailed;
  }
  std::string block;
  JamBaseHeader h;
  if (!ReadAt(jhr_, 0, kJamBaseHeaderSize, &block) || !DecodeJamBaseHeader(block, &h)) {
    error_ = "bad header block";
    Close();
    return OpenResult::kDamaged;
  }
  // Index entries are 8 bytes each, so any remainder means an entry was cut short. Appending after
  // it would misalign every later entry.
  if (jdx_.Size() % 8 != 0) {
    error_ = "torn index";
    Close();
    return OpenResult::kDamaged;
  }
  return OpenResult::kOpened;
}

// Waits only between attempts, so 3 tries sleep at most twice. With tries at 0 or less it fails
// without trying.
bool JamBase::Lock() {
  for (int attempt = 0; attempt < policy_.tries; ++attempt) {
    if (attempt > 0) SleepMilliseconds(policy_.wait_ms);
    if (LockRegion(jhr_.fd(), 0, 1)) return true;
  }
  return false;
}

void JamBase::Unlock() { UnlockRegion(jhr_.fd(), 0, 1); }

bool JamBase::Post(const OutMessage& m, uint32_t* number) {
  error_.clear();
  if (!is_open()) {
    error_ = "base not open";
    return false;
  }
  if (!Lock()) {
    error_ = "base locked by another program";
    return false;
  }
  // From here the base is ours until Unlock. No other descriptor of .jhr may
  // be opened and closed meanwhile: that would drop the fcntl lock.
  std::string old_block;
  JamBaseHeader h;
  // Sizes and header block are taken under the lock, because another program may have posted since
  // Open. The sizes serve both as append positions and as the lengths to return to on failure.
  const int64_t jhr_size = jhr_.Size();
  const int64_t jdt_size = jdt_.Size();
  const int64_t jdx_size = jdx_.Size();
  if (!ReadAt(jhr_, 0, kJamBaseHeaderSize, &old_block) || !DecodeJamBaseHeader(old_block, &h) ||
      jdt_size < 0 || jdx_size < 0 || jdx_size % 8 != 0) {
    Unlock();
    error_ = "base damaged";
    return false;
  }
  // Text ends at the first NUL; without one, find gives npos and the whole text is kept.
  const std::string text = m.text.substr(0, m.text.find('\0'));
  // Numbers follow the index positions, so deleted messages never lead to a
  // number given twice.
  const uint32_t msg_num = h.base_msg_num + static_cast<uint32_t>(jdx_size / 8);
  JamMsgHeader mh;
  mh.date_written = static_cast<uint32_t>(m.date_written);
  mh.msg_num = msg_num;
  mh.attribute = m.attribute;
  mh.text_offset = static_cast<uint32_t>(jdt_size);
  mh.text_length = static_cast<uint32_t>(text.size());
  const std::string header = EncodeJamMsgHeader(mh, JamSubfieldsOf(m));
  // Offsets are 32-bit.
  if (jhr_size + static_cast<int64_t>(header.size()) > 0xFFFFFFFFll ||
      jdt_size + static_cast<int64_t>(text.size()) > 0xFFFFFFFFll) {
    Unlock();
    error_ = "base full";
    return false;
  }

  JamBaseHeader updated = h;
  ++updated.active_msgs;
  updated.mod_counter = h.mod_counter == 0xFFFFFFFF ? 0 : h.mod_counter + 1;

  // Text and header go first, then the index entry that leads to them, and the counters last. A
  // reader following the index thus does not meet an entry whose header has yet to be written.
  int rc = WriteAt(jdt_, jdt_size, text);
  if (rc == 0) rc = WriteAt(jhr_, jhr_size, header);
  if (rc == 0) {
    rc = WriteAt(jdx_, jdx_size,
                 EncodeJamIndexEntry(JamNameCrc(m.to_name), static_cast<uint32_t>(jhr_size)));
  }
  if (rc == 0) rc = WriteAt(jhr_, 0, EncodeJamBaseHeader(updated));
  if (rc != 0) {
    // Back to the base as it was.
    jdt_.Truncate(jdt_size);
    jhr_.Truncate(jhr_size);
    jdx_.Truncate(jdx_size);
    // Truncating cannot undo a partly written base header, as it lies at the start of the file, so
    // the saved block is put back. This happens before Unlock, while no other program holds the
    // lock.
    WriteAt(jhr_, 0, old_block);
    Unlock();
    error_ = std::string(std::strerror(rc));
    return false;
  }
  Unlock();
  if (number != nullptr) *number = msg_num;
  return true;
}

void JamBase::Close() {
  jdx_.Close();
  jdt_.Close();
  jhr_.Close();
}

// msgid is the bare value without the "MSGID:" keyword, compared exactly and with case. An
// unreadable base gives false, just like an id that is not found. Do not call it while this
// process holds the lock on the same base, since it reads .jhr through a descriptor of its own.
bool JamBaseHasMsgId(const std::string& path, const std::string& msgid) {
  std::string jdx, jhr;
  if (!ReadWholeFile(path + ".jdx", &jdx) || !ReadWholeFile(path + ".jhr", &jhr)) return false;
  auto le32 = [](const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
  };
  for (size_t i = 0; i + 8 <= jdx.size(); i += 8) {
    const size_t off = le32(jdx, i + 4);
    // Entries whose offset does not lead to a complete header with the JAM signature are skipped,
    // and the search goes on. The explicit length 4 keeps the NUL in the compared signature.
    if (off + kJamMsgHeaderSize > jhr.size() || jhr.compare(off, 4, std::string("JAM\0", 4)) != 0) {
      continue;
    }
    // The subfield length is at byte 8 of the message header. Capping the end at the file size
    // keeps the walk inside the data even if that length is too large.
    const size_t end = std::min(jhr.size(), off + kJamMsgHeaderSize + le32(jhr, off + 8));
    for (size_t p = off + kJamMsgHeaderSize; p + 8 <= end;) {
      const uint16_t id = static_cast<uint16_t>(static_cast<unsigned char>(jhr[p]) |
                                                static_cast<unsigned char>(jhr[p + 1]) << 8);
      const size_t len = le32(jhr, p + 4);
      // A subfield reaching past the end makes the rest of this header unusable; the search
      // continues with the next index entry.
      if (p + 8 + len > end) break;
      if (id == 4 && jhr.compare(p + 8, len, msgid) == 0) return true;
      p += 8 + len;
    }
  }
  return false;
}

bool AppendJamExport(const std::string& dir, const std::string& base, uint32_t number) {
  File f;
  // An empty dir stays empty, which makes the file name relative to the current directory; adding
  // a slash would point to the root.
  const std::string d = dir.empty() ? dir : AddTrailingSlash(dir);
  if (f.Open(d + "echomail.jam", File::kAppend) != 0) return false;
  // Close is part of the result, so an error reported only on closing also gives false.
  return f.Write(base + " " + std::to_string(number) + "\n") == 0 && f.Close() == 0;
}

}  // namespace corvel
