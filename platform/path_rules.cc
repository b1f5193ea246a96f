#include "platform/path_rules.h"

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

}  // namespace pelmo
