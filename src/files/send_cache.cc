#include "files/send_cache.h"

#include "core/strutil.h"

namespace corvel {

SendCache::SendCache(const Settings& s)
    : layout_(OutboundLayoutOf(s)),
      tic_dir_(s.TICPath.empty() ? std::string() : AddTrailingSlash(s.TICPath)) {}

FileEcho* SendCache::FindArea(TAreasCollection& areas, const std::string& tag) {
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

std::string SendCache::MailerPathIn(Outbound& outbound, const std::string& dir,
                                    const std::string& name) {
  // Only separators change in a path made for the mailer: the name is
  // taken as it is.
  if (name.find_first_of("/\\") != std::string::npos) return outbound.MailerPath(dir + name);
  if (!dir_made_ || dir != dir_) {
    mailer_dir_ = outbound.MailerPath(dir);
    dir_ = dir;
    dir_made_ = true;
  }
  return mailer_dir_ + name;
}

}  // namespace corvel
