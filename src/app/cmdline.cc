/*
 * This code turns the program's arguments into a CommandLine and a ParseResult, and builds the
 * banner, usage and help texts. ParseCommandLine takes off a leading configuration switch, reads
 * the command and joins the remaining words into one string, kept both as typed and in upper case.
 * SplitWords cuts the upper-case string into words, which the command's own parser compares with
 * its switches; where spelling matters, the same positions are read from the typed string, so the
 * two must stay equally long. The text builders return lines of coloured pieces, which PrintLines
 * writes to the console and PlainText joins without colour.
 */
#include "app/cmdline.h"

#include "core/log.h"
#include "core/strutil.h"

namespace corvel {

namespace {

using C = ConsoleColor;

// The names are in upper case and are compared exactly. A new command needs an entry here and a
// branch in ParseCommandLine; without the branch it would run with its switches unread. Its texts
// go into UsageLines and CommandHelpLines.
const char* const kCommands[] = {"TOSS", "SEND", "FMGR",  "NOTIFY",
                                 "HELP", "STAT", "CLEAN", "REPORT"};

// A word of the argument text with its 0-based bounds [start, end).
struct Word {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

// Quotes mean nothing here: "MY FILE" in quotes gives two words, the first with the opening quote
// and the second with the closing one, and ParseSend puts them together again. No word is ever
// empty, so callers may look at its first character. For "-Q  X" the bounds are [0,2) and [4,5).
std::vector<Word> SplitWords(const std::string& s) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSeparator(s[i])) ++i;
    // Reached when separators end the text, as after JoinArgs, which puts a blank behind each
    // word. Without it an empty word would be added.
    if (i >= s.size()) break;
    Word w;
    w.start = i;
    while (i < s.size() && !IsSeparator(s[i])) ++i;
    w.end = i;
    w.text = s.substr(w.start, w.end - w.start);
    words.push_back(w);
  }
  return words;
}

bool StartsWith(const std::string& s, const std::string& head) {
  // A text shorter than the head simply compares unequal, so no length check is needed before the
  // call.
  return s.compare(0, head.size(), head) == 0;
}

// The test for an empty text comes first because back() may not be called on one.
bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

// "?", "/?", "-?" and the Linux forms -h and --help (any case).
bool IsHelpRequest(const std::string& word) {
  const std::string w = UpperCase(word);
  return w == "?" || w == "/?" || w == "-?" || w == "-H" || w == "--HELP";
}

bool IsVersionRequest(const std::string& word) { return UpperCase(word) == "--VERSION"; }

// Decimal text to a 16-bit number; anything else gives 0.
int16_t ShortOrZero(const std::string& s) {
  int64_t v = 0;
  // Checked before the cast, so 40000 gives 0 and not the wrapped value -25536.
  if (!ParseDecimal(s, &v) || v < INT16_MIN || v > INT16_MAX) return 0;
  return static_cast<int16_t>(v);
}

// The word as typed at the place of w (the upper-cased text has the same
// length).
std::string Typed(const CommandLine& cl, const Word& w) {
  return cl.ArgsAsTyped.substr(w.start, w.end - w.start);
}

// Always returns false, so a parser can set the message and fail in one statement. The message
// shows the word as the user spelled it.
bool UnknownSwitch(const Word& w, CommandLine* cl) {
  cl->Problem = "ERROR! Unknown switch for " + cl->Command + ": " + Typed(*cl, w);
  return false;
}

// Switches are compared as whole words, so -BS is refused and not read as -B and -S. A word
// without a dash is refused too. Parsing stops at the first unknown word, and flags set before it
// stay set.
bool ParseToss(const std::vector<Word>& words, CommandLine* cl) {
  for (const Word& w : words) {
    const std::string& t = w.text;
    if (t == "-B") {
      cl->RetossBad = true;
    } else if (t == "-S") {
      cl->NoSecurity = true;
    } else if (t == "-C") {
      cl->NoCrcCheck = true;
    } else if (t == "-D") {
      cl->CheckDirDesc = true;
    } else if (t == "-F") {
      cl->CheckFilelist = true;
    } else if (t == "-A") {
      cl->AnnounceAfter = true;
    } else if (t == "-N") {
      cl->NoTicSort = true;
    } else if (t == "-U") {
      cl->NoDupeCheck = true;
    } else if (t == "-Q") {
      cl->Quiet = true;
    } else {
      return UnknownSwitch(w, cl);
    }
  }
  return true;
}

