// The name comparison of the whole program: bytes, ASCII letters folded to
// lower case, every other byte compared unsigned, the end reading as byte 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmo {

// Folds 'A'..'Z' to 'a'..'z'; every other byte stays as it is.
constexpr unsigned char fold_ascii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The eight bytes of w each folded as fold_ascii folds one, in one step: a
// byte below 0x80 is a capital when adding 0x3F carries into its top bit and
// adding 0x25 does not; folding sets the bit two below it.
constexpr std::uint64_t fold_ascii_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTop = kOnes * 0x80;
  const std::uint64_t low = w & ~kTop;
  const std::uint64_t capitals = (low + kOnes * (0x80 - 'A')) & ~(low + kOnes * (0x80 - 'Z' - 1)) & ~w & kTop;
  return w | (capitals >> 2);
}

// Negative, zero or positive as a sorts before, equal to or after b.
int compare_names(std::string_view a, std::string_view b);

// True when the two texts are equal ignoring the case of ASCII letters.
bool names_equal(std::string_view a, std::string_view b);

// True when text begins with prefix, ignoring the case of ASCII letters.
bool starts_with_folded(std::string_view text, std::string_view prefix);

// True when name holds one of 'A'..'Z', so that folding changes it.
bool has_capital(std::string_view name);

// A hash of name that is the same for names that compare equal.
std::size_t hash_name(std::string_view name);

// Ordering of names for sorted containers (transparent: takes any string view).
struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return compare_names(a, b) < 0; }
};

}  // namespace pelmo
