#include "walk/unreached.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "common/names.h"
#include "platform/path_rules.h"
#include "report/catalogue.h"
#include "report/log.h"
#include "walk/process_site.h"

namespace pelmo {

namespace {

// File identities, as a sorted vector: 16 bytes each, where a tree spends a node on each.
class Identities {
 public:
  // Adds id, if there is one; seal() must follow before the next contains().
  void insert(const std::optional<FileIdentity>& id) {
    if (id) ids_.emplace_back(id->device, id->inode);
  }
  // Sorts what was inserted.
  void seal() {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  }
  // True when id was inserted before the last seal().
  bool contains(const std::optional<FileIdentity>& id) const {
    return id && std::binary_search(ids_.begin(), ids_.end(), std::pair(id->device, id->inode));
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ids_;
};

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
  Identities reached;
  for (const SiteFile& file : state.files) {
    if (!file.unreadable) reached.insert(host.identity(join_path(state.options.web_in_root, file.name)));
  }
  reached.seal();
  Identities skipped_files;  // the run's own files, should the web be the current directory
  skipped_files.insert(host.identity(kLogFileName));
  skipped_files.insert(host.identity(kUnreachedFileName));
  skipped_files.seal();
  std::optional<FileIdentity> target;  // a target directory inside the web is no part of it
  if (!state.options.overwrite_mode) target = host.identity(state.options.web_out_root);

  std::vector<std::string> unreached;
  // Folders still to list, relative to the root ('/' at the end, empty for the root itself).
  std::vector<std::string> pending{""};
  const std::string root = state.options.web_in_root.empty() ? ".\\" : state.options.web_in_root;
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
      if (reached.contains(id) || skipped_files.contains(id)) continue;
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

namespace {

// The text with its ASCII letters folded.
std::string folded(std::string_view text) {
  std::string key(text.size(), '\0');
  std::transform(text.begin(), text.end(), key.begin(),
                 [](char c) { return static_cast<char>(fold_ascii(static_cast<unsigned char>(c))); });
  return key;
}

// True when a listed name is its own path of the target: no '\\', and no
// component that is empty, '.' or '..' (most names are so).
bool is_plain(std::string_view name) {
  bool plain = !name.empty() && name.find('\\') == std::string_view::npos;
  for (std::size_t start = 0; plain;) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    plain = !part.empty() && part != "." && part != "..";
    if (end == name.size()) break;
    start = end + 1;
  }
  return plain;
}

// The key of a listed name that is not plain as a path of the target: '.'
// and '..' steps and empty components read by text, '\\' as '/', ASCII
// letters folded.
std::string target_key(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (end == name.size()) break;
    start = end + 1;
  }
  std::string key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '/';
    key += folded(parts[i]);
  }
  return key;
}

// A record's name as a path of the target, compared ignoring ASCII case:
// the record's own name where it is plain, else its key in TargetScan::spelt.
struct TargetKey {
  std::string_view path;
  bool written = false;  // the record's file was read, so the walk wrote into its folder
};

bool key_before(const TargetKey& a, std::string_view b) { return compare_names(a.path, b) < 0; }

struct TargetScan {
  RunState& state;
  std::vector<TargetKey> keys;         // every record's, sorted by compare_names
  std::deque<std::string> spelt;       // the keys of the names that are not plain
  std::optional<std::set<std::string>> listed;  // the folders the written ones lie in, once asked ("a/", "a/b/"), folded
  std::optional<Identities> reached;   // the records' targets, asked for once a name does not match
  Identities own;                      // the log and the list, should they lie in the target
  const SizeLookup* known;             // sizes the walk measured, so the listing need not ask
  StaleTargets found;
};

// True when a record's target is the file at path (of the target key name): by
// its name, as the walk spelt it, else by identity (a name found in other
// spelling, such as the UTF-8 name of a Windows-1252 link).
bool reached(TargetScan& scan, const std::string& name, const std::string& path) {
  const auto at = std::lower_bound(scan.keys.begin(), scan.keys.end(), name, key_before);
  if (at != scan.keys.end() && names_equal(at->path, name)) return true;
  if (!scan.reached) {
    scan.reached.emplace();
    for (const SiteFile& file : scan.state.files) {
      scan.reached->insert(scan.state.host.identity(join_path(scan.state.options.web_out_root, file.name)));
    }
    scan.reached->seal();
  }
  const std::optional<FileIdentity> id = scan.state.host.identity(path);
  return !id || scan.reached->contains(id) || scan.own.contains(id);
}

// True when a file that was read lies in the folder relative ("a/b/"): a real
// run writes into it, so it is never left empty.
bool written_into(TargetScan& scan, const std::string& relative) {
  if (!scan.listed) {
    scan.listed.emplace();
    for (const TargetKey& key : scan.keys) {
      if (!key.written) continue;
      const std::string_view path = key.path;
      for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        scan.listed->insert(folded(path.substr(0, slash + 1)));
      }
    }
  }
  return scan.listed->count(folded(relative)) != 0;
}