// The order is fixed: the file name, then the area, then switches in any order. The first two are
// taken by position, whatever they look like. Missing ones are not refused here: the fields stay
// empty and the result is still true.
bool ParseSend(const std::vector<Word>& words, CommandLine* cl) {
  const std::string& typed = cl->ArgsAsTyped;
  size_t i = 0;
  if (i < words.size()) {
    std::string name = words[i++].text;
    // A quoted name with blanks was split into words, so words are added until one ends with the
    // closing quote. For "MY FILE.ZIP" NODELIST the loop takes one more word, and i is left at
    // NODELIST.
    if (!name.empty() && name.front() == '"' && !EndsWith(name, '"')) {
      while (!EndsWith(name, '"')) {
        // The words ran out before a closing quote came; without this test the loop would read
        // past the end.
        if (i >= words.size()) {
          cl->Problem = "ERROR! No closing quote after the SEND file name " + Typed(*cl, words[0]);
          return false;
        }
        // One blank is put between the words however many were typed. The typed copy made below
        // keeps the original spacing.
        name += " " + words[i++].text;
      }
    }
    cl->SendFileName = Cut255(Trim(name, '"'));
    // The same words as typed, blanks between them kept.
    const size_t from = words[0].start;
    // At this point i is one past the last word of the name, so the range runs from the first
    // word's start to the end of word i - 1.
    cl->SendFileNameTyped = Cut255(Trim(typed.substr(from, words[i - 1].end - from), '"'));
  }
  // Taken from the upper-case text, so the area name does not depend on how it was typed.
  if (i < words.size()) cl->SendArea = words[i++].text;
  // The index is moved by hand because a description can take up several words.
  while (i < words.size()) {
    const std::string& t = words[i].text;
    if (t == "-D") {
      if (i + 1 >= words.size()) {
        cl->Problem = "ERROR! No description after -D for SEND";
        return false;
      }
      // The word's bounds come from the upper-case text but are used on the typed one, so the
      // description keeps its case.
      const Word& d = words[i + 1];
      if (typed[d.start] != '"') {
        cl->SendDescription = typed.substr(d.start, d.end - d.start);
        // Passes over both the switch and its one-word description.
        i += 2;
        continue;
      }
      // The quote is looked for in the typed text and not word by word, so blanks inside the
      // description are kept. In F A -D "New  list" -Q the opening quote is at 7 and the closing
      // one at 17, which gives the 9 characters from position 8.
      size_t close = typed.find('"', d.start + 1);
      if (close == std::string::npos) {
        cl->Problem = "ERROR! No closing quote after -D for SEND: " + Trim(typed.substr(d.start));
        return false;
      }
      cl->SendDescription = typed.substr(d.start + 1, close - d.start - 1);
      // Continue after the word that holds the closing quote.
      size_t j = i + 1;
      while (j < words.size() && words[j].end <= close) ++j;
      // The loop above stops at the word whose end lies beyond the quote, the end being exclusive.
      // In the example "New ends at 11 and is passed, list" ends at 18 and is the stop, so parsing
      // goes on with -Q.
      i = j + 1;
      continue;
    }
    // The exact -D was handled above, so this catches a description written without a blank, such
    // as -Dtext, and refuses it.
    if (StartsWith(t, "-D")) return UnknownSwitch(words[i], cl);
    if (StartsWith(t, "-M")) {
      // The value follows the switch directly and comes from the upper-case text: -Mlist gives
      // LIST. A bare -M leaves the name empty and is no error. The -R value below works the same
      // way.
      cl->MagicName = t.substr(2);
    } else if (StartsWith(t, "-R")) {
      cl->ReplaceName = t.substr(2);
    } else if (t == "-N") {
      cl->NoFileBase = true;
    } else if (t == "-E") {
      cl->EraseSource = true;
    } else if (t == "-A") {
      cl->AnnounceAfter = true;
    } else if (t == "-U") {
      cl->NoDupeCheck = true;
    } else if (t == "-F") {
      cl->DescIsFileList = true;
    } else if (t == "-W") {
      cl->ConvertDescription = true;
    } else if (t == "-Q") {
      cl->Quiet = true;
    } else {
      return UnknownSwitch(words[i], cl);
    }
    // Reached by the switches that take up one word; the -D branches have moved the index
    // themselves.
    ++i;
  }
  return true;
}

