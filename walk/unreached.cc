#include "walk/unreached.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "common/names.h"
#include "report/catalogue.h"
#include "report/log.h"
#include "walk/process_site.h"

namespace pelmo {

namespace {

using IdentitySet = std::set<std::pair<std::uint64_t, std::uint64_t>>;

void insert(IdentitySet& set, const std::optional<FileIdentity>& id) {
  if (id) set.emplace(id->device, id->inode);
}

bool contains(const IdentitySet& set, const std::optional<FileIdentity>& id) {
  return id && set.count({id->device, id->inode}) != 0;
}

// Names compare ignoring case first, so that 'A.htm' and 'a.htm' stay side by
// side; equal ones by their bytes, so the order never depends on the disk's.
bool sorted_before(const std::string& a, const std::string& b) {
  const int order = compare_names(a, b);
  return order != 0 ? order < 0 : a < b;
}

std::string file_count(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " file" : " files");
}

}  // namespace

bool is_frontpage_folder(std::string_view name) {
  if (starts_with_folded(name, "_vti_")) return true;
  for (std::string_view own : {"_derived", "_themes", "_borders", "_overlay", "_private"}) {
    if (names_equal(name, own)) return true;
  }
  return false;
}

std::vector<std::string> find_unreached(RunState& state) {
  Host& host = state.host;
  // A file is reached when a record names it, by whatever spelling: the
  // records are matched to the disk's entries by identity.
  IdentitySet reached;
  for (const auto& [name, file] : state.files) {
    if (!file.unreadable) insert(reached, host.identity(join_path(state.web_in_root, file.name)));
  }
  IdentitySet skipped_files;  // the run's own files, should the web be the current directory
  insert(skipped_files, host.identity(kLogFileName));
  insert(skipped_files, host.identity(kUnreachedFileName));
  std::optional<FileIdentity> target;  // a target directory inside the web is no part of it
  if (!state.overwrite_mode) target = host.identity(state.web_out_root);

  std::vector<std::string> unreached;
  // Folders still to list, relative to the root ('/' at the end, empty for the root itself).
  std::vector<std::string> pending{""};
  const std::string root = state.web_in_root.empty() ? ".\\" : state.web_in_root;
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const auto entries = host.list_directory(join_path(root, folder));
    if (!entries) continue;
    for (const DirEntry& entry : *entries) {
      const std::string relative = folder + entry.name;
      const std::string path = join_path(root, relative);
      if (entry.is_directory) {
        if (entry.name.starts_with('.')) continue;
        if (target && host.identity(path) == target) continue;
        pending.push_back(relative + "/");
        continue;
      }
      const std::optional<FileIdentity> id = host.identity(path);
      if (contains(reached, id) || contains(skipped_files, id)) continue;
      unreached.push_back(relative);
    }
  }
  return unreached;
}

std::vector<std::string> unreached_lines(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end(), sorted_before);
  std::vector<std::string> lines;
  // Each FrontPage folder: its line's index and the files counted in it.
  std::map<std::string, std::pair<std::size_t, std::size_t>> folders;
  for (std::string& path : paths) {
    // The outermost FrontPage folder on the path, if there is one.
    std::size_t start = 0;
    std::size_t folder_end = std::string::npos;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      if (is_frontpage_folder(std::string_view(path).substr(start, slash - start))) {
        folder_end = slash + 1;
        break;
      }
    }
    if (folder_end == std::string::npos) {
      lines.push_back(std::move(path));
      continue;
    }
    auto [at, added] = folders.try_emplace(path.substr(0, folder_end), lines.size(), 0);
    if (added) lines.emplace_back();
    ++at->second.second;
  }
  for (const auto& [folder, line] : folders) {
    lines[line.first] = folder + " (" + file_count(line.second) + ")";
  }
  return lines;
}

bool write_unreached(RunState& state) {
  const std::vector<std::string> unreached = find_unreached(state);
  std::string text;
  for (const std::string& line : unreached_lines(unreached)) text.append(line).append("\n");
  // An entry of that name is replaced, never written through (a link, say).
  std::unique_ptr<File> file = state.host.open_new(kUnreachedFileName, OpenMode::kWriteBinary);
  const bool written =
      file && file->write(text.data(), text.size()) == text.size() && file->close();
  if (!written) {
    state.console.err(format_text(
        "ERROR: The list of unreached files could not be written to \"%s\".\n",
        {kUnreachedFileName}));
    return false;
  }
  state.console.out(format_text(
      "  Files that no link reached: %s, listed in \"%s\".\n",
      {std::to_string(unreached.size()), kUnreachedFileName}));
  return true;
}

}  // namespace pelmo
