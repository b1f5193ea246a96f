// The SiteFileList: one record per reached file, sorted by the name comparison,
// never shrinking. Records never move, so other parts may keep pointers to them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/names.h"

namespace pelmo {

struct SiteFile {
  std::string name;              // relative to the WebIn root, as first registered
  std::string referrer;          // who registered it first
  bool done = false;             // the walk has taken it, whatever the outcome
  bool is_html = false;          // stored by the walk when it takes the file
  bool unreadable = false;       // the walk reported it with #9 or #25: not published
  std::int64_t source_size = 0;  // bytes of the source, once found
  std::int64_t target_size = 0;  // bytes of the target, once handled
  // When each size was taken: 1 + the count of entries the walk had replaced by
  // then (RunState::replaced); 0 when it was not taken. A size taken after the
  // walk's last replacement is what its file still holds.
  std::uint32_t source_taken = 0;
  std::uint32_t target_taken = 0;
};

// The summed sizes of the HTML records.
struct HtmlSizes {
  std::int64_t source = 0;  // bytes of the sources
  std::int64_t target = 0;  // bytes of the targets
};

class SiteFileList {
 public:
  using Index = std::map<std::string, SiteFile, NameLess>;

  SiteFileList() = default;
  // Others keep pointers to the records, and the list an iterator into its index.
  SiteFileList(const SiteFileList&) = delete;
  SiteFileList& operator=(const SiteFileList&) = delete;

  // The record whose name compares equal to name: the listed one, or a new one.
  SiteFile* add_site_file(std::string_view name, std::string_view referrer);
  // The record whose name compares equal to name; null when there is none.
  const SiteFile* find(std::string_view name) const;
  // The undone record with the smallest name; null when every record is done.
  SiteFile* pick() const;
  // Marks a record done; it is never picked again.
  void mark_done(SiteFile& file);
  // True when no record was ever registered.
  bool empty() const { return records_.empty(); }
  // Number of records.
  std::size_t size() const { return records_.size(); }
  // Source and target bytes of the records marked HTML.
  HtmlSizes html_sizes() const;

  // The records in sorted order.
  Index::const_iterator begin() const { return records_.begin(); }
  Index::const_iterator end() const { return records_.end(); }

 private:
  struct RecordLess {
    bool operator()(const SiteFile* a, const SiteFile* b) const {
      return compare_names(a->name, b->name) < 0;
    }
  };
  // A record and the hash of its name, so that a probe reads the record only when the hashes agree.
  struct Slot {
    std::size_t hash = 0;
    SiteFile* file = nullptr;
  };
  // The slot of the record whose name compares equal to name (of the given
  // hash), or the empty slot where it belongs.
  Slot& slot_for(std::string_view name, std::size_t hash);
  // The index of that slot (slots_ must not be empty).
  std::size_t slot_index(std::string_view name, std::size_t hash) const;
  // Doubles the slots and places every record again.
  void grow_slots();

  Index records_;                          // every record, keyed by its name
  Index::iterator last_added_ = records_.end();  // the record registered last
  std::set<SiteFile*, RecordLess> undone_; // records the walk has not taken yet
  // The same records by hash of the folded name (open addressing, at most half
  // full), so that a link to a listed file is found without walking the index.
  std::vector<Slot> slots_;
};

}  // namespace pelmo