bool ParseFmgr(const std::vector<Word>& words, CommandLine* cl) {
  for (const Word& w : words) {
    const std::string& t = w.text;
    if (StartsWith(t, "-N")) {
      // -N5 gives 5, while text that is no 16-bit number gives 0 and is not reported as an error.
      cl->MaxMessages = ShortOrZero(t.substr(2));
    } else if (t == "-K") {
      cl->ForceErase = true;
    } else if (t == "-Q") {
      cl->Quiet = true;
    } else {
      return UnknownSwitch(w, cl);
    }
  }
  return true;
}

void ParseTargets(CommandLine* cl) {
  std::string text = cl->ArgsUpper;
  size_t q = text.find("-Q");
  if (q != std::string::npos) {
    text.erase(q, 2);
    cl->Quiet = true;
  }
  cl->TargetAddresses = text;
}

// A word without a dash is the name, and the last one given wins. Switches other than -G must
// match as a whole, so -RN is not mistaken for -R.
bool ParseStat(const std::vector<Word>& words, CommandLine* cl) {
  for (const Word& w : words) {
    const std::string& t = w.text;
    if (t.front() != '-') {
      cl->StatName = t;
    } else if (t == "-R") {
      cl->ResetAreas = true;
    } else if (t == "-RN") {
      // Resetting the nodes includes resetting the areas, so -RN needs no -R beside it.
      cl->ResetAreas = true;
      cl->ResetNodes = true;
    } else if (StartsWith(t, "-G")) {
      // The groups follow the switch directly, in upper case: -Gab gives AB.
      cl->StatGroups = t.substr(2);
    } else if (t == "-N") {
      cl->IncludeIdle = true;
    } else if (t == "-A") {
      cl->StatAreasOnly = true;
    } else if (t == "-O") {
      cl->Overwrite = true;
    } else if (t == "-Q") {
      cl->Quiet = true;
    } else {
      return UnknownSwitch(w, cl);
    }
  }
  return true;
}

bool ParseClean(const std::vector<Word>& words, CommandLine* cl) {
  for (const Word& w : words) {
    if (w.text != "-Q") return UnknownSwitch(w, cl);
    cl->Quiet = true;
  }
  return true;
}

// -A and -F may be given together; both flags are then set, and nothing here settles which of them
// counts.
bool ParseReport(const std::vector<Word>& words, CommandLine* cl) {
  for (const Word& w : words) {
    if (w.text == "-A") {
      cl->AreasOnly = true;
    } else if (w.text == "-F") {
      cl->FilesOnly = true;
    } else if (w.text == "-Q") {
      cl->Quiet = true;
    } else {
      return UnknownSwitch(w, cl);
    }
  }
  return true;
}

// One usage line of a command: name, synopsis, description.
TextLine CommandLineOfUsage(const char* name, const char* synopsis, const char* description) {
  // Nothing is padded here. The blanks that line up the columns are part of the strings passed in,
  // so a changed synopsis needs its description adjusted.
  return {{name, C::kBrightWhite}, {synopsis, C::kLightCyan}, {description, C::kLightGrey}};
}

TextLine Switch(const char* sw, const char* text) {
  return {{sw, C::kYellow}, {text, C::kLightGrey}};
}

TextLine Plain(const std::string& text) { return {{text, C::kLightGrey}}; }

TextLine Heading(const std::string& text) { return {{text, C::kBrightWhite}}; }

}  // namespace

// Compares the exact spelling, so the caller must convert the command to upper case first.
bool IsKnownCommand(const std::string& command) {
  for (const char* c : kCommands) {
    if (command == c) return true;
  }
  return false;
}

// Puts back the quotes that the shell removed, so that ParseSend can tell where a name or
// description with blanks ends. The words MY FILE.ZIP and NODELIST become "MY FILE.ZIP" NODELIST
// with a blank at the end.
std::string JoinArgs(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (w.find(' ') != std::string::npos) {
      out += "\"" + w + "\" ";
    } else {
      out += w + " ";
    }
  }
  return Cut255(out);
}

