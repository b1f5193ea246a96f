#include "common/names.h"

#include <algorithm>
#include <bit>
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

// The top bit of each of eight bytes that is one of 'A'..'Z', all in one step:
// a byte below 0x80 is a capital when adding 0x3F carries into its top bit and
// adding 0x25 does not. Folding sets the bit two below it.
std::uint64_t capitals(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTop = kOnes * 0x80;
  const std::uint64_t low = w & ~kTop;
  const std::uint64_t from_a = low + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = low + kOnes * (0x80 - 'Z' - 1);
  return from_a & ~past_z & ~w & kTop;
}


}  // namespace

std::size_t hash_name(std::string_view name) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  std::uint64_t h = name.size() * kMultiplier;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, name.data() + i, 8);
    h = (h ^ fold_ascii_word(w)) * kMultiplier;
    h ^= h >> 29;
  }
  if (i < name.size()) {
    const std::size_t rest = name.size() - i;
    std::uint64_t w = 0;
    if (std::endian::native == std::endian::little && i >= 8) {
      // The last eight bytes, the ones already hashed shifted out: the same
      // word as the rest alone, zeros after it, in one load.
      std::memcpy(&w, name.data() + name.size() - 8, 8);
      w >>= 8 * (8 - rest);
    } else {
      std::memcpy(&w, name.data() + i, rest);
    }
    h = (h ^ fold_ascii_word(w)) * kMultiplier;
  }
  return static_cast<std::size_t>(h ^ (h >> 32));
}

bool has_capital(std::string_view name) {
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, name.data() + i, 8);
    if (capitals(w) != 0) return true;
  }
  for (; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') return true;
  }
  return false;
}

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
