#include "walk/site_file_list.h"

namespace pelmo {

SiteFile* SiteFileList::add_site_file(std::string_view name, std::string_view referrer) {
  auto found = records_.lower_bound(name);
  if (found != records_.end() && compare_names(found->first, name) == 0) return &found->second;
  auto placed = records_.emplace_hint(found, std::string(name), SiteFile{});
  SiteFile& file = placed->second;
  file.name = std::string(name);
  file.referrer = std::string(referrer);
  undone_.insert(&file);
  return &file;
}

SiteFile* SiteFileList::pick() const { return undone_.empty() ? nullptr : *undone_.begin(); }

void SiteFileList::mark_done(SiteFile& file) {
  file.done = true;
  undone_.erase(&file);
}

}  // namespace pelmo
