#include "common/paths.h"

#include <algorithm>

namespace pelmo {

void to_backslashes(std::string& path) { std::replace(path.begin(), path.end(), '/', '\\'); }

void strip_last_component(std::string& path) {
  std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  path.resize(cut == std::string::npos ? 0 : cut);
}

std::string_view last_component(std::string_view path) {
  std::size_t sep = path.rfind('\\');
  if (sep == std::string_view::npos) sep = path.rfind('/');
  if (sep == std::string_view::npos || sep + 1 == path.size()) return path;
  return path.substr(sep + 1);
}

void strip_extension(std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos) path.resize(dot);
}

}  // namespace pelmo
