/*
 * Keeps the last question beside its last answer, so that links served one after another share the
 * work. NewFile has to run between files, since the marks of held answers are cleared there and
 * nowhere else.
 */
#include "files/send_cache.h"

#include <algorithm>

#include "core/strutil.h"
#include "files/link_delivery.h"

namespace corvel {

SendCache::SendCache(const Settings& s)
    : settings_(s),
      layout_(OutboundLayoutOf(s)),
      tic_dir_(s.TICPath.empty() ? std::string() : AddTrailingSlash(s.TICPath)),
      own_(OwnAddresses(s)) {}

// The layout, TIC directory and own addresses stay, as they come from the settings alone.
void SendCache::NewFile() {
  area_found_ = false;
  area_ = nullptr;
  path_made_ = false;
  dir_made_ = false;
  from_echo_ = nullptr;
  tic_text.Forget();
}

FileEcho* SendCache::FindArea(TAreasCollection& areas, const std::string& tag) {
  // The flag marks a held answer, so even a lookup that found nothing is not repeated.
  if (!area_found_ || tag != area_tag_) {
    area_ = areas.FindArea(tag);
    area_tag_ = tag;
    area_found_ = true;
  }
  return area_;
}

const std::string& SendCache::MailerPath(Outbound& outbound, const std::string& path) {
  if (!path_made_ || path != path_) {
    mailer_path_ = outbound.MailerPath(path);
    path_ = path;
    path_made_ = true;
  }
  return mailer_path_;
}

void SendCache::AppendMailerPathIn(Outbound& outbound, const std::string& dir,
                                   std::string_view name, std::string* out) {
  // Only separators change in a path made for the mailer: the name is
  // taken as it is.
  if (std::any_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; })) {
    *out += outbound.MailerPath(dir + std::string(name));
    return;
  }
  if (!dir_made_ || dir != dir_) {
    mailer_dir_ = outbound.MailerPath(dir);
    dir_ = dir;
    dir_made_ = true;
  }
  out->append(mailer_dir_).append(name);
}

// The node's AKA goes first, then the echo's, then our address chosen for the link.
const std::string& SendCache::FromFor(const FileEcho& echo, const NodeDef& node,
                                      const FtnAddress& address) {
  const Settings& s = settings_;
  if (!node.AKA.empty()) {
    from_ = TicFromFor(s, echo, node, address);
    return from_;
  }
  // Echoes are told apart by pointer, so an empty AKA is remembered too.
  if (from_echo_ != &echo) {
    const FtnAddress aka = FtnAddress::Parse(AreaAka(echo));
    echo_aka_ = aka.IsZero() ? std::string() : aka.Text();
    from_echo_ = &echo;
  }
  if (!echo_aka_.empty()) return echo_aka_;
  return OwnAddressAt(s, OurAddressIndex(s, own_, address));
}

}  // namespace corvel
