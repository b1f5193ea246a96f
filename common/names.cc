#include "common/names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace pelmo {

namespace {

// Index of the first byte where a and b differ, at most n. Bytes that are equal
// raw are equal folded, so shared prefixes (the directories of a site's names)
// are passed over eight bytes at a time without folding.
std::size_t first_raw_difference(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

int compare_names(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = first_raw_difference(a.data(), b.data(), n); i < n;) {
    const unsigned char x = fold_ascii(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold_ascii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    ++i;
    i += first_raw_difference(a.data() + i, b.data() + i, n - i);
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compare_names(a, b) == 0;
}

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && names_equal(text.substr(0, prefix.size()), prefix);
}

}  // namespace pelmo
