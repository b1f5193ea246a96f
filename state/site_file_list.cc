#include "state/site_file_list.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pelmo {

namespace {

constexpr std::size_t kFirstSlots = 64;
// The texts' blocks: a name is some tens of bytes, so a block holds thousands.
constexpr std::size_t kTextBlock = 64 * 1024;

// The bits of a name's hash that a slot keeps beside its place.
std::uint16_t hash_tag(std::uint64_t hash) { return static_cast<std::uint16_t>(hash >> 48); }

// A size as a slot holds it.
std::uint16_t short_size(std::size_t size) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(size, UINT16_MAX));
}

}  // namespace

std::string_view SiteFileList::Texts::add(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > left_) {
    // A long text gets a block of its own, and the room left in the last one stays for the next.
    const std::size_t size = std::max(kTextBlock, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    if (size > kTextBlock) {
      std::memcpy(blocks_.back().get(), text.data(), text.size());
      return {blocks_.back().get(), text.size()};
    }
    free_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(free_, text.data(), text.size());
  const std::string_view stored(free_, text.size());
  free_ += text.size();
  left_ -= text.size();
  return stored;
}

std::uint64_t SiteFileList::folded_word(std::string_view name, std::size_t offset) {
  if (offset >= name.size()) return 0;
  std::uint64_t word = 0;
  if (name.size() - offset >= 8) {
    std::memcpy(&word, name.data() + offset, 8);
  } else {
    std::memcpy(&word, name.data() + offset, name.size() - offset);
  }
  word = fold_ascii_word(word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

SiteFileList::Entry SiteFileList::entry_of(std::string_view name, std::uint32_t number) {
  // A name shorter than eight bytes reads as one that goes on with bytes 0,
  // which is where the comparison puts its end: keys of names that differ in
  // their first eight bytes order them, and equal keys leave it to the texts.
  return Entry{folded_word(name, 0), name.data(), static_cast<std::uint32_t>(name.size()), number};
}

void SiteFileList::sort_entries(Entry* first, Entry* last, std::size_t offset) {
  std::sort(first, last, [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (Entry* run = first; run != last;) {
    Entry* end = run + 1;
    while (end != last && end->key == run->key) ++end;
    if (end - run > 1) {
      const std::size_t next = offset + 8;
      if (std::all_of(run, end, [next](const Entry& e) { return e.size <= next; })) {
        // Alike to the end of the longest, which holds bytes 0 after the others' ends: the shorter first.
        std::sort(run, end, [](const Entry& a, const Entry& b) { return a.size < b.size; });
      } else {
        for (Entry* e = run; e != end; ++e) e->key = folded_word(e->name(), next);
        sort_entries(run, end, next);
      }
    }
    run = end;
  }
}

void SiteFileList::pop_undone() {
  // The hole left at the top goes down by the smaller child to where the last
  // entry fits.
  const Entry last = undone_.back();
  undone_.pop_back();
  const std::size_t size = undone_.size();
  if (size == 0) return;
  std::size_t hole = 0;
  for (;;) {
    const std::size_t first = kHeapWays * hole + 1;
    if (first >= size) break;
    std::size_t least = first;
    const std::size_t end = std::min(first + kHeapWays, size);
    for (std::size_t child = first + 1; child < end; ++child) {
      if (before(undone_[child], undone_[least])) least = child;
    }
    if (!before(undone_[least], last)) break;
    undone_[hole] = undone_[least];
    hole = least;
  }
  undone_[hole] = last;
}

SiteFile* SiteFileList::add_site_file(std::string_view name, std::string_view referrer, bool* respelt) {
  if (slots_.empty()) slots_.assign(kFirstSlots, Slot{});
  const std::uint64_t hash = hash_name(name);
  std::size_t at = slot_index(name, hash);
  if (respelt != nullptr) *respelt = false;
  if (slots_[at].number != kNone) {
    // The probe has just read the listed name's text.
    if (respelt != nullptr) *respelt = slot_name(slots_[at]) != name;
    return &records_[slots_[at].number];
  }
  if (2 * (records_.size() + 1) > slots_.size()) {
    grow_slots();
    at = slot_index(name, hash);
  }
  const auto number = static_cast<std::uint32_t>(records_.size());
  SiteFile& file = records_.emplace_back();
  file.name = texts_.add(name);
  // A referrer is mostly the page being scanned, whose own record holds its
  // name; the links of one page come one after the other.
  if (referrer != last_referrer_) {
    const SiteFile* page = find(referrer);
    last_referrer_ = page != nullptr && page->name == referrer ? page->name : texts_.add(referrer);
  }
  file.referrer = last_referrer_;
  slots_[at] = Slot{file.name.data(), number, hash_tag(hash), short_size(file.name.size())};
  // The new entry goes up from the end past every parent that sorts after it.
  const Entry undone = entry_of(file.name, number);
  std::size_t hole = undone_.size();
  undone_.push_back(undone);
  while (hole > 0) {
    const std::size_t parent = (hole - 1) / kHeapWays;
    if (!before(undone, undone_[parent])) break;
    undone_[hole] = undone_[parent];
    hole = parent;
  }
  undone_[hole] = undone;
  return &file;
}

SiteFile* SiteFileList::pick() {
  // Records taken while others stood above them are dropped as they come up.
  while (!undone_.empty() && records_[undone_.front().number].done) {
    pop_undone();
  }
  if (!undone_.empty()) return &records_[undone_.front().number];
  // The walk is over: its heap's room goes back for the sorted order and the statistics.
  std::vector<Entry>().swap(undone_);
  return nullptr;
}

void SiteFileList::mark_done(SiteFile& file) {
  file.done = true;
  // The walk marks the record it picked, the top one: it goes at once.
  if (!undone_.empty() && &records_[undone_.front().number] == &file) {
    pop_undone();
  }
}

std::size_t SiteFileList::slot_index(std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint16_t tag = hash_tag(hash);
  const std::uint16_t size = short_size(name.size());
  std::size_t i = hash & mask;
  while (slots_[i].number != kNone &&
         (slots_[i].tag != tag || slots_[i].size != size || !names_equal(slot_name(slots_[i]), name))) {
    i = (i + 1) & mask;
  }
  return i;
}

const SiteFile* SiteFileList::find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[slot_index(name, hash_name(name))];
  return slot.number == kNone ? nullptr : &records_[slot.number];
}

void SiteFileList::grow_slots() {
  std::vector<Slot> old(2 * slots_.size());
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.number == kNone) continue;
    std::size_t i = hash_name(slot_name(slot)) & mask;
    while (slots_[i].number != kNone) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void SiteFileList::sort_new_records() const {
  const std::size_t sorted = order_.size();
  if (sorted < records_.size()) {
    order_.reserve(records_.size());  // mostly read once, at the end of the run, all new
    for (std::size_t i = sorted; i < records_.size(); ++i) {
      order_.push_back(entry_of(records_[i].name, static_cast<std::uint32_t>(i)));
    }
    Entry* const added = order_.data() + sorted;
    sort_entries(added, order_.data() + order_.size(), 0);
    for (Entry* e = added; e != order_.data() + order_.size(); ++e) e->key = folded_word(e->name(), 0);
    std::inplace_merge(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(sorted), order_.end(), before);
  }
}

SiteFileList::const_iterator SiteFileList::begin() const {
  sort_new_records();
  return const_iterator(&records_, order_.data());
}

SiteFileList::const_iterator SiteFileList::end() const {
  sort_new_records();
  return const_iterator(&records_, order_.data() + order_.size());
}

HtmlSizes SiteFileList::html_sizes() const {
  HtmlSizes sizes;
  for (const SiteFile& file : records_) {
    if (!file.is_html) continue;
    sizes.source += file.source_size;
    sizes.target += file.target_size;
  }
  return sizes;
}

}  // namespace pelmo
