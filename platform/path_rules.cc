#include "platform/path_rules.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/names.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmo {

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::optional<NormalPath> normalise_path(std::string_view path) {
  // A NUL byte would cut the text short on its way to the host and name another file.
  if (path.empty() || path.size() > kMaxPathBytes ||
      path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  NormalPath normal;
  normal.absolute = is_separator(path.front());
  for (std::string_view part : split_components(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // '..' removes the component before it, whether or not that one exists;
      // with none before, a relative path climbs and an absolute one stays at '/'.
      if (!normal.components.empty() && normal.components.back() != "..") {
        normal.components.pop_back();
        continue;
      }
      if (normal.absolute) continue;
    }
    normal.components.emplace_back(part);
  }
  return normal;
}

std::string host_path_text(const NormalPath& path) {
  if (path.components.empty()) return std::string(path.absolute ? "/" : ".");
  std::string text(path.absolute ? "/" : "");
  for (std::size_t i = 0; i < path.components.size(); ++i) {
    if (i != 0) text += '/';
    text += path.components[i];
  }
  return text;
}

std::string_view HostPath::name() const {
  return count == 0 ? std::string_view() : std::string_view(text).substr(last);
}

std::string_view HostPath::parent() const {
  if (count <= 1) return absolute ? "/" : "";
  return std::string_view(text).substr(0, last - 1);
}

namespace {

// True when a component [start, end) of path is dropped or changes the text
// before it in the normal form: empty, '.' or '..'.
bool special_component(std::string_view path, std::size_t start, std::size_t end) {
  const std::size_t length = end - start;
  if (length > 2) return false;
  return length == 0 || (path[start] == '.' && (length == 1 || path[start + 1] == '.'));
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kTop = kOnes * 0x80;
constexpr std::uint64_t kLow = kOnes * 0x7F;

// The top bit of each byte of w that is zero, and only of those (no borrow
// runs from one byte into the next).
constexpr std::uint64_t zero_bytes(std::uint64_t w) { return ~(((w & kLow) + kLow) | w | kLow); }

// How plain_host_path found a path.
enum class Plain { kYes, kNo, kNulByte };

// The common case: when no component but a leading empty one is empty, '.'
// or '..', the text is its own normal form but for the separators. The text
// is copied and its separators found and turned into '/' in one pass, sixteen
// or eight bytes at a time, with a NUL byte looked for on the way. kNo (host untouched
// but for its text) when the general rules must run; the bytes after the
// first special component are then not looked at.
Plain plain_host_path(std::string_view path, HostPath& host) {
  const std::size_t size = path.size();
  const char* const in = path.data();
  host.text.resize(size);
  char* const out = host.text.data();
  std::size_t start = host.absolute ? 1 : 0;  // where the current component begins
  std::size_t separators = 0;
  // Ends the component at the separator at end; false when it is special.
  const auto component_ends = [&](std::size_t end) {
    if (special_component(path, start, end)) return false;
    start = end + 1;
    ++separators;
    return true;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i backslash = _mm_set1_epi8('\\');
  // The last block of a text of 16 bytes or more is the last 16 bytes, with
  // those that the block before has taken left out.
  while (size >= 16 && i < size) {
    const std::size_t at = std::min(i, size - 16);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const __m128i backslashes = _mm_cmpeq_epi8(v, backslash);
    const __m128i separators_here = _mm_or_si128(backslashes, _mm_cmpeq_epi8(v, slash));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0) return Plain::kNulByte;
    const __m128i turned = _mm_xor_si128(v, _mm_and_si128(backslashes, _mm_set1_epi8('\\' ^ '/')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), turned);
    auto found = static_cast<unsigned>(_mm_movemask_epi8(separators_here)) & (~0u << (i - at));
    // A leading separator begins no component.
    if (at == 0 && host.absolute) found &= ~1u;
    for (; found != 0; found &= found - 1) {
      if (!component_ends(at + static_cast<std::size_t>(std::countr_zero(found)))) return Plain::kNo;
    }
    i = at + 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= size; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, in + i, 8);
      const std::uint64_t backslashes = zero_bytes(w ^ (kOnes * '\\'));
      std::uint64_t found = backslashes | zero_bytes(w ^ (kOnes * '/'));
      if (zero_bytes(w) != 0) return Plain::kNulByte;
      const std::uint64_t turned = w ^ ((backslashes >> 7) * ('\\' ^ '/'));
      std::memcpy(out + i, &turned, 8);
      // A leading separator begins no component.
      if (i == 0 && host.absolute) found &= ~std::uint64_t{0x80};
      for (; found != 0; found &= found - 1) {
        if (!component_ends(i + static_cast<std::size_t>(std::countr_zero(found)) / 8)) return Plain::kNo;
      }
    }
  }
  for (; i < size; ++i) {
    const char c = in[i];
    if (c == '\0') return Plain::kNulByte;
    out[i] = is_separator(c) ? '/' : c;
    if (is_separator(c) && i >= start && !component_ends(i)) return Plain::kNo;
  }
  if (special_component(path, start, size)) return Plain::kNo;
  if (host.absolute) out[0] = '/';
  host.count = separators + 1;
  host.last = start;
  return Plain::kYes;
}

}  // namespace

