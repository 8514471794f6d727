// The statement parser behind ParseFidoconfig (internal to src/config):
// system keywords (fidoconfig_system.cc), links (fidoconfig_links.cc) and
// file areas (fidoconfig_areas.cc).
#ifndef CORVEL_CONFIG_FIDOCONFIG_PARTS_H_
#define CORVEL_CONFIG_FIDOCONFIG_PARTS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/fidoconfig_model.h"

namespace corvel {

// The words of a value, split at blanks and tabs.
std::vector<std::string> FcWords(const std::string& value);
// A boolean value: on yes 1 / off no 0, any case; empty is on.
bool FcBool(const std::string& value, bool* out);
// A key that looks like it holds a password: its value is never shown.
bool FcSecretKey(const std::string& key);
// Z:N/F, Z:N/F.P, maybe with @domain; with masks also '*' and '?' in the
// parts.
bool FcIsAddress(const std::string& word, bool masks);
// A number in C notation (decimal, 0x hexadecimal, leading 0 octal), maybe
// negative.
bool FcNumber(const std::string& word, int64_t* out);
// Hexadecimal digits, two a byte, "??" for any byte.
bool FcSignature(const std::string& word);
// The description of a -d whose first word is w[first], as fidoconfig
// takes it: a quoted one up to the word that ends with the quote, the words
// joined by one blank (an unclosed quote takes the rest and loses its last
// character), else one word. *next: the word after it.
std::string FcDescription(const std::vector<std::string>& w, size_t first, size_t* next);

class FcParser {
 public:
  FcParser(Fidoconfig* cfg, FcError* err) : cfg_(cfg), err_(err) {}

  bool Statement(const FcStatement& s);
  // After the last statement: the checks of the whole tree and the
  // ReadOnly/WriteOnly rules.
  bool Finish();

 private:
  // An area line's template (fileAreaDefaults).
  struct Template {
    FcArea area;  // options; links without their modifiers
    FcPlace at;
  };
  struct Rule {
    bool read_only = true;
    std::string address_mask;
    std::string area_mask;
    bool undo = false;  // "!AREAMASK"
  };

  bool Fail(const FcPlace& at, const std::string& message);
  void Note(const FcStatement& s, const std::string& text, const std::string& why);
  void NoteKeyword(const FcStatement& s, const std::string& why);

  // fidoconfig_system.cc
  bool System(const FcStatement& s, bool* done);
  bool Path(const FcStatement& s, FcPath* path, bool passthrough_allowed, bool* passthrough);
  bool Address(const FcStatement& s);
  bool Pack(const FcStatement& s);
  bool Unpack(const FcStatement& s);
  bool NetmailArea(const FcStatement& s);
  bool Permission(const FcStatement& s, bool read_only);
  void Unmapped(const FcStatement& s);
  bool ApplyRules();

  // fidoconfig_links.cc
  bool LinkStatement(const FcStatement& s, bool* done);
  bool NewLink(const FcStatement& s);
  bool LinkDefaults(const FcStatement& s);
  bool LinkKeyword(const FcStatement& s, FcLink* link, bool* done);
  bool LinkAccess(const FcStatement& s, FcLink* link, bool* done);
  bool LinkFlavour(const FcStatement& s, FcLink* link);
  bool LinkPause(const FcStatement& s, FcLink* link);
  bool CheckLinks();

  // fidoconfig_areas.cc
  bool FileArea(const FcStatement& s);
  bool FileAreaDefaults(const FcStatement& s);
  void AreaGroupCapture(const FcStatement& s, FcArea* area);
  // The words of an area line from first on: options, links, modifiers.
  bool AreaWords(const FcStatement& s, const std::vector<std::string>& w, size_t first,
                 FcArea* area, bool is_template);
  bool AreaOption(const FcStatement& s, const std::vector<std::string>& w, size_t* i, FcArea* area,
                  bool is_template);
  bool AreaValue(const FcStatement& s, const std::string& opt, const std::string& text,
                 const std::string& value, FcArea* area);
  void AreaFlag(const FcStatement& s, const std::string& opt, const std::string& word,
                FcArea* area);
  bool AreaLinks(const FcStatement& s, const std::string& word, FcArea* area,
                 std::vector<size_t>* added);
  void AddAreaLink(FcArea* area, size_t link, std::vector<size_t>* added);
  bool AreaPath(const FcStatement& s, const std::vector<std::string>& w, FcArea* area,
                size_t* next);

  Fidoconfig* cfg_;
  FcError* err_;
  FcLink defaults_;  // LinkDefaults
  bool have_defaults_ = false;
  bool in_defaults_ = false;  // link keywords fill the template
  Template template_;
  bool have_template_ = false;
  std::string echo_default_description_;  // the -d of EchoAreaDefaults
  std::vector<Rule> rules_;
  std::map<std::string, FcPlace> tags_;  // upper case
  // AreaGroup name -> its patterns; and the names with AreaGroupDefaults.
  std::map<std::string, std::vector<std::string>> area_groups_;
  std::map<std::string, bool> area_group_defaults_;
};

}  // namespace corvel

#endif  // CORVEL_CONFIG_FIDOCONFIG_PARTS_H_
