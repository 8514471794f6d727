// Bundle names: the base from the two address texts, the extension counter
// and the choice of the bundle that takes the next files.
#ifndef CORVEL_FILES_BUNDLE_H_
#define CORVEL_FILES_BUNDLE_H_

#include <cstdint>
#include <string>

namespace corvel {

// StringCrc32 of main_address followed by link_address, 8 lower-case hex
// digits.
std::string BundleBase(const std::string& main_address, const std::string& link_address);

// The mask with every '#' replaced by '0'.
std::string FirstExtension(const std::string& mask);

// The extension after ext for mask: each '#' of the mask is a base-36 digit
// (0-9, A-Z), the rightmost counting fastest; all of them wrap to '0'
// together. A mask without '#' keeps ext.
std::string Increase(const std::string& mask, const std::string& ext);

// The file name of a bundle: base + "." + ext in lower case.
std::string BundleFileName(const std::string& base, const std::string& ext);

// The extension of the bundle in dir (ending with '/') that takes the next
// files: the first one, and while max_bundle > 0 and that bundle has reached
// max_bundle bytes the next one. When every extension of the mask is full
// the first one is used.
std::string PickBundle(const std::string& dir, const std::string& base, const std::string& mask,
                       int64_t max_bundle);

}  // namespace corvel

#endif  // CORVEL_FILES_BUNDLE_H_