// Scans the folder relative ("" or "a/b/") of the target; true when it would
// be left empty without its stale files and folders.
bool scan_folder(TargetScan& scan, const std::string& relative) {
  Host& host = scan.state.host;
  const auto entries = host.list_directory(join_path(scan.state.options.web_out_root, relative), scan.known);
  if (!entries) return false;
  std::size_t staying = 0;
  std::size_t going = 0;
  for (const DirEntry& entry : *entries) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string name = relative + entry.name;
    // A dot-file (.htaccess) or dot-folder (.git) is the owner's, never the site's.
    if (entry.name.starts_with('.')) {
      ++staying;
      continue;
    }
    if (entry.is_directory) {
      if (scan_folder(scan, name + "/")) {
        ++going;
      } else {
        ++staying;
      }
      continue;
    }
    const std::string path = join_path(scan.state.options.web_out_root, name);
    if (reached(scan, name, path)) {
      ++staying;
      continue;
    }
    const std::optional<FileStatus> st = host.status(path);
    if (!st || st->is_link || st->is_special || st->is_directory) {
      ++staying;
      continue;
    }
    scan.found.files.push_back(name);
    scan.found.bytes += st->size;
    ++going;
  }
  const bool emptied =
      !relative.empty() && staying == 0 && going > 0 && !written_into(scan, relative);
  if (emptied) scan.found.folders.push_back(relative);
  return emptied;
}

}  // namespace

StaleTargets find_stale_targets(RunState& state, const SizeLookup* known) {
  if (state.options.overwrite_mode) return {};
  TargetScan scan{state, {}, {}, {}, {}, {}, known, {}};
  scan.keys.reserve(state.files.size());
  for (const SiteFile& file : state.files) {
    // No target path is longer than the host's limit, whatever the name spells.
    if (file.name.size() > kMaxPathBytes) continue;
    std::string_view path = file.name;
    if (!is_plain(path)) path = scan.spelt.emplace_back(target_key(path));
    // A file that could not be read writes nothing, so no folder for it.
    scan.keys.push_back({path, !file.unreadable});
  }
  // The records come in their order, which only a name respelt for its target can upset.
  const auto before = [](const TargetKey& a, const TargetKey& b) { return compare_names(a.path, b.path) < 0; };
  if (!std::is_sorted(scan.keys.begin(), scan.keys.end(), before)) std::sort(scan.keys.begin(), scan.keys.end(), before);
  scan.own.insert(state.host.identity(kLogFileName));
  scan.own.insert(state.host.identity(kUnreachedFileName));
  scan.own.seal();
  scan_folder(scan, "");
  std::sort(scan.found.files.begin(), scan.found.files.end(), sorted_before);
  return scan.found;
}

std::size_t prune_targets(RunState& state, const StaleTargets& stale) {
  std::size_t failed = 0;
  for (const std::string& name : stale.files) {
    const std::string path = join_path(state.options.web_out_root, name);
    if (!state.options.dry_run && !state.host.remove(path)) {
      ++failed;
      state.console.err(format_text(
          "ERROR: -prune could not remove \"%s\"; it stays in the target directory.\n", {path}));
      continue;
    }
    state.report.log.message(26, {path});
  }
  for (const std::string& name : stale.folders) {
    const std::string path = join_path(state.options.web_out_root, name);
    // A folder that still holds a file that could not go stays, silently. It is
    // named without its last separator, as every host names a folder.
    if (!state.options.dry_run && !state.host.remove_directory(std::string_view(path).substr(0, path.size() - 1))) {
      continue;
    }
    state.report.log.message(26, {path});
  }
  return failed;
}

bool write_unreached(RunState& state, Host& host, const StaleTargets& stale) {
  const std::vector<std::string> unreached = find_unreached(state);
  std::string text;
  for (const std::string& line : unreached_lines(unreached)) text.append(line).append("\n");
  if (!stale.files.empty()) {
    text.append(format_text("\nFiles in the target directory \"%s\" that no link reached:\n",
                            {state.options.web_out_root}));
    for (const std::string& line : unreached_lines(stale.files)) text.append(line).append("\n");
  }
  // An entry of that name is replaced, never written through (a link, say).
  std::unique_ptr<File> file = host.open_new(kUnreachedFileName, OpenMode::kWriteBinary);
  const bool written =
      file && file->write(text.data(), text.size()) == text.size() && file->close();
  if (!written) {
    state.console.err(format_text(
        "ERROR: The list of unreached files could not be written to \"%s\".\n",
        {kUnreachedFileName}));
    return false;
  }
  if (state.options.list_unreached) {
    state.console.out(format_text(
        "  Files that no link reached: %s, listed in \"%s\".\n",
        {std::to_string(unreached.size()), kUnreachedFileName}));
  }
  return true;
}

}  // namespace pelmo
