/*
 * Checks the JAM record encoders against hand-written bytes, then opens and posts to real bases in
 * temporary directories and compares the files they leave behind. The literal-byte tests carry the
 * rest: the base tests build their expected headers and index entries with those same encoders, so
 * a wrong layout would show only in the former. Tests about locking need a second process, because
 * fcntl locks belong to a process and never conflict inside it. ForeignLock forks such a process
 * and OthersCanLock uses it as a probe.
 */
#include "msg/jam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/strutil.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Taking ints lets a test list 0xFF without a narrowing error, and building byte by byte keeps the
// zeros that would end a C string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Starts at the highest byte, at + 3, and shifts down: 22 8E E7 C4 gives 0xC4E78E22. The unsigned
// cast stops bytes from 0x80 up from sign-extending over the others, and at() throws when fewer
// than four bytes remain.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s.at(at + i));
  return v;
}

// Every file of dir with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Comparing two of these maps catches added and removed files as well as changed bytes, whatever
  // order the names were listed in.
  std::map<std::string, std::string> files;
  for (const std::string& name : ListNames(dir)) files[name] = Slurp(dir + "/" + name);
  return files;
}

TEST(JamRecordsTest, BaseHeaderRoundTrip) {
  JamBaseHeader h;
  h.date_created = 0x01020304;
  h.mod_counter = 7;
  h.active_msgs = 3;
  h.base_msg_num = 100;
  const std::string block = EncodeJamBaseHeader(h);
  ASSERT_EQ(block.size(), kJamBaseHeaderSize);
  // password_crc was not set above, so its default must appear as the four FF bytes at offset 16,
  // between the active count at 12 and the base number at 20.
  EXPECT_EQ(block.substr(0, 24), Bytes({'J', 'A', 'M', 0, 0x04, 0x03, 0x02, 0x01, 7,   0, 0, 0,
                                        3,   0,   0,   0, 0xFF, 0xFF, 0xFF, 0xFF, 100, 0, 0, 0}));
  EXPECT_EQ(block.substr(24), std::string(1000, '\0'));
  JamBaseHeader back;
  ASSERT_TRUE(DecodeJamBaseHeader(block, &back));
  EXPECT_EQ(back.date_created, h.date_created);
  EXPECT_EQ(back.active_msgs, 3u);
  EXPECT_EQ(back.base_msg_num, 100u);
  // One byte short of the block is already too short. The "JAM!" block has the full length and
  // differs only in its fourth byte, so the zero must be checked as part of the signature.
  EXPECT_FALSE(DecodeJamBaseHeader(block.substr(0, 1023), &back));
  EXPECT_FALSE(DecodeJamBaseHeader("JAM!" + block.substr(4), &back));
}

TEST(JamRecordsTest, MessageHeaderByteForByte) {
  JamMsgHeader h;
  h.date_written = 0x11223344;
  h.msg_num = 5;
  h.attribute = kJamTypeEcho | kJamLocal;
  h.text_offset = 10;
  h.text_length = 3;
  // A subfield is its id in two bytes, two zero bytes, a four-byte length and the data with no
  // terminator, so "Hi" takes 10 bytes. The attribute 0x01000001 comes out as 1, 0, 0, 1.
  EXPECT_EQ(EncodeJamMsgHeader(h, {{0, "2:5020/1"}, {6, "Hi"}}),
            Bytes({'J',  'A',  'M',  0,                             // signature
                   1,    0,    0,    0,                             // revision 1, reserved
                   26,   0,    0,    0,                             // subfields 8+8 + 8+2
                   0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // times read, MSGID, REPLY CRC
                   0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0,  // reply to, first, next
                   0x44, 0x33, 0x22, 0x11,                          // date written
                   0,    0,    0,    0,    0, 0, 0, 0,              // received, processed
                   5,    0,    0,    0,                             // message number
                   1,    0,    0,    1,                             // attribute
                   0,    0,    0,    0,                             // attribute 2
                   10,   0,    0,    0,    3, 0, 0, 0,              // text offset, length
                   0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}) +           // password CRC, cost
                Bytes({0, 0, 0, 0, 8, 0, 0, 0}) +
                "2:5020/1" + Bytes({6, 0, 0, 0, 2, 0, 0, 0}) + "Hi");
}

