#include "files/journal_replay.h"

#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/strutil.h"
#include "files/filelist.h"
#include "platform/host.h"

namespace corvel {

namespace {

void Log(const std::string& text, uint16_t level, bool quiet) {
  WriteLog(LogPrefix(), text, level, !quiet);
}

}  // namespace

bool TakeUpRunJournal(RunContext& ctx, bool quiet) {
  const Settings& s = ctx.settings();
  const std::string path = RunJournalPath(s.StatDataPath);
  ctx.journal.SetPaths(path, s.StatDataPath);
  JournalContents journal;
  if (!LoadRunJournal(path, &journal)) return true;
  Log("Taking up the journal of an earlier run: " + IntToStr(journal.units.size()) + " file(s)", 1,
      quiet);
  if (journal.damaged)
    Log("ERROR! The journal " + path + " ends in a damaged record, skipped", 0, quiet);
  const bool stats_owed = JournalStatsOwed(journal, s.StatDataPath);
  if (stats_owed) ApplyJournalStats(journal, &ctx.statistics);

  // Each list once, its entries in their order; entering one again only
  // replaces it.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const JournalListEntry*>> by_list;
  for (const JournalUnit& unit : journal.units) {
    for (const JournalListEntry& e : unit.lists) {
      auto& entries = by_list[e.list_path];
      if (entries.empty()) order.push_back(e.list_path);
      entries.push_back(&e);
    }
  }
  std::vector<std::string> failed;
  for (const std::string& list_path : order) {
    const std::vector<const JournalListEntry*>& entries = by_list[list_path];
    const JournalListEntry& first = *entries.front();
    const std::string dir = DirOf(list_path);
    if (!dir.empty() && !IsDirectory(dir)) {
      // The echo's directory is gone: nothing left to list.
      Log("Skipping the entries owed to " + list_path + ", its directory is gone", 1, quiet);
      continue;
    }
    TFileList list;
    list.Init(list_path, first.sorted, first.separator, first.tag, first.counters);
    for (const JournalListEntry* e : entries) {
      if (!e->replaces.empty()) list.RemoveMatching(e->replaces);
      list.Insert(e->name, e->description, e->counter);
    }
    if (list.Store("", s.FilelistFormat, quiet) != 0) {
      failed.push_back(list_path);
      ctx.NoteUnsaved(list_path);
    }
  }
  if (!stats_owed) {
    // The statistics hold its counters already: only lists not written stay.
    std::vector<JournalUnit> left;
    for (const JournalUnit& unit : journal.units) {
      JournalUnit keep;
      for (const JournalListEntry& e : unit.lists) {
        for (const std::string& f : failed) {
          if (f == e.list_path) keep.lists.push_back(e);
        }
      }
      if (!keep.empty()) left.push_back(std::move(keep));
    }
    const int err = RewriteRunJournal(path, s.StatDataPath, left);
    if (err != 0) {
      Log("ERROR! Cannot write to " + path + ", error " + IntToStr(err), 0, quiet);
      ctx.NoteUnsaved(path);
    }
  }
  return failed.empty();
}

void EndRunJournal(RunContext& ctx, bool statistics_saved) {
  if (!statistics_saved || !ctx.unsaved.empty()) {
    ctx.journal.Close();
    return;
  }
  ctx.journal.Remove();
}

}  // namespace corvel
