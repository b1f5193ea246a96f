/*
 * Keeps the listed files in records_, with slots_ as a hash index by name and undone_ as the
 * ordered queue that pick reads. Both hold pointers into records_, so a record must stay at its
 * address for as long as the list is used.
 */
#include "walk/site_file_list.h"

namespace pelmo {

namespace {

constexpr std::size_t kFirstSlots = 64;

}  // namespace

SiteFile* SiteFileList::add_site_file(std::string_view name, std::string_view referrer) {
  if (slots_.empty()) slots_.assign(kFirstSlots, nullptr);
  if (SiteFile* listed = slot_for(name)) return listed;
  // Keeps the table at most half full, so that a probe in slot_for meets an empty slot: with 64
  // slots the 33rd record gives 66 > 64 and doubles it.
  if (2 * (records_.size() + 1) > slots_.size()) grow_slots();
  auto placed = records_.emplace(std::string(name), SiteFile{});
  SiteFile& file = placed.first->second;
  file.name = std::string(name);
  file.referrer = std::string(referrer);
  undone_.insert(&file);
  slot_for(file.name) = &file;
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

SiteFile*& SiteFileList::slot_for(std::string_view name) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash_name(name) & mask;
  while (slots_[i] != nullptr && !names_equal(slots_[i]->name, name)) i = (i + 1) & mask;
  return slots_[i];
}

void SiteFileList::grow_slots() {
  slots_.assign(2 * slots_.size(), nullptr);
  for (auto& [key, file] : records_) slot_for(file.name) = &file;
}

}  // namespace pelmo