TEST(JamRecordsTest, SubfieldsInOrder) {
  using Fields = std::vector<std::pair<uint16_t, std::string>>;
  // Turns the subfields into pairs, which have the equality that JamSubfield does not declare.
  auto fields_of = [](const OutMessage& m) {
    Fields out;
    for (const JamSubfield& f : JamSubfieldsOf(m)) out.emplace_back(f.id, f.data);
    return out;
  };
  OutMessage echo;
  echo.orig_addr = "2:5020/1";
  echo.dest_addr = "2:5020/9";
  echo.from_name = "Corvelline";
  echo.to_name = "All";
  echo.subject = "New files";
  echo.attribute = kJamTypeEcho;
  // The literal is split before FLAGS and CHRS because a hex escape swallows every hex digit after
  // it: "\x01F" would be the single byte 0x1F.
  echo.kludges =
      "\x01MSGID: 2:5020/1 0000abcd\r\x01PID: X 1\r\x01"
      "FLAGS DIR\r\x01TZUTC:  0300\r\x01REPLY: r\r\x01"
      "CHRS: CP866 2\r\x01MSGID: second\r";
  // The second MSGID replaces the value but stays at the place of the first, ahead of PID. CHRS
  // has no id of its own here, so its whole line goes under 2000, while known keywords are
  // stripped along with the blanks before their value.
  EXPECT_EQ(fields_of(echo), (Fields{{0, "2:5020/1"},
                                     {1, "0:0/0"},
                                     {2, "Corvelline"},
                                     {3, "All"},
                                     {6, "New files"},
                                     {4, "second"},
                                     {7, "X 1"},
                                     {2003, "DIR"},
                                     {2004, "0300"},
                                     {5, "r"},
                                     {2000, "CHRS: CP866 2"}}));

  // Only net mail with an address keeps its destination; an empty one, or another message type,
  // gets "0:0/0".
  struct Case {
    uint32_t attribute;
    std::string dest;
    std::string want_dest;
  } cases[] = {
      {kJamTypeNet, "2:463/7.5", "2:463/7.5"},
      {kJamTypeNet, "", "0:0/0"},
      {kJamTypeLocal, "2:463/7", "0:0/0"},
      {kJamTypeEcho, "2:463/7", "0:0/0"},
  };
  for (const Case& c : cases) {
    OutMessage m;
    m.attribute = c.attribute;
    m.dest_addr = c.dest;
    m.subject = std::string(150, 's');
    // Names and origin are empty in these messages and must yield no subfield at all, while the
    // destination is always present. The 150-character subject shrinks to 100.
    EXPECT_EQ(fields_of(m), (Fields{{1, c.want_dest}, {6, std::string(100, 's')}})) << c.dest;
  }
}