// Clears the result first, so nothing remains from an earlier call. The values kUnknownCommand and
// kBadSwitch come with a message in Problem. The order of the tests matters: help and version
// requests are answered before the command is judged, and help for a command before its switches
// are parsed.
ParseResult ParseCommandLine(const std::vector<std::string>& args, CommandLine* cl) {
  *cl = CommandLine();
  // The test for no arguments has to come first, since the other one reads args[0].
  if (args.empty() || IsHelpRequest(args[0])) return ParseResult::kUsage;
  if (IsVersionRequest(args[0])) return ParseResult::kVersion;
  size_t next = 0;
  const std::string& first = args[0];
  // Counts only as the very first argument, with a dash or a slash and in either case. Whatever
  // follows the letter is the path, as in -cnew.cfg.
  if (first.size() >= 2 && (first[0] == '-' || first[0] == '/') && UpCaseChar(first[1]) == 'C') {
    cl->HasConfigPath = true;
    cl->ConfigPath = Cut255(first.substr(2));
    next = 1;
    // A bare -c takes the next word as its path unless that word is a command or a request for
    // help or the version. So -c my.cfg TOSS uses up two arguments, while -c TOSS leaves the path
    // empty and still runs TOSS.
    if (first.size() == 2 && args.size() > 1 && !IsKnownCommand(UpperCase(args[1])) &&
        !IsHelpRequest(args[1]) && !IsVersionRequest(args[1])) {
      cl->ConfigPath = Cut255(args[1]);
      next = 2;
    }
  }
  if (next < args.size()) cl->Command = Cut255(UpperCase(args[next]));
  std::vector<std::string> rest;
  // When no command was given, next + 1 is already past the end and the rest stays empty.
  for (size_t i = next + 1; i < args.size(); ++i) rest.push_back(args[i]);
  cl->ArgsAsTyped = JoinArgs(rest);
  // Made from the joined text in one step, so that a word's position is the same in both strings.
  cl->ArgsUpper = UpperCase(cl->ArgsAsTyped);

  // Asked again because the request may come after the configuration switch, where the test at the
  // top did not see it.
  if (IsHelpRequest(cl->Command)) return ParseResult::kUsage;
  if (IsVersionRequest(cl->Command)) return ParseResult::kVersion;
  if (!IsKnownCommand(cl->Command)) {
    // An absent command and a wrong one share the result but not the message; args[next] may be
    // read only in the second case.
    cl->Problem = next < args.size() ? "ERROR! Unknown command: " + args[next]
                                     : std::string("ERROR! No command given");
    return ParseResult::kUnknownCommand;
  }
  const std::vector<Word> words = SplitWords(cl->ArgsUpper);
  // Only the first word after the command counts. The form /? is not accepted here, unlike before
  // the command, and goes on to the command's parser.
  if (!words.empty() && (words[0].text == "?" || words[0].text == "-?" || words[0].text == "-H" ||
                         words[0].text == "--HELP")) {
    return ParseResult::kCommandHelp;
  }
  // Stays true for NOTIFY and HELP, whose parser reports no errors.
  bool ok = true;
  const std::string& cmd = cl->Command;
  if (cmd == "TOSS") {
    ok = ParseToss(words, cl);
  } else if (cmd == "SEND") {
    ok = ParseSend(words, cl);
  } else if (cmd == "FMGR") {
    ok = ParseFmgr(words, cl);
  } else if (cmd == "NOTIFY" || cmd == "HELP") {
    ParseTargets(cl);
  } else if (cmd == "STAT") {
    ok = ParseStat(words, cl);
  } else if (cmd == "CLEAN") {
    ok = ParseClean(words, cl);
  } else if (cmd == "REPORT") {
    ok = ParseReport(words, cl);
  }
  return ok ? ParseResult::kRun : ParseResult::kBadSwitch;
}

std::vector<TextLine> BannerLines() {
  // Padded to 26 characters so that the text after it starts in the same column for a shorter
  // version number.
  const std::string title = PadRight(std::string(kProductTag) + " v" + kVersion, 26);
  return {
      {{title, C::kBrightWhite}, {" FTN TICs & Files Processor", C::kLightCyan}},
      {{"Compiled on " + PadRight(kBuildTime, 20), C::kLightGrey}},
      {},
  };
}

std::string VersionLine() { return std::string(kProductTag) + " v" + kVersion; }

