#include "common/url_text.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "common/entities.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmo {

namespace {

// The longest reference that is decoded, '&' to ';': leading zeros of a
// numeric one may make it longer than any name.
constexpr std::size_t kLongestReference = 32;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the digits of a numeric reference, 1 to 255; empty for
// anything else (no digits, another value, a byte that is no digit).
std::optional<unsigned char> numeric_value(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    const int d = base == 16 ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (value > 255) return std::nullopt;  // also ends an endless row of digits
  }
  if (value == 0) return std::nullopt;
  return static_cast<unsigned char>(value);
}

// The byte that a whole reference, '&' to ';', stands for; empty when it stays as written.
std::optional<unsigned char> reference_byte(std::string_view ref) {
  static constexpr struct {
    std::string_view name;
    char byte;
  } kMarkup[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  if (ref.size() > 2 && ref[1] == '#') {
    const std::string_view body = ref.substr(2, ref.size() - 3);
    if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) return numeric_value(body.substr(1), 16);
    return numeric_value(body, 10);
  }
  for (const auto& m : kMarkup) {
    if (ref == m.name) return static_cast<unsigned char>(m.byte);
  }
  return latin1_entity_byte(ref);
}

// Where each decoded byte came from (for -fixcase): the offset of the url's
// byte it copies, or kMade when a reference or an escape made it. Null when
// nobody asks.
using Origins = std::vector<std::size_t>*;

void add_origins(Origins origins, std::size_t from, std::size_t to) {
  if (origins == nullptr) return;
  for (std::size_t i = from; i < to; ++i) origins->push_back(i);
}

// Step 1: every reference that names a byte becomes it; the rest stays.
void decode_references(std::string_view text, std::string& out, Origins origins) {
  out.clear();
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    add_origins(origins, pos, amp);
    pos = amp + 1;
    // A reference is short; a ';' further on ends none (and is not looked for).
    const std::size_t semi = text.substr(0, amp + kLongestReference).find(';', amp + 1);
    if (semi != std::string_view::npos) {
      if (const std::optional<unsigned char> byte = reference_byte(text.substr(amp, semi - amp + 1))) {
        out += static_cast<char>(*byte);
        if (origins != nullptr) origins->push_back(kMade);
        pos = semi + 1;
        continue;
      }
    }
    out += '&';
    add_origins(origins, amp, amp + 1);
  }
  out.append(text.substr(pos));
  add_origins(origins, pos, text.size());
}

// Step 3: each '%' and two hexadecimal digits becomes that byte, but a NUL
// or a separator, whose escape stays as written.
void decode_escapes(std::string& text, Origins origins) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < text.size(); ++from) {
    const char c = text[from];
    if (c == '%' && from + 2 < text.size()) {
      const int high = hex_value(text[from + 1]);
      const int low = hex_value(text[from + 2]);
      const int byte = high * 16 + low;
      if (high >= 0 && low >= 0 && byte != 0 && byte != '/' && byte != '\\') {
        if (origins != nullptr) (*origins)[to] = kMade;
        text[to++] = static_cast<char>(byte);
        from += 2;
        continue;
      }
    }
    if (origins != nullptr) (*origins)[to] = (*origins)[from];
    text[to++] = c;
  }
  text.resize(to);
  if (origins != nullptr) origins->resize(to);
}

// True when byte is one of '#', '%', '&' and '?': one test, by a mask of the
// four over the range from '#' to '?'.
bool decoded_byte(char byte) {
  constexpr std::uint32_t kMask = (1u << ('#' - '#')) | (1u << ('%' - '#')) | (1u << ('&' - '#')) |
                                  (1u << ('?' - '#'));
  const unsigned offset = static_cast<unsigned char>(byte) - static_cast<unsigned>('#');
  return offset <= static_cast<unsigned>('?' - '#') && ((kMask >> offset) & 1u) != 0;
}

// True when url holds none of the four, sixteen bytes at a time where the
// machine can: this runs for every link of every page.
bool plain_link(std::string_view url) {
#if defined(__SSE2__)
  if (url.size() >= 16) {
    const auto plain = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(url.data() + at));
      const __m128i found = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('#')), _mm_cmpeq_epi8(v, _mm_set1_epi8('%'))),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('?'))));
      return _mm_movemask_epi8(found) == 0;
    };
    for (std::size_t i = 0; i + 16 < url.size(); i += 16) {
      if (!plain(i)) return false;
    }
    return plain(url.size() - 16);  // the last sixteen, which may overlap those before
  }
#endif
  for (const char c : url) {
    if (decoded_byte(c)) return false;
  }
  return true;
}

std::string_view decode(std::string_view url, std::string& room, Origins origins) {
  // Most links hold none of the four bytes: they are their own file name.
  if (plain_link(url)) {
    add_origins(origins, 0, url.size());
    return url;
  }
  decode_references(url, room, origins);
  const std::size_t cut = room.find_first_of("?#");
  if (cut != std::string::npos) {
    room.resize(cut);
    if (origins != nullptr) origins->resize(cut);
  }
  if (room.find('%') != std::string::npos) decode_escapes(room, origins);
  return room;
}

}  // namespace

std::string_view decode_link(std::string_view url, std::string& room) {
  return decode(url, room, nullptr);
}

std::string decode_character_references(std::string_view text) {
  std::string out;
  decode_references(text, out, nullptr);
  return out;
}

std::vector<std::size_t> link_origins(std::string_view url) {
  std::string room;
  std::vector<std::size_t> origins;
  origins.reserve(url.size());
  decode(url, room, &origins);
  return origins;
}

bool begins_with_scheme(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_letter(text[i])) ++i;
  return i > 0 && i < text.size() && text[i] == ':';
}

}  // namespace pelmo
