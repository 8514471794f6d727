// Robot requests: the header, addresses and command lines of a *.MSG
// request, and the same bytes cut as an answer template.
#include "core/strutil.h"
#include "fmgr/answer.h"
#include "fmgr/robot_commands.h"
#include "fmgr/robot_request.h"
#include "fuzz_support.h"

using namespace corvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = fuzz::Bytes(data, size);
  RequestHeader h;
  if (ReadRequestHeader(bytes, &h)) {
    // substr throws when the input is shorter than the header, so this relies on ReadRequestHeader
    // having refused such input.
    std::string text = bytes.substr(kMsgHeaderSize);
    // The text ends at its first NUL; without one find gives npos and all of it is kept.
    text = UpperCase(text.substr(0, text.find('\0')));
    for (MsgFolderType type : {MsgFolderType::kOpus, MsgFolderType::kFts}) {
      ReadRequestAddresses(h.msg, text, type, "2:5020/1.0");
    }
    for (const std::string& line : BuildRequestLines(text, h.subject)) {
      // A command line holds 1 to 255 bytes, none of them CR or LF, and does not start with the
      // \x01 of a kludge.
      if (line.empty() || line.size() > 255 || line[0] == '\x01' ||
          line.find_first_of("\r\n") != std::string::npos) {
        fuzz::Fail("request line", line);
      }
      if (MaskSecondWord(line).size() != line.size()) fuzz::Fail("masked line", line);
    }
    QuotePrefixOf(h.from_name);
  }
  RequestContext rc;
  if (CutAnswerTemplate(bytes, rc)) {
    // The limit is on the answer text and the footer together, not on each.
    if (rc.AnswerText.size() + rc.sections.footer.size() > kMaxAnswerText) {
      fuzz::Fail("answer size");
    }
    for (const auto& [keyword, section] : rc.sections.sections) {
      if (section.empty() || section.back() != '\r') fuzz::Fail("section", keyword);
    }
  }
  return 0;
}