TEST(JamRecordsTest, IndexCrcOfLowerCasedReceiver) {
  // With no bytes to process the register keeps its starting value, which shows that no final
  // complement is applied.
  EXPECT_EQ(JamNameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(JamNameCrc("All"), 0xC4E78E22u);
  EXPECT_EQ(JamNameCrc("SysOp"), 0x754FADB6u);
  // Each byte on the right is 0x20 above its partner on the left, so lower-casing has to cover the
  // code page's letters and not just ASCII.
  EXPECT_EQ(JamNameCrc("\x88\x82\x80\x8D"), JamNameCrc("\xA8\xA2\xA0\xAD"));  // cp866 Cyrillic
  EXPECT_EQ(EncodeJamIndexEntry(0xC4E78E22u, 1024), Bytes({0x22, 0x8E, 0xE7, 0xC4, 0, 4, 0, 0}));
}

// Everything but receiver and text is fixed, so a test can rebuild the expected subfields from a
// second call. The text is no subfield, which is why those calls may pass an empty one.
OutMessage Message(const std::string& to, const std::string& text) {
  OutMessage m;
  m.from_name = "Corvelline";
  m.to_name = to;
  m.subject = "Subject";
  m.orig_addr = "2:5020/1";
  m.attribute = kJamTypeEcho | kJamLocal;
  m.date_written = 0x60000000;
  m.text = text;
  m.kludges = "\x01MSGID: 2:5020/1 00000001\r";
  return m;
}

TEST(JamBaseTest, NewBaseGetsLowerCaseFilesAndTwoMessages) {
  TempDir tmp;
  JamBase base;
  ASSERT_EQ(base.Open(tmp / "Annc", 0x5F000000), JamBase::OpenResult::kCreated);
  uint32_t n1 = 0, n2 = 0;
  ASSERT_TRUE(base.Post(Message("All", "first\r"), &n1)) << base.error();
  ASSERT_TRUE(base.Post(Message("SysOp", "second text\r"), &n2)) << base.error();
  base.Close();
  EXPECT_EQ(n1, 1u);
  EXPECT_EQ(n2, 2u);
  // The base name keeps its own case; only the extensions are lower-case.
  EXPECT_EQ(ListNames(tmp.path()),
            (std::vector<std::string>{"Annc.jdt", "Annc.jdx", "Annc.jhr", "Annc.jlr"}));
  EXPECT_EQ(Slurp(tmp / "Annc.jdt"), "first\rsecond text\r");
  EXPECT_EQ(Slurp(tmp / "Annc.jlr"), "");

  const std::string jhr = Slurp(tmp / "Annc.jhr");
  JamBaseHeader h;
  ASSERT_TRUE(DecodeJamBaseHeader(jhr, &h));
  EXPECT_EQ(h.date_created, 0x5F000000u);
  EXPECT_EQ(h.active_msgs, 2u);
  EXPECT_EQ(h.mod_counter, 2u);
  EXPECT_EQ(h.base_msg_num, 1u);

  // "first\r" is 6 bytes, so the second text starts at offset 6 and runs for 12.
  const std::string first = EncodeJamMsgHeader({0x60000000, 1, kJamTypeEcho | kJamLocal, 0, 6},
                                               JamSubfieldsOf(Message("All", "")));
  const std::string second = EncodeJamMsgHeader({0x60000000, 2, kJamTypeEcho | kJamLocal, 6, 12},
                                                JamSubfieldsOf(Message("SysOp", "")));
  EXPECT_EQ(jhr.substr(1024), first + second);
  // Index entries hold offsets from the start of .jhr, so the first message is at 1024, just
  // behind the header block.
  EXPECT_EQ(Slurp(tmp / "Annc.jdx"),
            EncodeJamIndexEntry(0xC4E78E22u, 1024) +
                EncodeJamIndexEntry(0x754FADB6u, static_cast<uint32_t>(1024 + first.size())));
}

TEST(JamBaseTest, ExistingBaseFoundInAnyCaseAndNumberedByItsIndex) {
  TempDir tmp;
  {
    JamBase base;
    ASSERT_EQ(base.Open(tmp / "echo", 1), JamBase::OpenResult::kCreated);
    // A null number pointer is allowed when the caller does not need the number.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(base.Post(Message("All", "x\r"), nullptr));
  }
  for (const char* ext : {"jhr", "jdt", "jdx", "jlr"}) {
    fs::rename(tmp / (std::string("echo.") + ext), tmp / (std::string("ECHO.") + UpperCase(ext)));
  }
  // Another writer's base: numbers from 100, one message deleted, the
  // modification counter about to wrap.
  std::string jhr = Slurp(tmp / "ECHO.JHR");
  JamBaseHeader h;
  ASSERT_TRUE(DecodeJamBaseHeader(jhr, &h));
  // Three index entries from base 100 are messages 100 to 102, so the next is 103. Counting the 2
  // active messages instead would hand out 102 again.
  h.base_msg_num = 100;
  h.active_msgs = 2;
  h.mod_counter = 0xFFFFFFFF;
  // Only the block is replaced; the three message headers behind it stay, so the offsets in the
  // index still hold.
  tmp.Put("ECHO.JHR", EncodeJamBaseHeader(h) + jhr.substr(1024));

  JamBase base;
  ASSERT_EQ(base.Open(tmp / "echo", 1), JamBase::OpenResult::kOpened);
  uint32_t n = 0;
  ASSERT_TRUE(base.Post(Message("All", "new\r"), &n));
  base.Close();
  EXPECT_EQ(n, 103u);  // base + index position, not base + active messages
  EXPECT_EQ(ListNames(tmp.path()),
            (std::vector<std::string>{"ECHO.JDT", "ECHO.JDX", "ECHO.JHR", "ECHO.JLR"}));
  ASSERT_TRUE(DecodeJamBaseHeader(Slurp(tmp / "ECHO.JHR"), &h));
  EXPECT_EQ(h.active_msgs, 3u);
  EXPECT_EQ(h.mod_counter, 0u);
  // Four entries of 8 bytes.
  EXPECT_EQ(Slurp(tmp / "ECHO.JDX").size(), 32u);
  EXPECT_EQ(Slurp(tmp / "ECHO.JDT"), "x\rx\rx\rnew\r");
}

TEST(JamBaseTest, WriterOpenedEarlierAppendsAfterAnotherWritersMessage) {
  TempDir tmp;
  JamBase ours;
  ASSERT_EQ(ours.Open(tmp / "b", 1), JamBase::OpenResult::kCreated);
  {
    JamBase other;
    ASSERT_EQ(other.Open(tmp / "b", 1), JamBase::OpenResult::kOpened);
    ASSERT_TRUE(other.Post(Message("Other", "theirs\r"), nullptr));
  }
  uint32_t n = 0;
  // ours was opened while the base was empty. File sizes remembered from then would give number 1
  // and write over the other message, so Post has to look at the files afresh.
  ASSERT_TRUE(ours.Post(Message("All", "ours\r"), &n));
  ours.Close();
  EXPECT_EQ(n, 2u);
  const std::string jdx = Slurp(tmp / "b.jdx");
  ASSERT_EQ(jdx.size(), 16u);
  // The receiver CRC is the first half of each 8-byte entry, so the entries' CRCs sit at 0 and 8.
  EXPECT_EQ(Le32(jdx, 0), JamNameCrc("other"));
  EXPECT_EQ(Le32(jdx, 8), JamNameCrc("all"));
  EXPECT_EQ(Slurp(tmp / "b.jdt"), "theirs\rours\r");
}

TEST(JamBaseTest, DamagedBaseIsReportedAndLeftUntouched) {
  // A valid block, so that a case using it unchanged fails for its companion files alone.
  const std::string good = EncodeJamBaseHeader(JamBaseHeader());
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"bad signature",
       {{"b.jhr", "JAX" + good.substr(3)}, {"b.jdt", ""}, {"b.jdx", ""}, {"b.jlr", ""}}},
      {"short header",
       {{"b.jhr", good.substr(0, 500)}, {"b.jdt", ""}, {"b.jdx", ""}, {"b.jlr", ""}}},
      {"missing text file", {{"b.jhr", good}, {"b.jdx", ""}, {"b.jlr", ""}}},
      {"missing last-read file", {{"b.jhr", good}, {"b.jdt", ""}, {"b.jdx", ""}}},
      {"torn index", {{"b.jhr", good}, {"b.jdt", ""}, {"b.jdx", "12345"}, {"b.jlr", ""}}},
      {"index without header file", {{"b.jdt", "t"}, {"b.jdx", "12345678"}}},
  };
  // In the last case no .jhr exists, which would otherwise mean creating a base, but the leftover
  // text and index must not be taken over by a new one. "12345" is torn because 5 is no multiple
  // of the 8-byte entry.
  for (const Case& c : cases) {
    TempDir tmp;
    for (const auto& [name, data] : c.files) tmp.Put(name, data);
    JamBase base;
    EXPECT_EQ(base.Open(tmp / "b", 1), JamBase::OpenResult::kDamaged) << c.what;
    EXPECT_FALSE(base.Post(Message("All", "x\r"), nullptr)) << c.what;
    base.Close();
    // Equality also proves that no absent companion file was created along the way.
    EXPECT_EQ(Snapshot(tmp.path()), c.files) << c.what;
  }
}

