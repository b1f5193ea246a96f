// A short table by text for the answers of one step of a walk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmo {

// A short table by host text, kept for one step of a walk and searched from
// its end. Clearing keeps the texts' memory, so later steps allocate nothing.
// Past kLimit entries it records no more: each lookup it cannot answer goes
// to the disk, which is always a correct answer.
template <typename Value>
class StepTable {
 public:
  static constexpr std::size_t kLimit = 64;

  // The value kept for text; null when none is.
  Value* find(std::string_view text) {
    for (std::size_t i = used_; i-- > 0;) {
      if (entries_[i].text == text) return &entries_[i].value;
    }
    return nullptr;
  }
  // Keeps value for text, unless the table is full.
  void set(std::string_view text, Value value) {
    if (Value* kept = find(text)) {
      *kept = value;
      return;
    }
    if (used_ == kLimit) return;
    if (used_ == entries_.size()) entries_.emplace_back();
    entries_[used_].text.assign(text);
    entries_[used_].value = value;
    ++used_;
  }
  // Drops every entry whose value meets drop.
  template <typename Pred>
  void erase_if(Pred drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < used_; ++i) {
      if (drop(entries_[i].value)) continue;
      if (kept != i) std::swap(entries_[kept], entries_[i]);
      ++kept;
    }
    used_ = kept;
  }
  void clear() { used_ = 0; }

 private:
  struct Entry {
    std::string text;
    Value value{};
  };
  std::vector<Entry> entries_;  // [0, used_) in use, the rest spare
  std::size_t used_ = 0;
};

}  // namespace pelmo
