// What the bundles of one link hold, by name, so that no bundle ever gets
// two members of one name: archivers replace a member of the name they
// add, and the TIC that described the first one would then fail its CRC at
// the link. Members added in this run are remembered; a bundle that was
// there before is listed once with its archiver's View command.
#ifndef CORVEL_FILES_BUNDLE_MEMBERS_H_
#define CORVEL_FILES_BUNDLE_MEMBERS_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "store/serial.h"

namespace corvel {

// Whether a line of an archiver's listing names the member name: the name
// stands in it between blanks, path separators, a ')' or the line's ends,
// compared without regard to case. Listings put the name in various
// columns; a false match only sends a member to the next bundle.
bool ListingLineNames(const std::string& line, const std::string& name);

class BundleMembers {
 public:
  // view and extract are the archiver's commands ("%A" the bundle, "%F" a
  // member, "%P" where to extract); members are extracted for a comparison
  // into a fresh folder below scratch_dir (FILESPATH), named by serials.
  BundleMembers(const std::string& view, const std::string& extract, const std::string& scratch_dir,
                SerialState* serials, const std::string& seq_file);

  // Whether path may be packed into bundle under its own name: the bundle
  // holds no member of that name (in any case), or one with the same
  // contents (the same file packed by a run that ended before it could
  // rewrite the flow file). A bundle whose members cannot be listed takes
  // nothing.
  bool Takes(const std::string& bundle, const std::string& path);
  // Whether bundle holds (or may hold, when it cannot be listed) a member
  // named name.
  bool Holds(const std::string& bundle, const std::string& name);
  // name (a file name) was packed into bundle.
  void Added(const std::string& bundle, const std::string& name);

 private:
  struct Contents {
    bool known = false;                // listed, or made in this run
    std::vector<std::string> listing;  // the View command's lines
    std::set<std::string> added;       // upper-case names packed in this run
  };
  Contents& Of(const std::string& bundle);
  // Whether the member name of bundle holds what path holds.
  bool SameMember(const std::string& bundle, const std::string& name, const std::string& path);

  std::string view_, extract_, scratch_dir_;
  SerialState* serials_;
  std::string seq_file_;
  std::map<std::string, Contents> bundles_;  // by upper-case path
};

}  // namespace corvel

#endif  // CORVEL_FILES_BUNDLE_MEMBERS_H_
