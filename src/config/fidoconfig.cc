/*
 * Reads a fidoconfig file and its includes into one flat list of statements, with conditions
 * decided and variables filled in. Each line is joined with its continuations, freed of its
 * comment and passed to Line, which acts on it (conditions, set, include, commentchar) or appends
 * it to the tree. An include is read at the point where it stands, so variables and the comment
 * character are shared by the files and change in reading order. The first error ends the whole
 * reading; lesser oddities become notes in the tree.
 */
#include "config/fidoconfig.h"

#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// The main file counts too: at most 32 files are open at once.
constexpr int kMaxIncludeDepth = 32;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The first word (up to a blank or tab) and the rest, trimmed.
std::pair<std::string, std::string> SplitKeyword(const std::string& line) {
  size_t p = 0;
  while (p < line.size() && !IsBlank(line[p])) ++p;
  return {line.substr(0, p), TrimBlanks(line.substr(p))};
}

// "a/./b//c/../d" as "a/b/d": the name a file is known by, for telling
// repeated includes apart.
std::string LexicalPath(const std::string& path) {
  // Works on the text alone and does not follow links. A ".." at the root is dropped, so
  // "/a/../../b" gives "/b".
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string AbsolutePath(const std::string& path) { return LexicalPath(AbsolutePathOf(path)); }

// The physical lines of a file, every CR dropped.
std::vector<std::string> PhysicalLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view l : SplitLines(text)) lines.push_back(RemoveChar(std::string(l), '\r'));
  return lines;
}

// The blank is required: "a \" continues, while "a\" and a lone "\" do not.
bool EndsWithContinuation(const std::string& l) {
  return l.size() >= 2 && l.back() == '\\' && IsBlank(l[l.size() - 2]);
}

// One open if. active is set only where parent_active holds, so the innermost condition alone
// tells whether a line counts.
struct Condition {
  FcPlace at;
  bool parent_active = true;
  bool taken = false;  // a branch of this if was taken
  bool active = true;
};

class Reader {
 public:
  Reader(FcTree* tree, FcError* err) : tree_(tree), err_(err) {}

  bool ReadMain(const std::string& path) {
    const std::string abs = AbsolutePath(path);
    // Set before any line is read, so the configuration can use or replace them. configdir stays
    // the main file's directory inside includes as well.
    vars_["module"] = "htick";
    vars_["os"] = "UNIX";
    vars_["configdir"] = DirOf(abs);
    return ReadFile(abs, FcPlace{});
  }

 private:
  bool Fail(const FcPlace& at, const std::string& message) {
    err_->at = at;
    err_->message = message;
    return false;
  }

  bool Active() const { return conditions_.empty() || conditions_.back().active; }

