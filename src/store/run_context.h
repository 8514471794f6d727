// The state of one run, owned by the run driver and handed to the command:
// its configuration tables, the traffic statistics, the serials and the
// outbound (the busy flags and flow files it holds).
#ifndef CORVEL_STORE_RUN_CONTEXT_H_
#define CORVEL_STORE_RUN_CONTEXT_H_

#include <string>
#include <vector>

#include "config/tables.h"
#include "core/log.h"
#include "ftn/outbound.h"
#include "store/journal.h"
#include "store/serial.h"
#include "store/statdata.h"

namespace corvel {

struct RunContext {
  // The prefix of the command running and the -Q choice.
  Logger log;
  Tables tables;
  Statistics statistics;
  SerialState serials;
  // What the run owes to the file lists and the statistics until they are
  // saved (store/journal.h).
  RunJournal journal;
  // The files that could not be saved, for the run's last line.
  std::vector<std::string> unsaved;
  // Faults of this host the command met and went on after (a write, a
  // move, a removal that failed, a program missing): the run ends with exit
  // code 1 and its last line names them. Refused input from a peer is no
  // failure.
  std::vector<std::string> failures;
  // The busy flags and flow files of the run; given back when it ends.
  Outbound outbound;

  void NoteUnsaved(const std::string& what) { AddOnce(&unsaved, what); }
  void NoteFailure(const std::string& what) { AddOnce(&failures, what); }
  bool Failed() const { return !unsaved.empty() || !failures.empty(); }

  Settings& settings() { return tables.settings; }
  const Settings& settings() const { return tables.settings; }

  // Serials through the sequence file MSGIDSEQ (see store/serial.h).
  std::string NextSerial() { return corvel::NextSerial(serials, settings().MsgIdSeq); }
  std::string UniqueName() { return corvel::UniqueName(serials, settings().MsgIdSeq); }
  // A fresh TIC name (TICEXTENSION) not taken in dir.
  std::string UniqueTicName(const std::string& dir) {
    return corvel::UniqueTicName(serials, settings().MsgIdSeq, dir, settings().TicExtension);
  }
  int MakeTempFolder(const std::string& dir, std::string* path) {
    return corvel::MakeTempFolder(serials, settings().MsgIdSeq, dir, path);
  }

 private:
  static void AddOnce(std::vector<std::string>* list, const std::string& what) {
    for (const std::string& u : *list) {
      if (u == what) return;
    }
    list->push_back(what);
  }
};

}  // namespace corvel

#endif  // CORVEL_STORE_RUN_CONTEXT_H_