// A child process holding the lock on the first byte of path until released.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& path) {
    // ready brings one byte from the child saying whether it got the lock. release_ carries no
    // data: closing its write end is the signal to finish.
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    // The child must drop its own copy of the write end of release_, or its read below would never
    // see end of file.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      // The child opens the file itself and takes its own lock, since fcntl locks are not
      // inherited through fork.
      const int fd = ::open(path.c_str(), O_RDWR);
      const char ok = fd >= 0 && LockRegion(fd, 0, 1) ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      // Blocks until the parent closes its end or dies. The child then leaves by _exit, which
      // skips the test program's exit handlers and buffered output; its lock goes with it.
      while (::read(release_[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    // Waits for the child's answer, so locked() is settled once the constructor returns. A child
    // that ends without writing leaves 'n'.
    char c = 'n';
    locked_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~ForeignLock() { Release(); }
  void Release() {
    // Makes a second call harmless, as when the destructor follows an explicit Release, and covers
    // a pipe or fork that failed.
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
    // waitpid has returned, so the child and its lock are gone before the caller goes on.
    pid_ = -1;
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

// Whether another process can lock the first byte of path now.
bool OthersCanLock(const std::string& path) {
  // A probe from this process would succeed even while a JamBase here still held the lock. The
  // probe's own lock ends with this function.
  ForeignLock probe(path);
  return probe.locked();
}

TEST(JamBaseTest, PostFailsWhileAnotherProgramHoldsTheLock) {
  TempDir tmp;
  {
    JamBase base;
    ASSERT_EQ(base.Open(tmp / "b", 1), JamBase::OpenResult::kCreated);
    ASSERT_TRUE(base.Post(Message("All", "first\r"), nullptr));
  }
  const auto before = Snapshot(tmp.path());
  JamBase base;
  // Three tries 10 ms apart, in place of the default second, keep the expected failure quick.
  ASSERT_EQ(base.Open(tmp / "b", 1, {3, 10}), JamBase::OpenResult::kOpened);
  {
    ForeignLock foreign(tmp / "b.jhr");
    ASSERT_TRUE(foreign.locked());
    EXPECT_FALSE(base.Post(Message("All", "second\r"), nullptr));
    EXPECT_EQ(Snapshot(tmp.path()), before);
  }
  uint32_t n = 0;
  // The same object posts once the foreign lock is gone, so a failed attempt leaves it usable.
  // Number 2 shows that the attempt used up no number.
  ASSERT_TRUE(base.Post(Message("All", "second\r"), &n)) << base.error();
  EXPECT_EQ(n, 2u);
  // The lock is given back after the post.
  EXPECT_TRUE(OthersCanLock(tmp / "b.jhr"));
}

TEST(JamExportTest, AppendsOneLinePerMessage) {
  TempDir tmp;
  ASSERT_TRUE(AppendJamExport(tmp.path(), "/fido/jam/annc", 1));
  // The directory may be given with or without its closing slash; both calls reach the same file.
  ASSERT_TRUE(AppendJamExport(tmp.path() + "/", "/fido/jam/annc", 2));
  EXPECT_EQ(Slurp(tmp / "echomail.jam"), "/fido/jam/annc 1\n/fido/jam/annc 2\n");
  // A directory that does not exist is an error and is not created.
  EXPECT_FALSE(AppendJamExport(tmp / "missing", "b", 1));
}

}  // namespace
}  // namespace corvel
