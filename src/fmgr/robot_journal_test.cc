/*
 * Writes journals into a temporary folder and loads them through a separate RobotJournal, so that
 * what is compared has been through the file. Sample builds a record, Begin gives it an id and
 * room for its marks, and Show turns it into text for comparing. The later tests damage the bytes
 * of a journal before loading it, and check which bytes of a request count towards its identity.
 */
#include "fmgr/robot_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

RequestRecord Sample(const std::string& request) {
  RequestRecord r;
  r.request = request;
  r.identity = IdentityOf("request bytes of " + request);
  r.erase = false;
  // One message with a note and one without, so that an empty list has to survive the file too.
  r.messages = {{"/net/", ".corvel-fmgr.0001.pending", {{"Area requested at 2:5020/1.0", 1}}},
                {"/net/", ".corvel-fmgr.0002.pending", {}}};
  ResentFile f;
  f.link = "2:5020/2.0";
  f.area = "FILES";
  f.path = "/base/FILES/A.ZIP";
  f.name = "A.ZIP";
  f.desc = "One";
  f.ldesc = "One\rTwo\r";
  f.crc = 0x12345678;
  f.size = 77;
  f.mtime = 1700000000;
  f.rescan = false;
  // The two files are equal, so only the index tells which of them a mark belongs to.
  r.resent = {f, f};
  r.new_areas = {{"NEWECHO", "2:5020/2.0"}};
  return r;
}

// What a record holds, as text, to compare.
std::string Show(const RequestRecord& r) {
  // The id is not part of the text; the tests compare ids on their own.
  std::string s = r.request + "|" + std::to_string(r.identity.size) + "|" +
                  std::to_string(r.identity.crc) + "|" + (r.erase ? "E" : "M") +
                  (r.committed ? "C" : "-");
  for (const PendingMessage& m : r.messages) {
    s += "|" + m.folder + m.pending_name;
    for (const LogNote& n : m.notes) s += "/" + n.text + std::to_string(n.level);
  }
  for (size_t i = 0; i < r.resent.size(); ++i) {
    const ResentFile& f = r.resent[i];
    // resent_done is indexed unchecked and Sample leaves it empty, so a record with files can be
    // shown only after Begin or Load has sized it. The same holds for areas_done below.
    s += "|" + f.link + f.area + f.path + f.name + f.desc + f.ldesc + std::to_string(f.crc) +
         std::to_string(f.size) + std::to_string(f.mtime) + (f.rescan ? "r" : "s") +
         (r.resent_done[i] ? "+" : "-");
  }
  for (size_t i = 0; i < r.new_areas.size(); ++i) {
    s += "|" + r.new_areas[i].tag + r.new_areas[i].origin + (r.areas_done[i] ? "+" : "-");
  }
  return s;
}

TEST(RobotJournalTest, RecordsAndTheirMarksReadBackUntilEnded) {
  TempDir dir;
  const std::string path = dir / "corvel.fmj";
  RobotJournal journal(path);
  RequestRecord a = Sample("/net/2.msg"), b = Sample("/net/3.msg");
  ASSERT_EQ(journal.Begin(&a), 0);
  ASSERT_EQ(journal.Commit(a.id), 0);
  ASSERT_EQ(journal.FileSent(a.id, 1), 0);
  ASSERT_EQ(journal.AreaAnnounced(a.id, 0), 0);
  ASSERT_EQ(journal.Begin(&b), 0);
  EXPECT_NE(a.id, b.id);

  std::vector<RequestRecord> open;
  bool damaged = true;
  RobotJournal reader(path);
  ASSERT_EQ(reader.Load(&open, &damaged), 0);
  EXPECT_FALSE(damaged);
  ASSERT_EQ(open.size(), 2u);
  // The marking calls take only the id and cannot touch a, so the expected marks are set by hand.
  a.committed = true;
  a.resent_done[1] = true;
  a.areas_done[0] = true;
  EXPECT_EQ(Show(open[0]), Show(a));
  EXPECT_EQ(Show(open[1]), Show(b));

  // Rewritten as they are, they read back the same; new ids go on from them.
  ASSERT_EQ(reader.Rewrite(open), 0);
  std::vector<RequestRecord> again;
  ASSERT_EQ(RobotJournal(path).Load(&again, &damaged), 0);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(Show(again[0]), Show(a));
  RequestRecord c = Sample("/net/4.msg");
  ASSERT_EQ(reader.Begin(&c), 0);
  // reader learned the ids in use when it loaded the file, so the id of c lies beyond that of b.
  EXPECT_GT(c.id, b.id);

  // Ended records are gone; with the last one the file goes.
  ASSERT_EQ(reader.End(a.id), 0);
  // b and c are left. again held two records before this call, so a Load that appended would give
  // four.
  ASSERT_EQ(RobotJournal(path).Load(&again, &damaged), 0);
  EXPECT_EQ(again.size(), 2u);
  ASSERT_EQ(reader.End(b.id), 0);
  ASSERT_EQ(reader.End(c.id), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(RobotJournal(path).Load(&again, &damaged), 0);
  EXPECT_TRUE(again.empty());
}

TEST(RobotJournalTest, ADamagedTailIsLeftOut) {
  TempDir dir;
  const std::string path = dir / "corvel.fmj";
  RobotJournal journal(path);
  RequestRecord a = Sample("/net/2.msg"), b = Sample("/net/3.msg");
  ASSERT_EQ(journal.Begin(&a), 0);
  ASSERT_EQ(journal.Begin(&b), 0);
  const std::string whole = Slurp(path);
  struct Case {
    std::string name, data;
    size_t records;
    bool damaged;
  };
  std::string flipped = whole;
  flipped[flipped.size() - 3] ^= 0x20;
  // The cut and the flipped bit both fall in the second record, so the first still loads. A wrong
  // magic loses everything, while an empty file is no damage.
  const Case cases[] = {
      {"cut in the second record", whole.substr(0, whole.size() - 5), 1, true},
      {"a changed byte", flipped, 1, true},
      {"no magic", "XXXX" + whole.substr(4), 0, true},
      {"empty", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Put("corvel.fmj", c.data);
    std::vector<RequestRecord> open;
    bool damaged = false;
    ASSERT_EQ(RobotJournal(path).Load(&open, &damaged), 0);
    EXPECT_EQ(open.size(), c.records);
    EXPECT_EQ(damaged, c.damaged);
  }
}

TEST(RobotJournalTest, IdentityLeavesOutTheReceivedBit) {
  std::string msg(200, 'x');
  // Offset 186 is the low byte of the header's attribute word. The 0x05 below adds the received
  // bit, 0x04, to 0x01.
  msg[186] = 0x01;
  std::string received = msg;
  received[186] = 0x05;
  EXPECT_EQ(IdentityOf(msg), IdentityOf(received));
  std::string other = msg;
  // The high byte of the attribute does count. Sizes are equal, so the CRC has to tell them apart.
  other[187] = 0x01;
  EXPECT_NE(IdentityOf(msg).crc, IdentityOf(other).crc);
}

}  // namespace
}  // namespace corvel