std::vector<TextLine> UsageLines() {
  return {
      Heading("Usage:"),
      {},
      {{"CORVEL ", C::kBrightWhite},
       {"[-cNewCfg]", C::kLightCyan},
       {" COMMAND ", C::kYellow},
       {"[switches]", C::kLightCyan}},
      {},
      Heading("Commands are:"),
      {},
      CommandLineOfUsage("TOSS   ", "[switches] [-Q]",
                         "                         - Toss inbound files"),
      CommandLineOfUsage("SEND   ", "<NAME|MASK> <AREA> [parameters] [-Q]",
                         "    - Send file to filearea"),
      CommandLineOfUsage("FMGR   ", "[-N<msgs>] [-K] [-Q] ",
                         "                   - Scan for FileMgr requests"),
      CommandLineOfUsage("NOTIFY ", "[Addr [Addr] ...] [-Q] ",
                         "                 - Send FileMgr notify messages"),
      CommandLineOfUsage("HELP   ", "[Addr [Addr] ...] [-Q] ",
                         "                 - Send FileMgr help messages"),
      CommandLineOfUsage("STAT   ", "[NAME] [switches] [-Q] ",
                         "                 - Generate statistics"),
      CommandLineOfUsage("CLEAN  ", "[-Q] ",
                         "                                   - Erase sent files"),
      CommandLineOfUsage("REPORT ", "[-A] [-F] [-Q] ",
                         "                         - Make announce(s)"),
      CommandLineOfUsage("IMPORT ", "<FIDOCONFIG> [-o DIR] [--force]",
                         "         - Convert a husky fidoconfig"),
      {},
      {{"Note: ", C::kLightGrey},
       {"<>", C::kLightCyan},
       {" parameters are required, ", C::kLightGrey},
       {"[]", C::kLightCyan},
       {" parameters are optional", C::kLightGrey}},
      {},
      {{"Call '", C::kLightGrey},
       {"CORVEL <command> ?", C::kYellow},
       {"' for more detailed help...", C::kLightGrey}},
  };
}

