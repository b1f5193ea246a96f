// Snapshots of directory trees, compared byte for byte and stamp for stamp.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "testing/temp_dir.h"

namespace pelmo::reliability {

// One entry of a tree: its kind, content and modification time.
struct TreeEntry {
  char kind = 'f';            // 'f' file, 'd' directory, 'l' symbolic link, '?' other
  std::string bytes;          // content of a file, target of a link
  long long mtime = 0;        // whole seconds (files only)
  bool operator==(const TreeEntry&) const = default;
};

// Relative path (with '/') to entry; symbolic links are not followed.
using Tree = std::map<std::string, TreeEntry>;

inline long long whole_seconds(std::filesystem::file_time_type t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Every entry below dir; an empty tree when dir is missing.
inline Tree snapshot(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  Tree tree;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return tree;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    const fs::path& p = it->path();
    TreeEntry e;
    const fs::file_status s = it->symlink_status(ec);
    if (fs::is_symlink(s)) {
      e.kind = 'l';
      e.bytes = fs::read_symlink(p, ec).string();
    } else if (fs::is_directory(s)) {
      e.kind = 'd';
    } else if (fs::is_regular_file(s)) {
      e.bytes = testing::read_file(p);
      e.mtime = whole_seconds(fs::last_write_time(p, ec));
    } else {
      e.kind = '?';
    }
    tree[fs::relative(p, dir, ec).generic_string()] = e;
  }
  return tree;
}

// The first difference between two trees, or empty when they are equal
// (times compared only when with_times is set).
inline std::string tree_difference(const Tree& want, const Tree& got, bool with_times = true) {
  for (const auto& [name, e] : want) {
    auto it = got.find(name);
    if (it == got.end()) return "missing: " + name;
    if (it->second.kind != e.kind) return "kind differs: " + name;
    if (it->second.bytes != e.bytes) {
      return "content differs: " + name + " (" + std::to_string(e.bytes.size()) + " bytes wanted, " +
             std::to_string(it->second.bytes.size()) + " found)";
    }
    if (with_times && it->second.mtime != e.mtime) {
      return "stamp differs: " + name + " (" + std::to_string(e.mtime) + " wanted, " +
             std::to_string(it->second.mtime) + " found)";
    }
  }
  for (const auto& [name, e] : got) {
    if (!want.count(name)) return "unexpected: " + name;
  }
  return {};
}

// Sets a file's modification time to a whole second, days before now.
inline void stamp_days_ago(const std::filesystem::path& p, int days, int seconds = 0) {
  const auto now =
      std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now());
  std::filesystem::last_write_time(p, now - std::chrono::hours(24 * days) + std::chrono::seconds(seconds));
}

}  // namespace pelmo::reliability
