// What the links of one file share when the file goes to them one after
// another: worked out once for the file instead of once for every link.
#ifndef CORVEL_FILES_SEND_CACHE_H_
#define CORVEL_FILES_SEND_CACHE_H_

#include <string>
#include <string_view>
#include <vector>

#include "config/areas.h"
#include "config/nodes.h"
#include "config/settings.h"
#include "ftn/address.h"
#include "ftn/outbound.h"
#include "ftn/tic.h"

namespace corvel {

class SendCache {
 public:
  explicit SendCache(const Settings& s);
  SendCache(const SendCache&) = delete;
  SendCache& operator=(const SendCache&) = delete;

  // Forgets what it learnt for the last file (the echo, the paths, the From
  // address, the TIC text), keeping its buffers for the next one.
  void NewFile();

  const OutboundLayout& layout() const { return layout_; }
  // TICPATH with a trailing '/' ("" when not set).
  const std::string& tic_dir() const { return tic_dir_; }

  // areas.FindArea(tag), looked up once for a run of the same tag. The
  // areas must not lose an echo while this lives.
  FileEcho* FindArea(TAreasCollection& areas, const std::string& tag);
  // outbound.MailerPath(path), remembered for the last path asked.
  const std::string& MailerPath(Outbound& outbound, const std::string& path);
  // Appends outbound.MailerPath(dir + name) to *out, the part of dir made
  // once for the last dir asked (a name with a path separator is made whole).
  void AppendMailerPathIn(Outbound& outbound, const std::string& dir, std::string_view name,
                          std::string* out);

  // TicFromFor(settings, echo, node, address), with the echo's AKA and our
  // addresses read once; valid until the next call.
  const std::string& FromFor(const FileEcho& echo, const NodeDef& node, const FtnAddress& address);

  TicTextCache tic_text;
  // Room for what one link's delivery makes (its TIC's path, its flow file
  // lines, its log line), kept from link to link.
  std::string tic_path;
  std::string flow_lines;
  std::string log_line;

 private:
  const Settings& settings_;
  OutboundLayout layout_;
  std::string tic_dir_;
  std::string area_tag_;
  FileEcho* area_ = nullptr;
  bool area_found_ = false;
  std::string path_, mailer_path_;
  bool path_made_ = false;
  std::string dir_, mailer_dir_;
  bool dir_made_ = false;
  const FileEcho* from_echo_ = nullptr;
  std::string echo_aka_;         // the echo's AKA as text, "" when it names none
  std::vector<FtnAddress> own_;  // settings_.Addresses read
  std::string from_;
};

}  // namespace corvel

#endif  // CORVEL_FILES_SEND_CACHE_H_