// The name must be in upper case, as ParseCommandLine leaves it in Command. A name without a
// branch gives an empty list. The three helpers append to the same list, so the order of the calls
// is the order on the screen.
std::vector<TextLine> CommandHelpLines(const std::string& command) {
  std::vector<TextLine> out;
  auto head = [&](const char* synopsis, const char* description) {
    out.push_back({{"CORVEL ", C::kBrightWhite},
                   {command, C::kYellow},
                   {synopsis, C::kLightCyan},
                   {description, C::kLightGrey}});
  };
  auto switches = [&]() {
    out.push_back({});
    out.push_back(Heading("<switches>"));
    out.push_back({});
  };
  // The closing part shared by NOTIFY and HELP. It includes the -Q line, so those branches add
  // none themselves; the argument is the one sentence that differs.
  auto addresses = [&](const char* flagged) {
    out.push_back({});
    out.push_back(Plain(" Addresses may contain '*' and '?' wildcards, e.g. 2:5020/* or 2:*/1?"));
    out.push_back(Plain(" If no address is specified, the mails will be sent to all nodes"));
    out.push_back(Plain(flagged));
    out.push_back(Switch("-Q", " : be quiet while creating messages (suppress screen output)"));
  };
  if (command == "TOSS") {
    head(" [-B] [-S] [-C] [-U] [-N] [-D] [-F] [-A] [-Q] ", "- process inbound files");
    switches();
    out.push_back(Switch("-B", " : retoss ticks from BadTicksPath directory"));
    out.push_back(Switch("-S", " : disable all security checks"));
    out.push_back(Switch("-C", " : disable all CRC checks"));
    out.push_back(Switch("-U", " : disable all dupe checks"));
    out.push_back(Switch("-N", " : do not perform TICs sorting before tossing"));
    out.push_back(Switch("-D", " : check for DIR.BBS in areas and create if needed"));
    out.push_back(Switch("-F", " : check for FILES.BBS in areas and create if needed"));
    out.push_back(Switch("-A", " : after tossing, make announce about processed file(s)"));
    out.push_back(Switch("-Q", " : be quiet while tossing (suppress screen output)"));
  } else if (command == "SEND") {
    head(" <NAME> <AREA> [-D \"<dsc>\"] [-M<m>] [-R<r>] [switches] ", "- send file");
    out.push_back({});
    out.push_back(Heading("<parameters>"));
    out.push_back({});
    out.push_back(Switch("NAME    ", " : path and name|mask to send"));
    out.push_back(Switch("AREA    ", " : filearea to send, must exist before sending"));
    switches();
    out.push_back(Switch("-D \"<d>\"",
                         " : file description or <@desc> name of text file contains description"));
    out.push_back(Plain(
        "              If there are no spaces in file description, the double quotes may be"));
    out.push_back(Plain("            omitted"));
    out.push_back(Switch("-M<m>   ", " : file's magic name to FREQ"));
    out.push_back(Switch("-R<r>   ", " : REPLACE keyword to place in TIC. Use carefully!"));
    out.push_back(Switch("-N      ", " : do not copy file to filebase"));
    out.push_back(Switch("-F      ", " : treat -D @desc as files.bbs-alike list of files."));
    out.push_back(
        Plain("           If none -D @desc given, look for Filelist in current directory."));
    out.push_back(Switch("-E      ", " : erase original file after sending"));
    out.push_back(Switch("-A      ", " : after sending, make announce about processed file(s)"));
    out.push_back(Switch("-U      ", " : disable dupe checking"));
    out.push_back(Switch(
        "-W      ", " : convert the -D description from cp1251 to cp866. Win32 version only."));
    out.push_back(Switch("-Q      ", " : be quiet while sending (suppress screen output)"));
  } else if (command == "FMGR") {
    head(" [-N<msgs>] [-K] [-Q] ", "- scan for FileMgr requests");
    switches();
    out.push_back(Switch("-N<m>", " : process only <msgs> messages at one time"));
    out.push_back(Switch("-K   ", " : force message erasing after process"));
    out.push_back(Switch("-Q   ", " : be quiet while processing (suppress screen output)"));
  } else if (command == "NOTIFY") {
    head(" [Addr [Addr] ...] [-Q] ", "- send FileMgr notify messages to selected");
    out.push_back(Plain("                                       or all nodes"));
    switches();
    addresses(" flagged to receive notify messages ('SendNotify=Yes').");
  } else if (command == "HELP") {
    head(" [Addr [Addr] ...] [-Q] ", "- send FileMgr help messages to selected");
    out.push_back(Plain("                                     or all nodes"));
    switches();
    addresses(" flagged to receive help messages ('SendHelp=Yes').");
  } else if (command == "STAT") {
    head(" [NAME] [-R[N]] [-G<groups>] [-N] [-A] [-O] [-Q]", "- generate area");
    out.push_back(
        Plain("                                                             and node statistics"));
    switches();
    out.push_back(Switch("-R[N]", " : reset area (and node) data after statistics is generated"));
    out.push_back(Switch("-G<g>", " : generate statistics for areas belonging to <groups>"));
    out.push_back(Switch("-N   ", " : include no-traffic areas in statistics"));
    out.push_back(Switch("-A   ", " : don't include list of nodes, only show areas"));
    out.push_back(
        Switch("-O   ", " : overwrite statistics file instead of appending new statistics"));
    out.push_back(Switch("-Q   ", " : be quiet while making statistics (suppress screen output)"));
  } else if (command == "CLEAN") {
    head(" [-Q] ", "- erase sent files from outbound");
    switches();
    out.push_back(Switch("-Q", " : be quiet while cleaning (suppress screen output)"));
  } else if (command == "REPORT") {
    head(" [-A] [-F] [-Q] ", "- generate announces about received files, etc.");
    switches();
    out.push_back(Switch("-A", " : make announces of new created areas only"));
    out.push_back(Switch("-F", " : make announces of received files only"));
    out.push_back(Switch("-Q", " : be quiet while making reports (suppress screen output)"));
  }
  return out;
}

// Each line ends with a line break, the last one too, and an empty line gives just the break.
std::string PlainText(const std::vector<TextLine>& lines) {
  std::string out;
  for (const TextLine& line : lines) {
    for (const TextPiece& piece : line) out += piece.text;
    out += "\n";
  }
  return out;
}

void PrintLines(const std::vector<TextLine>& lines) {
  for (const TextLine& line : lines) {
    for (const TextPiece& piece : line) {
      // Set before each piece, because the colour stays in force for whatever is written next.
      ConsoleSetColor(piece.color);
      ConsoleWrite(piece.text);
    }
    // Goes back to the default before the line ends, so that no colour carries over into later
    // output.
    ConsoleSetColor(C::kDefault);
    ConsoleWriteLine("");
  }
}

}  // namespace corvel
