// The check at the end of `corvel import`: the new node read by `corvel
// check`.
#ifndef CORVEL_APP_IMPORT_CHECK_H_
#define CORVEL_APP_IMPORT_CHECK_H_

#include <string>

namespace corvel {

// Checks the node whose main configuration is config and prints each
// finding as its line ("FILE:LINE: error: TEXT", errors also on standard
// error when that is not where standard output goes) and the summary;
// true when there is no error.
bool CheckImported(const std::string& config);

}  // namespace corvel

#endif  // CORVEL_APP_IMPORT_CHECK_H_
