// The check at the end of `corvel import`: the new node read as a run
// reads it.
#ifndef CORVEL_APP_IMPORT_CHECK_H_
#define CORVEL_APP_IMPORT_CHECK_H_

#include <string>

namespace corvel {

// Reads the node whose main configuration is config, prints each problem
// as "FILE:LINE: error: TEXT" and a summary line; true when there is no
// error.
bool CheckImported(const std::string& config);

}  // namespace corvel

#endif  // CORVEL_APP_IMPORT_CHECK_H_
