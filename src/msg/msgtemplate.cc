/*
 * Turns a message template into a body text and a set of record fields. Lines that start with a
 * keyword fill the record; other lines are macro-expanded and added to the body, each ended by CR.
 * Expansion happens while reading, so the caller sets the macro values beforehand, and FROMNAME or
 * FROMADDR affects &F or &K only in lines below it.
 */
#include "msg/msgtemplate.h"

#include "core/strutil.h"
#include "msg/attributes.h"
#include "msg/macro.h"
#include "platform/host.h"

namespace corvel {

namespace {

constexpr size_t kMaxShortText = 80;

std::string Unquoted(const std::string& s) { return Trim(s, '"'); }

}  // namespace

const char kMessageMacroOrder[] = "FTEKDIABCGPRULNSQVW";

// Parsing assigns only the texts a template names, so a reused record keeps the old ones unless
// they are cleared.
void MessageTemplateRecord::ClearListTexts() {
  AreaString.clear();
  AreaChars.clear();
  MsgPath.clear();
  MsgSize.clear();
  SplitString1.clear();
  SplitString2.clear();
}

std::string ParseMessageTemplate(const std::string& text, MessageTemplateRecord* rec) {
  std::string body;
  bool after_comment = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (!raw.empty() && raw[0] == ';') {
      after_comment = true;
      continue;
    }
    const std::string trimmed = TrimRight(raw);
    // Only the first blank line after a comment is dropped; other blank lines go into the body.
    if (trimmed.empty() && after_comment) {
      after_comment = false;
      continue;
    }
    after_comment = false;
    // Variables are expanded before the keyword is looked up, so a value can supply a keyword or
    // the end mark.
    const std::string line = Cut255(ExpandEnvVars(trimmed));
    const std::string upper = UpperCase(line);
    // The mark counts anywhere in the line and in any case; its line and all that follow are left
    // out.
    if (upper.find("COMPLETE.") != std::string::npos) break;

    const std::string keyword = WordAt(upper, 1);
    // Taken from line, not upper, to keep the case of names and texts.
    const std::string rest = RestOfLine(line);
    std::string* short_text = nullptr;
    if (keyword == "SUBJECT") {
      rec->Subject = Unquoted(rest);
    } else if (keyword == "ATTRIBUTES") {
      rec->Attributes = static_cast<uint16_t>(ParseAttributes(RestOfLine(upper), AreaKind::kFts));
    } else if (keyword == "FROMNAME") {
      rec->FromName = Unquoted(rest);
      rec->Macro('F') = rec->FromName;
    } else if (keyword == "FROMADDR") {
      rec->FromAddr = rest;
      rec->Macro('K') = rec->FromAddr;
    } else if (keyword == "AREASTRING") {
      short_text = &rec->AreaString;
    } else if (keyword == "AREACHARS") {
      short_text = &rec->AreaChars;
    } else if (keyword == "MSGPATH") {
      short_text = &rec->MsgPath;
    } else if (keyword == "MSGSIZE") {
      short_text = &rec->MsgSize;
    } else if (keyword == "SPLITSTRING1") {
      short_text = &rec->SplitString1;
    } else if (keyword == "SPLITSTRING2") {
      short_text = &rec->SplitString2;
    } else {
      MacroLine m(line);
      // Each macro is expanded once per line, so a second "&F" stays as written.
      for (const char* p = kMessageMacroOrder; *p; ++p) {
        const std::string name = std::string("&") + *p;
        if (*p == 'V') {
          m.Expand(name, MacroProductValue());
        } else if (*p == 'W') {
          m.Expand(name, MacroVersionValue());
        } else {
          m.Expand(name, rec->Macro(*p));
        }
      }
      body += m.text();
      body += '\r';
    }
    if (short_text) *short_text = LeftPart(Unquoted(rest), kMaxShortText);
  }
  return body;
}

std::optional<std::string> ReadMessageTemplate(const std::string& path,
                                               MessageTemplateRecord* rec) {
  std::string text;
  // nullopt means an unreadable file, with rec untouched; a template of keywords alone gives an
  // empty body.
  if (!IsRegularFile(path) || !ReadWholeFile(path, &text)) return std::nullopt;
  return ParseMessageTemplate(text, rec);
}

}  // namespace corvel
