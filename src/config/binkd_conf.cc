#include "config/binkd_conf.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// binkd allows this many nested includes.
constexpr int kMaxIncludeDepth = 8;
// Files read through include lines in all; more are passed over.
constexpr int kMaxIncludes = 64;

// The words of a line: blanks and tabs separate them, double quotes group
// one, and a word starting with '#' begins a comment.
std::vector<std::string> LineWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::string w;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') w += line[i++];
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        w += line[i++];
      }
    }
    words.push_back(std::move(w));
  }
  return words;
}

std::string WithoutTrailingSeparators(std::string s) {
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

const BinkdDomain* FindDomain(const BinkdConfig& c, const std::string& name) {
  const std::string up = UpperCase(name);
  for (const BinkdDomain& d : c.domains) {
    if (UpperCase(d.name) == up) return &d;
  }
  return nullptr;
}

// The domain an alias names, followed as far as it goes (at most a few steps).
const BinkdDomain* Resolved(const BinkdConfig& c, const BinkdDomain* d) {
  for (int i = 0; d != nullptr && !d->alias_for.empty() && i < 8; ++i) {
    d = FindDomain(c, d->alias_for);
  }
  return d != nullptr && d->alias_for.empty() ? d : nullptr;
}

// The name of the domain binkd gives a zone (see BinkdDomainOfZone), from
// the addresses read so far.
std::string MatchedDomainName(const BinkdConfig& c, uint16_t zone) {
  for (const BinkdDomain& d : c.domains) {
    if (d.alias_for.empty() && d.zone == zone) return d.name;
  }
  for (const BinkdAddress& a : c.addresses) {
    if (a.address.zone == zone) return a.domain;
  }
  if (!c.addresses.empty()) return c.addresses.front().domain;
  return c.domains.empty() ? std::string() : c.domains.front().name;
}

class Parser {
 public:
  // includes counts the files read through include lines so far.
  Parser(const std::string& path, const BinkdFileReader& read, BinkdConfig* out, Findings* findings,
         int depth, int* includes)
      : path_(path),
        read_(read),
        out_(out),
        findings_(findings),
        depth_(depth),
        includes_(includes) {}

  void Run(const std::string& text) {
    const std::vector<std::string_view> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      line_ = static_cast<int>(i) + 1;
      const std::vector<std::string> w = LineWords(lines[i]);
      if (!w.empty()) Keyword(UpperCase(w[0]), w);
    }
  }

 private:
  BinkdPlace Here() const { return {path_, line_}; }
  void Warn(const std::string& text) const { findings_->Warning(path_, line_, text); }

  void Keyword(const std::string& key, const std::vector<std::string>& w) {
    if (key == "DOMAIN") {
      Domain(w);
    } else if (key == "ADDRESS") {
      for (size_t i = 1; i < w.size(); ++i) Address(w[i]);
    } else if (key == "INBOUND" && w.size() > 1) {
      out_->inbound = WithoutTrailingSeparators(w[1]);
      out_->inbound_at = Here();
    } else if (key == "INBOUND-NONSECURE" && w.size() > 1) {
      out_->inbound_nonsecure = WithoutTrailingSeparators(w[1]);
      out_->inbound_nonsecure_at = Here();
    } else if (key == "NODE") {
      Node(w);
    } else if (key == "INCLUDE" && w.size() > 1) {
      Include(w[1]);
    } else if (key == "PASSWORDS" && w.size() > 1) {
      Passwords(w[1]);
    }
  }

  void Domain(const std::vector<std::string>& w) {
    if (w.size() < 4) return Warn("binkd domain line without its outbound and zone");
    BinkdDomain d;
    d.name = w[1];
    d.at = Here();
    if (UpperCase(w[2]) == "ALIAS-FOR") {
      d.alias_for = w[3];
    } else {
      int64_t zone = 0;
      if (!ParseDecimal(w[3], &zone) || zone <= 0 || zone > 65535) {
        return Warn("binkd domain " + d.name + " has no valid default zone: " + w[3]);
      }
      d.outbound = WithoutTrailingSeparators(w[2]);
      d.zone = static_cast<uint16_t>(zone);
    }
    if (FindDomain(*out_, d.name) != nullptr) return Warn("binkd domain " + d.name + " twice");
    out_->domains.push_back(std::move(d));
  }

  void Address(const std::string& text) {
    const size_t at = text.find('@');
    const std::string bare = text.substr(0, at);
    if (!IsFtnAddressText(bare, true)) return Warn("binkd address " + text + " cannot be read");
    BinkdAddress a;
    a.address = FtnAddress::Parse(bare);
    a.domain =
        at != std::string::npos ? text.substr(at + 1) : MatchedDomainName(*out_, a.address.zone);
    a.at = Here();
    out_->addresses.push_back(std::move(a));
  }

  // node ADDRESS [-options] [hosts|-] [password|-] [flavour] [obox|-] [ibox|-]
  void Node(const std::vector<std::string>& w) {
    std::vector<std::string> fields;
    for (size_t i = 1; i < w.size(); ++i) {
      const std::string& f = w[i];
      if (f.size() > 1 && f[0] == '-') {
        // An option; -pipe and -bw take the next word.
        const std::string up = UpperCase(f);
        if ((up == "-PIPE" || up == "-BW") && i + 1 < w.size()) ++i;
        continue;
      }
      fields.push_back(f == "-" ? std::string() : f);
    }
    if (fields.empty()) return Warn("binkd node line without an address");
    BinkdNode n;
    n.address = fields[0];
    if (fields.size() > 2) n.password = fields[2].substr(0, fields[2].find(','));
    if (fields.size() > 5) n.inbox = WithoutTrailingSeparators(fields[5]);
    n.at = Here();
    out_->nodes.push_back(std::move(n));
  }

  void Include(const std::string& file) {
    if (depth_ + 1 > kMaxIncludeDepth) return Warn("binkd include nested too deeply: " + file);
    if (*includes_ >= kMaxIncludes) {
      return Warn("binkd include " + file + " is not read: " + IntToStr(kMaxIncludes) +
                  " files are included already");
    }
    std::string text;
    if (!read_) return;
    if (!read_(file, &text)) return Warn("binkd include " + file + " cannot be read");
    ++*includes_;
    Parser sub(file, read_, out_, findings_, depth_ + 1, includes_);
    sub.Run(text);
  }

  // Lines "[password] ADDRESS PASSWORD[,...]".
  void Passwords(const std::string& file) {
    std::string text;
    if (!read_) return;
    if (!read_(file, &text)) return Warn("binkd passwords file " + file + " cannot be read");
    const std::vector<std::string_view> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      std::vector<std::string> w = LineWords(lines[i]);
      if (!w.empty() && UpperCase(w[0]) == "PASSWORD") w.erase(w.begin());
      if (w.size() < 2) continue;
      BinkdNode n;
      n.address = w[0];
      n.password = w[1].substr(0, w[1].find(','));
      n.from_passwords_file = true;
      n.at = {file, static_cast<int>(i) + 1};
      out_->nodes.push_back(std::move(n));
    }
  }

  const std::string path_;
  const BinkdFileReader& read_;
  BinkdConfig* out_;
  Findings* findings_;
  const int depth_;
  int* includes_;
  int line_ = 0;
};

}  // namespace

