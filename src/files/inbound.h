// Inbound preparation before the toss: bad TICs put back, TIC bundles
// unpacked, TICs renamed in echo order; and the description file taken from
// a received archive.
//
// Archives come from other systems. Each is extracted by its archiver into a
// new private folder (the current directory of the archiver, "%P" = "."),
// and only plain regular files with plain names are taken from there; the
// folder is removed afterwards whatever happened.
#ifndef CORVEL_FILES_INBOUND_H_
#define CORVEL_FILES_INBOUND_H_

#include <string>
#include <vector>

namespace corvel {

// Moves the TICs of BADTICKS back to the first INBOUND directory. A name
// already used there is not replaced: the TIC gets a new unique name.
void RetossBadTicks(bool quiet);

// Unpacks the bundles ("*.z?c", "*.c??", "*.cv?") of every INBOUND
// directory. An unpacked bundle is deleted; one whose unpacker failed, or
// which held something that is not a plain file, is kept under its base
// name + ".bad"; any other bundle stays for a later run. Returns the number
// unpacked: the toss adds it to its Bundles counter.
int UnpackBundles(bool quiet);

// Removes the private folders ("<8 hex digits>.fld", where bundles are
// unpacked and descriptions extracted) that an interrupted run left in the
// inbound directories, logging each; an inbound that is also files_path
// (whose ".fld" folders hold files waiting to be sent) is left alone.
void RemoveLeftoverFolders(const std::vector<std::string>& inbounds, const std::string& files_path,
                           bool quiet);

// Renames the TICs of every INBOUND directory to "<hex seconds>" +
// TICEXTENSION in the order of their echo tags.
void SortTicks(bool quiet);

// The text of ARCHIVEDESCRIPTOR inside archive, as ReadFileToPChar gives
// it; the member is also asked for in upper and in lower case. False (no
// text) when there is none or it cannot be extracted.
bool ExtractDescriptor(const std::string& archive, bool quiet, std::string* text);

}  // namespace corvel

#endif  // CORVEL_FILES_INBOUND_H_
