// Fuzz target for the template readers: report templates of both families
// and message templates, with hostile macro values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "msg/msgtemplate.h"
#include "msg/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (corvel::TemplateFamily family :
       {corvel::TemplateFamily::kAnnounce, corvel::TemplateFamily::kStatistics}) {
    corvel::MessageTemplate tpl;
    corvel::TemplateError err;
    corvel::ParseReportTemplate(text, "fuzz.tpl", family, &tpl, &err);
  }
  corvel::MessageTemplateRecord rec;
  for (char c = 'A'; c <= 'Z'; ++c) rec.Macro(c) = "&D%s%n&" + std::string(1, c) + "%08x";
  corvel::ParseMessageTemplate(text, &rec);
  return 0;
}
