/*
 * Builds bundle names from two addresses and an extension mask, and looks for the bundle that
 * still has room. PickBundle starts at FirstExtension, tests the file named by BundleFileName and
 * moves on with Increase until one fits or the counter comes round. Extensions are counted in
 * upper case and turn to lower case only in the file name.
 */
#include "files/bundle.h"

#include "core/crc32.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// The next digit, and whether it wrapped to '0'.
char NextDigit(char c, bool* wrapped) {
  *wrapped = false;
  if ((c >= '0' && c <= '8') || (c >= 'A' && c <= 'Y')) return static_cast<char>(c + 1);
  if (c == '9') return 'A';
  *wrapped = true;
  // 'Z' lands here, and so does a character that is no base-36 digit.
  return '0';
}

}  // namespace

std::string BundleBase(const std::string& main_address, const std::string& link_address) {
  return Format("%08x", {StringCrc32(main_address + link_address)});
}

std::string FirstExtension(const std::string& mask) {
  std::string ext = mask;
  for (char& c : ext) {
    if (c == '#') c = '0';
  }
  return ext;
}

std::string Increase(const std::string& mask, const std::string& ext) {
  WriteLog("DEBUG: ", "Doing Increase( )", 3, false);
  std::string next = ext;
  // A short ext is filled up so that each mask position can be indexed.
  if (next.size() < mask.size()) next.resize(mask.size(), '0');
  size_t count = 0;
  for (char c : mask) count += c == '#' ? 1 : 0;
  if (count == 0) return ext;
  if (count == 1) {
    const size_t pos = mask.find('#');
    if (next[pos] == 'Z') {
      next[pos] = '0';
      return next;
    }
  }
  // Carries from right to left: for "Z##", "Z0Z" wraps its last digit to 0 and raises the one
  // before, giving "Z10".
  for (size_t i = mask.size(); i-- > 0;) {
    if (mask[i] != '#') continue;
    bool wrapped = false;
    next[i] = NextDigit(UpCaseChar(next[i]), &wrapped);
    if (!wrapped) break;
  }
  return next;
}

std::string BundleFileName(const std::string& base, const std::string& ext) {
  return LowerCase(base + "." + ext);
}

std::string PickBundle(const std::string& dir, const std::string& base, const std::string& mask,
                       int64_t max_bundle) {
  const std::string first = FirstExtension(mask);
  std::string ext = first;
  if (max_bundle <= 0) return ext;
  for (;;) {
    // The size is tested before files are added, so with a limit of 100 a bundle of 99 bytes is
    // still chosen.
    DirEntry e;
    if (!StatPath(dir + BundleFileName(base, ext), &e) ||
        static_cast<int64_t>(e.size) < max_bundle) {
      return ext;
    }
    const std::string next = Increase(mask, ext);
    // Every extension of the mask is full (or the mask does not count).
    if (next == first || next == ext) return first;
    ext = next;
  }
}

}  // namespace corvel
