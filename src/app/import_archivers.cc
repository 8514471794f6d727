// compress.cfg of an imported node: Pack and Unpack lines paired by the
// kind of archive they handle.
#include <algorithm>
#include <string_view>

#include "app/import_parts.h"
#include "core/strutil.h"

namespace corvel {

namespace {

// A row serves three lookups: by archiver name or extension, by signature at its offset, and by
// program name.
struct Kind {
  const char* name;  // the archiver's name when no Pack line names it
  const char* extension;
  int offset;
  const char* ident;     // hex, as compress.cfg takes it
  const char* programs;  // program names that handle it, blank-separated
};

// The searches return the first row that fits, so order matters when a short signature fits
// several. Callers keep pointers to rows and compare them by address, which is why the table must
// stay a single static array.
const Kind kKinds[] = {
    {"ZIP", "zip", 0, "504B0304", "zip unzip pkzip pkunzip zipinternal unzipinternal"},
    {"ARJ", "arj", 0, "60EA", "arj unarj"},
    {"LHA", "lzh", 2, "2D6C68", "lha jlha lharc"},
    {"7Z", "7z", 0, "377ABCAF", "7z 7za 7zr 7zz"},
    {"RAR", "rar", 0, "52617221", "rar unrar"},
    {"HA", "ha", 0, "4841", "ha"},
    {"ZOO", "zoo", 20, "DCA7C4FD", "zoo"},
    {"CAB", "cab", 0, "4D534346", "cabextract lcab"},
};

// One definition in the making.
struct Def {
  // At least one of pack and unpack is set. Both point into the vectors of m->cfg, which must not
  // change while a Def is in use.
  std::string name;
  const Kind* kind = nullptr;
  const FcPacker* pack = nullptr;
  const FcUnpacker* unpack = nullptr;
};

// The bare program name, so that "/usr/bin/ZIP -9 $a $f" is looked up as "zip".
std::string Program(const std::string& command) {
  return LowerCase(FileNameOf(WordAt(command, 1)));
}

const Kind* KindOfProgram(const std::string& command) {
  const std::string p = Program(command);
  for (const Kind& k : kKinds) {
    for (int w = 1; w <= WordCount(k.programs); ++w) {
      if (p == WordAt(k.programs, w)) return &k;
    }
  }
  return nullptr;
}

// Takes the name or the extension in any case: "lha" and "LZH" both find the LHA row.
const Kind* KindOfName(const std::string& name) {
  const std::string n = UpperCase(name);
  for (const Kind& k : kKinds) {
    if (n == k.name || n == UpperCase(k.extension)) return &k;
  }
  return nullptr;
}

// The signature's bytes up to its first "??", at most four.
std::string IdentBytes(const std::string& sig) {
  size_t n = 0;
  while (n + 1 < sig.size() && n < 8 && sig[n] != '?') n += 2;
  return UpperCase(sig.substr(0, n));
}

// The signature decides before the program name. Either side may be the shorter one: "504B" at
// offset 0 fits ZIP, and so does a text longer than the table's. An empty signature would be a
// prefix of every row, so it is passed over and the program name is used.
const Kind* KindOfUnpack(const FcUnpacker& u) {
  const std::string bytes = IdentBytes(u.signature);
  for (const Kind& k : kKinds) {
    const std::string ident = k.ident;
    if (u.offset == k.offset && !bytes.empty() &&
        (ident.starts_with(bytes) || bytes.starts_with(ident))) {
      return &k;
    }
  }
  return KindOfProgram(u.command);
}

// A command with $a, $f and $p as %A, %F and %P; "" with a note when
// Corvelline cannot run it as it stands.
std::string Command(MapContext* m, const FcPlace& at, const std::string& keyword,
                    const std::string& cmd, bool extract) {
  const std::string low = LowerCase(Trim(cmd));
  if (low == "zipinternal" || low == "unzipinternal") {
    m->Note(at, keyword + " " + cmd, "the zip and unzip programs stand for husky's own zip");
    return extract ? "unzip -o -qq %A %F -d %P" : "zip -9 -j -q %A %F";
  }
  std::string out;
  for (size_t i = 0; i < cmd.size(); ++i) {
    const char c = cmd[i];
    const char next = i + 1 < cmd.size() ? LoCaseChar(cmd[i + 1]) : 0;
    if (c == '$' && (next == 'a' || next == 'f' || next == 'p')) {
      // "$a" becomes "%A" and the letter is skipped: "zip -9 $a $f" turns into "zip -9 %A %F".
      out += std::string("%") + UpCaseChar(next);
      ++i;
    } else {
      out += c;
    }
  }
  // A "$" still here is a variable with no counterpart, or one at the end of the command.
  if (out.find_first_of(";|<>&`$") != std::string::npos) {
    m->Note(at, keyword + " " + cmd,
            "Corvelline starts archivers without a shell and with %A, %F and %P only");
    return "";
  }
  return out;
}

bool EndsDefinition(const std::string& line) {
  const std::string up = UpperCase(line);
  return up.find("END") != std::string::npos || up.find("ARCHIVER") != std::string::npos;
}

// The text of one definition; a command line that holds END or ARCHIVER
// ends a definition, so it comes last (and only one of them may).
std::string DefText(MapContext* m, const Def& d) {
  std::vector<std::string> commands;
  if (d.pack != nullptr) {
    const std::string add = Command(m, d.pack->at, "Pack", d.pack->command, false);
    if (!add.empty()) commands.push_back(" LNX Add " + add);
  }
  if (d.unpack != nullptr) {
    const std::string ext = Command(m, d.unpack->at, "Unpack", d.unpack->command, true);
    if (!ext.empty()) commands.push_back(" LNX Extract " + ext);
  }
  // Stable, so Add stays before Extract unless only the Add line ends a definition. A Pack program
  // under /opt/vendor holds "END" and is moved behind Extract.
  std::stable_sort(commands.begin(), commands.end(),
                   [](const std::string& a, const std::string& b) {
                     return !EndsDefinition(a) && EndsDefinition(b);
                   });
  // After the sort, a first line that ends a definition means both do. The Extract line is then
  // the last one and is given up. Two commands imply that d.unpack is set.
  if (commands.size() == 2 && EndsDefinition(commands[0])) {
    m->Note(d.unpack->at, "Unpack " + d.unpack->command,
            "the Pack command holds END or ARCHIVER, which ends a definition in compress.cfg");
    commands.pop_back();
  }
  if (commands.empty()) return "";  // noted
  std::string text = "Archiver " + d.name + "\n";
  if (d.kind != nullptr) text += std::string(" Extension ") + d.kind->extension + "\n";
  if (d.unpack != nullptr && !IdentBytes(d.unpack->signature).empty()) {
    text += " Ident " + IntToStr(d.unpack->offset) + "," + IdentBytes(d.unpack->signature) + "\n";
  } else {
    // Needs d.kind. ArchiversText passes on only definitions with a known kind or a usable
    // signature, and the latter took the branch above.
    text += " Ident " + IntToStr(d.kind->offset) + "," + d.kind->ident + "\n";
  }
  for (const std::string& c : commands) text += c + "\n";
  return text + "End\n\n";
}

// The Pack lines, each with the Unpack line of its kind, then the Unpack
// lines left.
std::vector<Def> PairDefinitions(MapContext* m) {
  std::vector<Def> defs;
  // An Unpack line serves one Pack line at most. With two ZIP Pack lines and one ZIP Unpack line,
  // the first Pack gets it and the second stays without Extract.
  std::vector<bool> used(m->cfg.unpackers.size(), false);
  for (const FcPacker& p : m->cfg.packers) {
    Def d;
    d.name = p.name;
    d.pack = &p;
    d.kind = KindOfName(p.name);
    if (d.kind == nullptr) d.kind = KindOfProgram(p.command);
    // The test for a null kind is needed: an unknown Pack would otherwise pair with the first
    // unknown Unpack, as null equals null.
    for (size_t i = 0; i < m->cfg.unpackers.size() && d.kind != nullptr; ++i) {
      if (!used[i] && KindOfUnpack(m->cfg.unpackers[i]) == d.kind) {
        d.unpack = &m->cfg.unpackers[i];
        used[i] = true;
        break;
      }
    }
    defs.push_back(d);
  }
  for (size_t i = 0; i < m->cfg.unpackers.size(); ++i) {
    if (used[i]) continue;
    Def d;
    d.unpack = &m->cfg.unpackers[i];
    d.kind = KindOfUnpack(*d.unpack);
    // The number is the position among all Unpack lines, paired ones included, so the third line
    // becomes UNPACK3.
    d.name = d.kind != nullptr ? d.kind->name : "UNPACK" + IntToStr(static_cast<int64_t>(i) + 1);
    defs.push_back(d);
  }
  return defs;
}

}  // namespace

// Sets *count to the definitions written, not the lines read. With none, the text is the two
// comment lines alone.
std::string ArchiversText(MapContext* m, int* count) {
  std::string text =
      "; compress.cfg imported by corvel import from the Pack and Unpack lines.\n"
      "; %A = the archive, %F = the files, %P = the directory to extract to.\n\n";
  *count = 0;
  for (const Def& d : PairDefinitions(m)) {
    const std::string name = UpperCase(d.name);
    const FcPlace& at = d.pack != nullptr ? d.pack->at : d.unpack->at;
    const std::string line =
        d.pack != nullptr ? "Pack " + d.pack->name : "Unpack " + d.unpack->command;
    // Names are compared in upper case through m->archivers. A second ZIP Unpack line left over
    // after a Pack named "zip" is therefore noted, not written twice.
    if (d.name.size() > 8 || d.name.find_first_of(";%") != std::string::npos ||
        m->archivers.count(name) != 0) {
      m->Note(at, line, "an archiver name has up to 8 characters, no ';' or '%', and is unique");
      continue;
    }
    const bool ident =
        d.kind != nullptr || (d.unpack != nullptr && !IdentBytes(d.unpack->signature).empty());
    if (!ident) {
      m->Note(at, line, "the kind of archive is not known: no signature to recognise it by");
      continue;
    }
    const std::string def = DefText(m, d);
    // DefText has noted the reason already. The name is not entered, so a later definition can
    // still take it.
    if (def.empty()) continue;
    text += def;
    m->archivers.insert(name);
    ++*count;
  }
  return text;
}

}  // namespace corvel
