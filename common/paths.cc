#include "common/paths.h"

#include <cstring>

namespace pelmo {

void to_backslashes(std::string& path) {
  // Most paths hold none, and memchr passes over them many bytes at a time.
  char* const end = path.data() + path.size();
  for (char* at = path.data(); at != end; ++at) {
    at = static_cast<char*>(std::memchr(at, '/', static_cast<std::size_t>(end - at)));
    if (at == nullptr) return;
    *at = '\\';
  }
}

// Both separators count, whichever comes last: a path typed as 'C:/web\index.htm'
// (a shell's completion after a typed prefix) has its file after the '\'.
void strip_last_component(std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  path.resize(cut == std::string::npos ? 0 : cut);
}

std::string_view last_component(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos || sep + 1 == path.size()) return path;
  return path.substr(sep + 1);
}

void strip_extension(std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos) path.resize(dot);
}

}  // namespace pelmo
