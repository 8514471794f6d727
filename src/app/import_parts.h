// The steps of MapFidoconfig (internal to src/app): the main configuration
// (import_map.cc), archivers (import_archivers.cc), links
// (import_links.cc) and file echoes (import_areas.cc).
#ifndef CORVEL_APP_IMPORT_PARTS_H_
#define CORVEL_APP_IMPORT_PARTS_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/import_map.h"

namespace corvel {

struct MapContext {
  MapContext(const Fidoconfig& c, const std::string& dir) : cfg(c), out_dir(dir) {}

  const Fidoconfig& cfg;
  std::string out_dir;                   // absolute, with '/'
  std::map<std::string, char> group_of;  // fidoconfig group -> group letter
  std::set<std::string> archivers;       // names written to compress.cfg, upper case
  std::vector<bool> passive;             // per link: +P
  std::vector<bool> paused_out;          // per link: left out of paused echoes
  std::vector<bool> written;             // per link: in nodes.cfg
  std::vector<std::string> area_dirs;    // the echoes' directories
  std::vector<FcNote> notes;

  void Note(const FcPlace& at, const std::string& text, const std::string& why) {
    notes.push_back(FcNote{at, text, why});
  }
  // The letter of a fidoconfig group, 0 when it has none.
  char Letter(const std::string& group) const {
    auto it = group_of.find(group);
    return it != group_of.end() ? it->second : 0;
  }
  // Whether link l gets the files of area: fidoconfig's and htick's access,
  // and a pause where +P does not stand for it.
  bool Receives(const FcArea& area, const FcAreaLink& l) const;
};

// "KEYWORD" padded, then the value, then a line end.
std::string KeywordLine(const std::string& keyword, const std::string& value);

void AssignGroupLetters(MapContext* m);
void DecidePauses(MapContext* m);
std::string ArchiversText(MapContext* m, int* count);
std::string NodesText(MapContext* m, int* count);
std::string AreasText(MapContext* m, int* count);

}  // namespace corvel

#endif  // CORVEL_APP_IMPORT_PARTS_H_
