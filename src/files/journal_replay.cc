/*
 * Completes what an interrupted run still owed, using the journal it left: first the statistics
 * counters, then the file lists, each loaded, updated and stored once. Lists that cannot be stored
 * are noted as unsaved, which makes EndRunJournal keep the journal at the end of the run.
 */
#include "files/journal_replay.h"

#include <map>
#include <string>
#include <vector>

#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "files/filelist.h"
#include "platform/host.h"

namespace corvel {

bool TakeUpRunJournal(RunContext& ctx) {
  const Settings& s = ctx.settings();
  const Logger& log = ctx.log;
  const std::string path = RunJournalPath(s.StatDataPath);
  ctx.journal.SetPaths(path, s.StatDataPath);
  JournalContents journal;
  if (!LoadRunJournal(path, &journal)) return true;
  log.Info(
      "Taking up the journal of an earlier run: " + IntToStr(journal.units.size()) + " file(s)", 1);
  if (journal.damaged) log.Error("The journal " + path + " ends in a damaged record, skipped");
  const bool stats_owed = JournalStatsOwed(journal, s.StatDataPath);
  // Applied only while still owed; otherwise the saved statistics would count the same files
  // twice.
  if (stats_owed) ApplyJournalStats(journal, &ctx.statistics);

  // Each list once, its entries in their order; entering one again only
  // replaces it.
  std::vector<std::string> order;
  // Holds pointers into journal.units, which must not change while this map is in use.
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
    // The first entry supplies the sorting, separator, tag and counters for the whole list.
    const JournalListEntry& first = *entries.front();
    const std::string dir = DirOf(list_path);
    if (!dir.empty() && !IsDirectory(dir)) {
      // The echo's directory is gone: nothing left to list.
      log.Info("Skipping the entries owed to " + list_path + ", its directory is gone", 1);
      continue;
    }
    TFileList list;
    list.Init(list_path, first.sorted, first.separator, first.tag, first.counters);
    // What an entry replaces is removed before it is inserted, so its own new line cannot be
    // removed with it.
    for (const JournalListEntry* e : entries) {
      if (!e->replaces.empty()) list.RemoveMatching(e->replaces);
      list.Insert(e->name, e->description, e->counter);
    }
    if (list.Store("", s.FilelistFormat, log) != 0) {
      failed.push_back(list_path);
      ctx.NoteUnsaved(list_path);
    }
  }
  // While statistics are owed the journal stays whole, since its units still carry the counters.
  // Otherwise it shrinks to the failed lists: with two lists and one failure, only that one's
  // entries remain.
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
      log.Error("Cannot write to " + path + ", " + FileError{err}.Text());
      ctx.NoteUnsaved(path);
    }
  }
  return failed.empty();
}

void EndRunJournal(RunContext& ctx, bool statistics_saved) {
  // The journal goes only when everything it covers is on disk.
  if (!statistics_saved || !ctx.unsaved.empty()) {
    ctx.journal.Close();
    return;
  }
  ctx.journal.Remove();
}

}  // namespace corvel
