/*
 * Converts Windows-1252 bytes to UTF-16 and back through one shared table for 0x80 to 0x9F, which
 * keeps the two directions inverse for every byte.
 */
#include "platform/code_page.h"

#include <array>
#include <cstdint>

namespace pelmo {
namespace {

// The characters of the bytes 0x80 to 0x9F; the rest of 1252 is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool is_surrogate_lead(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_surrogate_trail(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string utf16_from_1252(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char b : bytes) {
    // Where char is signed, 0xE9 would otherwise widen to 0xFFE9.
    const auto byte = static_cast<unsigned char>(b);
    text.push_back(byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : static_cast<char16_t>(byte));
  }
  return text;
}

std::string cp1252_from_utf16(std::u16string_view text, bool* lossless) {
  std::string bytes;
  bytes.reserve(text.size());
  bool exact = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    char byte = '?';
    // The index gives the byte: U+20AC at 0 is 0x80, U+0178 at 31 is 0x9F.
    for (std::size_t k = 0; k < kHigh.size(); ++k) {
      if (kHigh[k] == c) {
        byte = static_cast<char>(0x80 + k);
        break;
      }
    }
    // A real '?' was copied above and no table index yields one, so here it means no match.
    if (byte == '?') {
      exact = false;
      // Skips the trail so that a pair gives one '?'; after a lone lead the next unit is still
      // converted.
      if (is_surrogate_lead(c) && i + 1 < text.size() && is_surrogate_trail(text[i + 1])) ++i;
    }
    bytes.push_back(byte);
  }
  if (lossless != nullptr) *lossless = exact;
  return bytes;
}

}  // namespace pelmo
