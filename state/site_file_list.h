// The SiteFileList: one record per reached file, never shrinking. Records
// never move, so other parts may keep pointers to them; the list holds their
// texts, each name once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "common/names.h"

namespace pelmo {

struct SiteFile {
  std::string_view name;         // relative to the WebIn root, as first registered (held by the list)
  std::string_view referrer;     // who registered it first (held by the list)
  std::int64_t source_size = 0;  // bytes of the source, once found
  std::int64_t target_size = 0;  // bytes of the target, once handled
  // When each size was taken: 1 + the count of entries the walk had replaced by
  // then (RunState::replaced); 0 when it was not taken. A size taken after the
  // walk's last replacement is what its file still holds.
  std::uint32_t source_taken = 0;
  std::uint32_t target_taken = 0;
  bool done = false;             // the walk has taken it, whatever the outcome
  bool is_html = false;          // stored by the walk when it takes the file
  bool unreadable = false;       // the walk reported it with #9 or #25: not published
};

// The summed sizes of the HTML records.
struct HtmlSizes {
  std::int64_t source = 0;  // bytes of the sources
  std::int64_t target = 0;  // bytes of the targets
};

class SiteFileList {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // A record's name and number, held where names are compared often (the
  // undone heap, the sorted order). The name's first eight bytes, folded, are
  // its key: names whose keys differ sort as their keys do, read as numbers
  // with the first byte highest, so that most comparisons read no text.
  struct Entry {
    std::uint64_t key = 0;
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t number = kNone;
    std::string_view name() const { return {data, size}; }
  };
  // The eight bytes of name from offset on, folded, the first highest; bytes
  // past its end read as 0.
  static std::uint64_t folded_word(std::string_view name, std::size_t offset);
  // The entry of record number whose name is name.
  static Entry entry_of(std::string_view name, std::uint32_t number);
  // Sorts entries whose names are alike, folded, before offset and whose keys
  // hold their folded words at offset: by those words, read as numbers, and
  // the names of each equal word by their next ones, so that no comparison
  // reads a text; leaves the keys as they come.
  static void sort_entries(Entry* first, Entry* last, std::size_t offset);
  // Negative, zero or positive as entry a's name sorts before, equal to or after b's.
  static int compare(const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    return compare_names(a.name(), b.name());
  }

 public:
  // Walks the records in sorted order (by compare_names).
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SiteFile;
    using difference_type = std::ptrdiff_t;
    using pointer = const SiteFile*;
    using reference = const SiteFile&;

    const_iterator() = default;
    reference operator*() const { return (*records_)[at_->number]; }
    pointer operator->() const { return &(*records_)[at_->number]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class SiteFileList;
    const_iterator(const std::deque<SiteFile>* records, const Entry* at) : records_(records), at_(at) {}
    const std::deque<SiteFile>* records_ = nullptr;
    const Entry* at_ = nullptr;
  };

  SiteFileList() = default;
  // Others keep pointers to the records.
  SiteFileList(const SiteFileList&) = delete;
  SiteFileList& operator=(const SiteFileList&) = delete;

  // The record whose name compares equal to name: the listed one, or a new one.
  // When respelt is given, it tells whether the record's name differs from
  // name in some byte (a listed one of other letter case), which it finds
  // without reading the record.
  SiteFile* add_site_file(std::string_view name, std::string_view referrer, bool* respelt = nullptr);
  // The record whose name compares equal to name; null when there is none.
  const SiteFile* find(std::string_view name) const;
  // The undone record with the smallest name; null when every record is done.
  SiteFile* pick();
  // Calls visit with each undone record in the order pick() takes them, as
  // the list stands, until visit returns false or most records (taken ones
  // still held among the undone included) have been looked at.
  template <typename Visit>
  void visit_undone(std::size_t most, Visit visit) const;
  // Marks a record done; it is never picked again.
  void mark_done(SiteFile& file);
  // True when no record was ever registered.
  bool empty() const { return records_.empty(); }
  // Number of records.
  std::size_t size() const { return records_.size(); }
  // Source and target bytes of the records marked HTML.
  HtmlSizes html_sizes() const;

  // The records in sorted order. The order is brought up to date with the
  // records added since the last call, so no other thread may use the list
  // meanwhile; an added record ends every walk begun before it.
  const_iterator begin() const;
  const_iterator end() const;

 private:
  // Texts that never move: blocks filled one after the other, each text stored whole in one.
  class Texts {
   public:
    std::string_view add(std::string_view text);

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;    // the room left in the last block
    std::size_t left_ = 0;
  };
  // A record by its name's text and number, with the top sixteen bits of the
  // name's hash and its size (kLongName for one of that size or more, whose
  // record tells its size), so that a probe mostly reads the text of the name
  // it looks for alone.
  struct Slot {
    const char* data = nullptr;
    std::uint32_t number = kNone;
    std::uint16_t tag = 0;
    std::uint16_t size = 0;
  };
  static constexpr std::uint16_t kLongName = UINT16_MAX;

  // The slot of the record whose name compares equal to name (of the given
  // hash), or the empty slot where it belongs (slots_ must not be empty).
  std::size_t slot_index(std::string_view name, std::uint64_t hash) const;
  // The name of a slot's record.
  std::string_view slot_name(const Slot& slot) const {
    return slot.size == kLongName ? records_[slot.number].name : std::string_view(slot.data, slot.size);
  }
  // Doubles the slots and places every record again.
  void grow_slots();
  // Places the records added since the last call in order_.
  void sort_new_records() const;
  static constexpr std::size_t kHeapWays = 4;  // children of each place of the undone heap

  // True when entry a sorts before entry b (the undone heap's order).
  static bool before(const Entry& a, const Entry& b) { return compare(a, b) < 0; }
  // Drops the heap's top.
  void pop_undone();
  std::deque<SiteFile> records_;  // in the order of registration
  Texts texts_;                   // the records' names and referrers
  std::string_view last_referrer_;  // the referrer given to the record added last
  // The records not yet taken (and some taken since, dropped as they come to
  // the top): a heap whose top is the smallest name.
  std::vector<Entry> undone_;
  // The records by hash of the folded name (open addressing, at most half
  // full), so that a link to a listed file is found without a search.
  std::vector<Slot> slots_;
  // The records in sorted order, as of the last begin().
  mutable std::vector<Entry> order_;
};

template <typename Visit>
void SiteFileList::visit_undone(std::size_t most, Visit visit) const {
  // The heap's places best first: each comes after its parent, so a heap of
  // the places whose parents were visited holds the next one on top.
  const auto later = [this](std::uint32_t a, std::uint32_t b) { return before(undone_[b], undone_[a]); };
  std::vector<std::uint32_t> front;
  if (!undone_.empty()) front.push_back(0);
  for (std::size_t looked = 0; !front.empty() && looked < most; ++looked) {
    std::pop_heap(front.begin(), front.end(), later);
    const std::uint32_t at = front.back();
    front.pop_back();
    for (std::size_t child = kHeapWays * at + 1; child <= kHeapWays * at + kHeapWays; ++child) {
      if (child >= undone_.size()) break;
      front.push_back(static_cast<std::uint32_t>(child));
      std::push_heap(front.begin(), front.end(), later);
    }
    const SiteFile& file = records_[undone_[at].number];
    if (!file.done && !visit(file)) return;
  }
}

}  // namespace pelmo
