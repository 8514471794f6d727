#include "files/badtable.h"

#include <set>
#include <vector>

#include "core/dates.h"
#include "core/format.h"
#include "core/strutil.h"
#include "ftn/tic.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr char kBoxVertical = '\xB3';
constexpr char kBoxDouble = '\xCD';
constexpr char kBoxJunction = '\xCF';
constexpr int kNameWidth = 12;

// Lines after the two header lines; line ends (LF or CR LF) removed.
std::vector<std::string> ReadEntries(const std::string& text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  if (lines.size() <= 2) return {};
  return std::vector<std::string>(lines.begin() + 2, lines.end());
}

// Names of dir in upper case, whole and as older tables hold them (cut to
// 12 characters).
std::set<std::string> ColumnNames(const std::string& dir) {
  std::set<std::string> names;
  std::vector<DirEntry> entries;
  ListDir(dir, &entries);
  for (const DirEntry& e : entries) {
    names.insert(UpperCase(e.name));
    names.insert(UpperCase(LeftPart(e.name, kNameWidth)));
  }
  return names;
}

// The text after the first n words of line, without leading blanks.
std::string AfterWords(const std::string& line, int n) {
  size_t i = 0;
  for (int w = 0; w < n; ++w) {
    while (i < line.size() && line[i] == ' ') ++i;
    while (i < line.size() && line[i] != ' ') ++i;
  }
  while (i < line.size() && line[i] == ' ') ++i;
  return line.substr(i);
}

// "01 Jan 2000": the long date text without its weekday.
std::string TableDate() {
  const std::string text = LongDateText();
  const size_t blank = text.find(' ');
  return blank == std::string::npos ? text : text.substr(blank + 1);
}

}  // namespace

std::string BadFileTableHeader(bool fancy) {
  std::string header = "   TIC name  |  File name  |   Date    |     Reason";
  if (fancy) {
    for (char& c : header) {
      if (c == '|') c = kBoxVertical;
    }
  }
  return header;
}

std::string BadFileTableRule(bool fancy) {
  if (!fancy) return std::string(79, '=');
  return std::string(13, kBoxDouble) + kBoxJunction + std::string(13, kBoxDouble) + kBoxJunction +
         std::string(11, kBoxDouble) + kBoxJunction + std::string(39, kBoxDouble);
}

int UpdateBadFileTable(const std::string& path, const std::string& tic_name,
                       const std::string& file_name, const std::string& reason, bool fancy) {
  std::vector<std::string> entries;
  std::string text;
  const bool existed = ReadWholeFile(path, &text);
  if (existed) entries = ReadEntries(text);

  if (!entries.empty()) {
    const std::set<std::string> present = ColumnNames(DirOf(path));
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
      const std::string tic = WordAt(entry, 1);
      if (!tic.empty() && IsPlainName(tic) && present.count(UpperCase(tic)) != 0) {
        kept.push_back(entry);
      }
    }
    entries.swap(kept);
    // The whole file name is compared: entry words are the TIC name, the
    // file name and the three words of the date, then the reason.
    const std::string file_key = UpperCase(file_name);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (UpperCase(WordAt(*it, 2)) == file_key && Trim(AfterWords(*it, 5)) == reason) {
        entries.erase(it);
        break;
      }
    }
  }

  if (!tic_name.empty() && !file_name.empty() && !reason.empty()) {
    entries.push_back(" " + PadRight(tic_name, kNameWidth) + " " + PadRight(file_name, kNameWidth) +
                      "  " + Format("%11s", {TableDate()}) + "  " + reason);
  }

  if (entries.empty()) return existed ? RemoveFile(path) : 0;
  std::string out = BadFileTableHeader(fancy) + "\r\n" + BadFileTableRule(fancy) + "\r\n";
  for (const std::string& entry : entries) out += entry + "\r\n";
  return WriteFileAtomic(path, out);
}

}  // namespace corvel
