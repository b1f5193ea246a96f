#include "platform/path_rules.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/names.h"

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

// The first separator in text[from, size), or size when there is none;
// eight bytes at a time: a byte equal to one sought leaves a zero after the
// xor, and the lowest zero byte of a word is always found exactly.
std::size_t next_separator(const char* text, std::size_t from, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTop = kOnes * 0x80;
  std::size_t i = from;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text + i, 8);
    const std::uint64_t slash = w ^ (kOnes * '/');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    const std::uint64_t found = ((slash - kOnes) & ~slash & kTop) |
                                ((backslash - kOnes) & ~backslash & kTop);
    if (found != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
      } else {
        break;  // the bytes below find it
      }
    }
  }
  while (i < size && !is_separator(text[i])) ++i;
  return i;
}

// The common case: when no component but a leading empty one is empty, '.'
// or '..', the text is its own normal form but for the separators. False
// (host untouched but for its text) when the general rules must run.
bool plain_host_path(std::string_view path, HostPath& host) {
  const std::size_t size = path.size();
  host.text.assign(path);
  char* out = host.text.data();
  std::size_t start = host.absolute ? 1 : 0;
  std::size_t separators = 0;
  for (;;) {
    const std::size_t end = next_separator(out, start, size);
    if (special_component(path, start, end)) return false;
    if (end == size) break;
    out[end] = '/';
    start = end + 1;
    ++separators;
  }
  if (host.absolute) out[0] = '/';
  host.count = separators + 1;
  host.last = start;
  return true;
}

}  // namespace

bool normal_host_path(std::string_view path, HostPath& host) {
  if (path.empty() || path.size() > kMaxPathBytes ||
      path.find('\0') != std::string_view::npos) {
    return false;
  }
  host.absolute = is_separator(path.front());
  host.count = 0;
  host.last = 0;
  if (plain_host_path(path, host)) return true;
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
  // Plain ASCII is valid UTF-8, so only a byte from 0x80 up can fail.
  for (std::size_t i = 0; i < name.size();) {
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