bool normal_host_path(std::string_view path, HostPath& host) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  host.absolute = is_separator(path.front());
  host.count = 0;
  host.last = 0;
  switch (plain_host_path(path, host)) {
    case Plain::kYes:
      return true;
    case Plain::kNulByte:
      return false;
    case Plain::kNo:
      // The plain pass stopped at a special component: the rest may hold a NUL.
      if (path.find('\0') != std::string_view::npos) return false;
      break;
  }
  std::string& text = host.text;
  text.clear();
  if (host.absolute) text += '/';
  const std::size_t root = text.size();
  std::size_t climbs = 0;  // leading '..' components, the only ones a later '..' cannot remove
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i != path.size() && !is_separator(path[i])) continue;
    const std::string_view part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (host.count > climbs) {
        const std::size_t cut = text.rfind('/');
        text.resize(cut == std::string::npos || cut < root ? root : cut);
        --host.count;
        continue;
      }
      if (host.absolute) continue;
      ++climbs;
    }
    if (host.count != 0) text += '/';
    text += part;
    ++host.count;
  }
  if (host.count == 0) {
    text.assign(1, host.absolute ? '/' : '.');
    return true;
  }
  const std::size_t slash = text.rfind('/');
  host.last = slash == std::string::npos ? 0 : slash + 1;
  return true;
}

std::optional<HostPath> normal_host_path(std::string_view path) {
  HostPath host;
  if (!normal_host_path(path, host)) return std::nullopt;
  return host;
}

bool is_null_device(std::string_view path) { return names_equal(path, "nul"); }

std::optional<std::string_view> choose_name(std::span<const std::string> names,
                                            std::string_view wanted) {
  std::optional<std::string_view> best;
  for (const std::string& name : names) {
    if (name == wanted) return std::string_view(name);
    if (names_equal(name, wanted) && (!best || std::string_view(name) < *best)) best = name;
  }
  return best;
}

namespace {

// The code points of Windows-1252's bytes 0x80..0x9F; 0xA0 up are Latin-1's own.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t windows1252_code_point(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
  return byte;
}

// The length of the UTF-8 sequence that starts text[i], with its code point
// in cp; 0 where the bytes are no well-formed sequence (overlong forms and
// surrogates included).
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool needs_windows1252_step(std::string_view name) {
  // Plain ASCII is valid UTF-8, so only a byte from 0x80 up can fail: the
  // ASCII bytes in front are passed over eight at a time.
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, name.data() + i, 8);
    if ((w & kTop) != 0) break;
  }
  // The last eight, which may overlap those before, when those were ASCII.
  if (i + 8 > name.size() && i < name.size() && name.size() >= 8) {
    std::uint64_t w;
    std::memcpy(&w, name.data() + name.size() - 8, 8);
    if ((w & kTop) == 0) return false;
  }
  while (i < name.size() && static_cast<unsigned char>(name[i]) < 0x80) ++i;
  while (i < name.size()) {
    char32_t cp = 0;
    const std::size_t length = utf8_sequence(name, i, cp);
    if (length == 0) return true;
    i += length;
  }
  return false;
}

std::string windows1252_to_utf8(std::string_view name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char c : name) append_utf8(out, windows1252_code_point(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> utf8_to_windows1252(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t length = utf8_sequence(name, i, cp);
    if (length == 0) return std::nullopt;
    i += length;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    const char16_t* const end = kWindows1252High + 32;
    const char16_t* const at = std::find(kWindows1252High, end, static_cast<char16_t>(cp));
    if (cp > 0xFFFF || at == end) return std::nullopt;
    out += static_cast<char>(0x80 + (at - kWindows1252High));
  }
  return out;
}

}  // namespace pelmo