void ParseBinkdConfig(const std::string& text, const std::string& path, const BinkdFileReader& read,
                      BinkdConfig* out, Findings* findings, int depth) {
  int includes = 0;
  Parser parser(path, read, out, findings, depth, &includes);
  parser.Run(text);
}

bool ReadBinkdConfig(const std::string& path, BinkdConfig* out, Findings* findings) {
  std::string text;
  if (!IsRegularFile(path) || !ReadWholeFile(path, &text)) {
    findings->Error(path, 1, "Cannot read binkd configuration " + path);
    return false;
  }
  const BinkdFileReader read = [](const std::string& p, std::string* data) {
    return IsRegularFile(p) && ReadWholeFile(p, data);
  };
  ParseBinkdConfig(text, path, read, out, findings);
  return true;
}

const BinkdDomain* BinkdDomainOfZone(const BinkdConfig& c, uint16_t zone) {
  const std::string name = MatchedDomainName(c, zone);
  return name.empty() ? nullptr : Resolved(c, FindDomain(c, name));
}

std::string BinkdZoneOutbound(const BinkdConfig& c, uint16_t zone) {
  const BinkdDomain* d = BinkdDomainOfZone(c, zone);
  if (d == nullptr) return "";
  if (zone == d->zone) return d->outbound;
  char ext[8];
  std::snprintf(ext, sizeof ext, ".%03x", zone);
  return d->outbound + ext;
}

}  // namespace corvel