  bool ReadFile(const std::string& path, const FcPlace& from) {
    std::string text;
    if (!IsRegularFile(path) || !ReadWholeFile(path, &text)) {
      const std::string why = PathExists(path) ? "cannot be read" : "does not exist";
      return Fail(from.file.empty() ? FcPlace{path, 0} : from,
                  (from.file.empty() ? "fidoconfig " : "include file ") + path + " " + why);
    }
    if (stack_.size() >= kMaxIncludeDepth) return Fail(from, "includes nested too deep");
    stack_.push_back(path);
    included_.insert(path);
    tree_->files.push_back(path);
    const size_t open = conditions_.size();
    const size_t outer_base = base_;
    // Conditions below base_ belong to the including files. Without this mark an else or endif in
    // an include could act on an if of the file around it.
    base_ = open;
    const std::vector<std::string> lines = PhysicalLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      FcPlace at{path, static_cast<int>(i) + 1, tree_->statements.size()};
      std::string line = lines[i];
      const size_t first = i;
      // Only the backslash goes and the blank before it stays, so "a \" followed by "b" gives "a
      // b". The statement keeps the number of its first line.
      while (EndsWithContinuation(line) && i + 1 < lines.size()) {
        line.pop_back();
        line += lines[++i];
      }
      // Comments are cut after the joining, so a comment that ends in a continuation swallows the
      // line below it; the note tells the user.
      const std::string text = StripComment(TrimBlanks(line));
      if (text.empty() && i > first) {
        Note(at, "the comment ending in \" \\\"",
             "it takes line " + IntToStr(static_cast<int64_t>(i) + 1) +
                 " with it, as fidoconfig does");
      }
      if (!Line(at, text)) return false;
    }
    // An if is closed in its own file.
    if (conditions_.size() > open) return Fail(conditions_[open].at, "if without endif");
    base_ = outer_base;
    stack_.pop_back();
    return true;
  }

  // A comment line is empty; inside a line the comment character starts a
  // comment with a blank before it and a blank or the end after it.
  std::string StripComment(const std::string& line) const {
    if (line.empty() || line[0] == comment_) return "";
    // With '#', "a # b" becomes "a", while "a#b" and "a #b" stay whole.
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] != comment_ || !IsBlank(line[i - 1])) continue;
      if (i + 1 == line.size() || IsBlank(line[i + 1])) return TrimBlanks(line.substr(0, i));
    }
    return line;
  }

  bool Line(const FcPlace& at, const std::string& line) {
    if (line.empty()) return true;
    // Conditions are recognised before expansion and in skipped parts too, or the nesting of if
    // and endif would be lost there.
    const std::string first = LowerCase(SplitKeyword(line).first);
    if (first == "if" || first == "ifdef" || first == "ifndef" || first == "elseif" ||
        first == "elif" || first == "else" || first == "endif") {
      return Conditional(at, first, line);
    }
    // Must come before Expand, so that skipped lines leave no notes about unset variables or
    // commands.
    if (!Active()) return true;
    const auto [keyword, value] = SplitKeyword(Expand(at, line));
    const std::string key = LowerCase(keyword);
    if (key == "set") return Set(at, value);
    if (key == "include") return Include(at, value);
    if (key == "commentchar") return CommentChar(at, value);
    tree_->statements.push_back(FcStatement{at, keyword, key, value});
    return true;
  }

  bool Conditional(const FcPlace& at, const std::string& key, const std::string& line) {
    if (key == "if" || key == "ifdef" || key == "ifndef") {
      // An if in a skipped part is pushed as well, untested, so that its endif has something to
      // close.
      Condition c{at, Active(), false, false};
      if (c.parent_active) {
        bool yes = false;
        if (!Test(at, key, line, &yes)) return false;
        c.taken = c.active = yes;
      }
      conditions_.push_back(c);
      return true;
    }
    if (conditions_.size() <= base_) return Fail(at, key + " without if");
    Condition& c = conditions_.back();
    if (key == "endif") {
      conditions_.pop_back();
    } else if (key == "else") {
      // active must be worked out before taken is set. Setting taken keeps any later branch of the
      // same if inactive.
      c.active = c.parent_active && !c.taken;
      c.taken = true;
    } else if (!c.parent_active || c.taken) {
      // Once a branch was taken, the tests of later ones are not evaluated, so a malformed elseif
      // there raises no error.
      c.active = false;
    } else {
      bool yes = false;
      if (!Test(at, "if", line, &yes)) return false;
      c.taken = c.active = yes;
    }
    return true;
  }

  bool Test(const FcPlace& at, const std::string& key, const std::string& line, bool* yes) {
    const std::string arg = SplitKeyword(Expand(at, line)).second;
    if (key == "ifdef" || key == "ifndef") {
      // An empty value counts as not defined; Set removes a variable that is given one.
      const bool defined = !Lookup(arg).empty() || !GetEnvVar(arg).empty();
      *yes = (key == "ifdef") == defined;
      return true;
    }
    return Evaluate(at, arg, yes);
  }

  // A==B, A!=B, A=~PATTERN, A!~PATTERN, maybe after "not ": both sides
  // compared with their quotes and without regard to case. fidoconfig
  // inverts the two pattern tests, and so does this reader.
  bool Evaluate(const FcPlace& at, std::string expr, bool* yes) {
    bool negate = false;
    if (LowerCase(expr.substr(0, 4)) == "not ") {
      negate = true;
      expr = TrimBlanks(expr.substr(4));
    }
    size_t pos = std::string::npos;
    std::string op;
    // The leftmost operator splits the expression: "a!=b==c" compares "a" with "b==c".
    for (const char* o : {"==", "!=", "=~", "!~"}) {
      const size_t p = expr.find(o);
      if (p != std::string::npos && p < pos) {
        pos = p;
        op = o;
      }
    }
    if (pos == std::string::npos) return Fail(at, "if " + expr + ": no ==, !=, =~ or !~");
    const std::string a = TrimBlanks(expr.substr(0, pos));
    const std::string b = TrimBlanks(expr.substr(pos + 2));
    bool r = false;
    if (op == "==") r = LowerCase(a) == LowerCase(b);
    if (op == "!=") r = LowerCase(a) != LowerCase(b);
    if (op == "=~") r = !FcMatch(a, b);
    if (op == "!~") r = FcMatch(a, b);
    *yes = negate ? !r : r;
    return true;
  }

  bool Set(const FcPlace& at, const std::string& value) {
    // The first '=' ends the name, so "set a=b=c" gives a the value "b=c".
    const size_t eq = value.find('=');
    if (eq == std::string::npos) return Fail(at, "set without '=' (its value is not shown)");
    const std::string name = LowerCase(TrimBlanks(value.substr(0, eq)));
    std::string v = TrimBlanks(value.substr(eq + 1));
    if (name.empty()) return Fail(at, "set without a name before '='");
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // An empty variable must not stay in the map: Expand would find it there and no longer ask the
    // environment.
    if (v.empty()) {
      vars_.erase(name);
    } else {
      vars_[name] = v;
    }
    return true;
  }

  bool Include(const FcPlace& at, const std::string& value) {
    if (value.empty()) return Fail(at, "include without a file name");
    const std::string path = AbsolutePath(value);
    // Files still open are in included_ too, so this test comes first to give a loop its own
    // message.
    for (const std::string& open : stack_) {
      if (open == path) return Fail(at, "include file " + path + " includes itself");
    }
    if (included_.count(path) != 0) {
      return Fail(at, "include file " + path + " is included more than once");
    }
    return ReadFile(path, at);
  }

  bool CommentChar(const FcPlace& at, const std::string& value) {
    if (value.size() != 1 || std::string_view("!#$%;").find(value[0]) == std::string::npos) {
      return Fail(at, "CommentChar " + value + ": one of ! # $ % ; expected");
    }
    // Holds from the next line on, and still holds after the end of an include that sets it.
    comment_ = value[0];
    return true;
  }

  void Note(const FcPlace& at, const std::string& text, const std::string& why) {
    tree_->notes.push_back(FcNote{at, text, why});
  }

  std::string Lookup(const std::string& name) const {
    auto it = vars_.find(LowerCase(name));
    return it != vars_.end() ? it->second : std::string();
  }

  // [name] by the set variables (any case), then the environment (exact
  // case); `command` reads as nothing.
  std::string Expand(const FcPlace& at, const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      // A '[' or '`' without its closing partner is copied as it stands.
      const size_t close = c == '[' ? s.find(']', i + 1) : c == '`' ? s.find('`', i + 1) : 0;
      if ((c != '[' && c != '`') || close == std::string::npos) {
        out += c;
        ++i;
        continue;
      }
      const std::string name = s.substr(i + 1, close - i - 1);
      if (c == '`') {
        // Nothing is added to the result, so the text around the command closes up.
        Note(at, "`" + name + "`", "a command is not run by the import");
      } else if (name == "[" || name == "`" || name == "\"" || name == "'" || name == "#") {
        // Gives the character itself: "[#]" becomes "#". Comments were cut earlier, so it cannot
        // start one now.
        out += name;
      } else if (vars_.count(LowerCase(name)) != 0) {
        // The value is not scanned again; brackets in it stay as they are.
        out += Lookup(name);
      } else {
        const std::string env = GetEnvVar(name);
        if (env.empty()) {
          Note(at, "[" + name + "]", "not set: read as an empty string, as fidoconfig does");
        }
        out += env;
      }
      i = close + 1;
    }
    return out;
  }

  FcTree* tree_;
  FcError* err_;
  std::map<std::string, std::string> vars_;  // lower-case names
  std::vector<std::string> stack_;           // files being read
  std::set<std::string> included_;
  // The open ifs of all files on the stack, innermost last.
  std::vector<Condition> conditions_;
  size_t base_ = 0;  // the conditions opened before the file in hand
  char comment_ = '#';
};

}  // namespace

bool FcMatch(const std::string& text, const std::string& pattern) {
  return WildMatch(text, pattern, false);
}

bool ReadFidoconfig(const std::string& path, FcTree* tree, FcError* err) {
  *tree = FcTree{};
  *err = FcError{};
  // Statements go straight into *tree, so after a failure it still holds what was read before the
  // error.
  Reader reader(tree, err);
  return reader.ReadMain(path);
}

}  // namespace corvel
