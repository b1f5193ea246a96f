#include "common/paths.h"

#include <cstdint>
#include <cstring>

namespace pelmo {

namespace {

// The index of the last '/' or '\\' of path; npos when it has none.
std::size_t last_separator(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (path[i] == '/' || path[i] == '\\') return i;
  }
  return std::string_view::npos;
}

}  // namespace

void to_backslashes(std::string& path) {
  // Eight bytes at a time: a '/' leaves a zero byte after the xor, found
  // exactly (no borrow runs from one byte into the next) and turned.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kLow = kOnes * 0x7F;
  char* const text = path.data();
  const std::size_t size = path.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text + i, 8);
    const std::uint64_t x = w ^ (kOnes * '/');
    const std::uint64_t slashes = ~(((x & kLow) + kLow) | x | kLow);
    if (slashes == 0) continue;
    w ^= (slashes >> 7) * ('/' ^ '\\');
    std::memcpy(text + i, &w, 8);
  }
  for (; i < size; ++i) {
    if (text[i] == '/') text[i] = '\\';
  }
}

// Both separators count, whichever comes last: a path typed as 'C:/web\index.htm'
// (a shell's completion after a typed prefix) has its file after the '\'.
void strip_last_component(std::string& path) {
  const std::size_t cut = last_separator(path);
  path.resize(cut == std::string::npos ? 0 : cut);
}

std::string_view last_component(std::string_view path) {
  const std::size_t sep = last_separator(path);
  if (sep == std::string_view::npos || sep + 1 == path.size()) return path;
  return path.substr(sep + 1);
}

void strip_extension(std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos) path.resize(dot);
}

}  // namespace pelmo
