#include "state/site_file_list.h"

namespace pelmo {

namespace {

constexpr std::size_t kFirstSlots = 64;

}  // namespace

SiteFile* SiteFileList::add_site_file(std::string_view name, std::string_view referrer) {
  if (slots_.empty()) slots_.assign(kFirstSlots, Slot{});
  const std::size_t hash = hash_name(name);
  if (SiteFile* listed = slot_for(name, hash).file) return listed;
  if (2 * (records_.size() + 1) > slots_.size()) grow_slots();
  // Names mostly come in order: a new one just after the last one listed
  // (the links of one page, then of the next), and not yet taken, so later
  // than every record still undone. Each hint costs a comparison or two when
  // it is right and no more than that beyond a search when it is not.
  const auto hint = last_added_ == records_.end() ? last_added_ : std::next(last_added_);
  last_added_ = records_.emplace_hint(hint, std::string(name), SiteFile{});
  SiteFile& file = last_added_->second;
  file.name = std::string(name);
  file.referrer = std::string(referrer);
  undone_.insert(undone_.end(), &file);
  slot_for(file.name, hash) = Slot{hash, &file};
  return &file;
}

SiteFile* SiteFileList::pick() const { return undone_.empty() ? nullptr : *undone_.begin(); }

void SiteFileList::mark_done(SiteFile& file) {
  file.done = true;
  // The walk marks the record it picked, the first one: no search for it.
  if (!undone_.empty() && *undone_.begin() == &file) {
    undone_.erase(undone_.begin());
  } else {
    undone_.erase(&file);
  }
}

SiteFileList::Slot& SiteFileList::slot_for(std::string_view name, std::size_t hash) {
  return slots_[slot_index(name, hash)];
}

std::size_t SiteFileList::slot_index(std::string_view name, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].file != nullptr && (slots_[i].hash != hash || !names_equal(slots_[i].file->name, name))) {
    i = (i + 1) & mask;
  }
  return i;
}

const SiteFile* SiteFileList::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  return slots_[slot_index(name, hash_name(name))].file;
}

void SiteFileList::grow_slots() {
  std::vector<Slot> old(2 * slots_.size());
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.file == nullptr) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].file != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

HtmlSizes SiteFileList::html_sizes() const {
  HtmlSizes sizes;
  for (const auto& [name, file] : records_) {
    if (!file.is_html) continue;
    sizes.source += file.source_size;
    sizes.target += file.target_size;
  }
  return sizes;
}

}  // namespace pelmo
