// The robot's journal: the open records read from any bytes, written again
// as they are, read back as the same records.
#include "fmgr/robot_journal.h"
#include "fuzz_support.h"

using namespace corvel;

namespace {

// What a record holds, as text, to compare.
std::string Show(const std::vector<RequestRecord>& records) {
  std::string s;
  for (const RequestRecord& r : records) {
    // The flags become letters, so a lost one changes the text: an erase request that is committed
    // ends in "EC", any other that is not in "M-".
    s += r.request + "|" + std::to_string(r.identity.size) + "|" + std::to_string(r.identity.crc) +
         (r.erase ? "E" : "M") + (r.committed ? "C" : "-");
    for (const PendingMessage& m : r.messages) {
      s += "|" + m.folder + "/" + m.pending_name;
      for (const LogNote& n : m.notes) s += "/" + n.text + std::to_string(n.level);
    }
    // resent_done runs parallel to resent. at() throws when it is the shorter, so a load that
    // leaves the two lists out of step ends the run here.
    for (size_t i = 0; i < r.resent.size(); ++i) {
      const ResentFile& f = r.resent[i];
      s += "|" + f.link + "/" + f.area + "/" + f.path + "/" + f.name + "/" + f.desc + "/" +
           f.ldesc + std::to_string(f.crc) + "/" + std::to_string(f.size) + "/" +
           std::to_string(f.mtime) + (f.rescan ? "r" : "s") + (r.resent_done.at(i) ? "+" : "-");
    }
    for (size_t i = 0; i < r.new_areas.size(); ++i) {
      s +=
          "|" + r.new_areas[i].tag + "/" + r.new_areas[i].origin + (r.areas_done.at(i) ? "+" : "-");
    }
    s += "\n";
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::PutFile("corvel.fmj", fuzz::Bytes(data, size));
  std::vector<RequestRecord> open;
  bool damaged = false;
  RobotJournal journal(path);
  // Damage is no failure at this point, since the input is arbitrary bytes; the records that Load
  // still hands over are the ones to be rewritten.
  if (journal.Load(&open, &damaged) != 0) fuzz::Fail("journal unreadable");
  if (journal.Rewrite(open) != 0) fuzz::Fail("journal cannot be rewritten");
  std::vector<RequestRecord> again;
  // A second journal object has only the file to go by. damaged may still be true from the first
  // load, so Load has to set it afresh for this test to pass.
  if (RobotJournal(path).Load(&again, &damaged) != 0 || damaged) {
    fuzz::Fail("rewritten journal unreadable");
  }
  if (Show(again) != Show(open))
    fuzz::Fail("journal does not read back as written", Show(open), Show(again));
  fuzz::Remove("corvel.fmj");
  return 0;
}
