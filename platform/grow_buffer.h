// A byte buffer that starts small and doubles toward a limit, so that the
// stream of a small file takes little memory: a site of many small pages
// then never makes the allocator hand large blocks back and forth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace pelmo {

class GrowBuffer {
 public:
  static constexpr std::size_t kFirstSize = 4096;

  explicit GrowBuffer(std::size_t limit) : limit_(limit) {}

  char* data() { return data_.get(); }
  std::size_t capacity() const { return capacity_; }
  // True while the buffer can still grow.
  bool can_grow() const { return capacity_ < limit_; }

  // Doubles the room (the first time: kFirstSize), or makes it at least
  // at_least bytes, within the limit; keeps the first keep bytes.
  void grow(std::size_t keep, std::size_t at_least = 0) {
    const std::size_t doubled = capacity_ == 0 ? kFirstSize : 2 * capacity_;
    const std::size_t size = std::min(limit_, std::max(doubled, at_least));
    std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(size);
    if (keep != 0) std::memcpy(bigger.get(), data_.get(), keep);
    data_ = std::move(bigger);
    capacity_ = size;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t limit_;
};

}  // namespace pelmo
