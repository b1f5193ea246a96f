#include "walk/unreached.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "common/names.h"
#include "platform/path_rules.h"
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
    if (!file.unreadable) insert(reached, host.identity(join_path(state.options.web_in_root, file.name)));
  }
  IdentitySet skipped_files;  // the run's own files, should the web be the current directory
  insert(skipped_files, host.identity(kLogFileName));
  insert(skipped_files, host.identity(kUnreachedFileName));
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

namespace {

// The text with its ASCII letters folded into key, whose memory is kept.
void fold_into(std::string& key, std::string_view text) {
  key.resize(text.size());
  std::transform(text.begin(), text.end(), key.begin(),
                 [](char c) { return static_cast<char>(fold_ascii(static_cast<unsigned char>(c))); });
}

std::string folded(std::string_view text) {
  std::string key;
  fold_into(key, text);
  return key;
}

// The key of a listed name as a path of the target: '.' and '..' steps and
// empty components read by text, '\\' as '/', ASCII letters folded.
std::string target_key(std::string_view name) {
  // Most names are plain: no '\\', and no component that is empty, '.' or '..'.
  bool plain = !name.empty() && name.find('\\') == std::string_view::npos;
  for (std::size_t start = 0; plain;) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    plain = !part.empty() && part != "." && part != "..";
    if (end == name.size()) break;
    start = end + 1;
  }
  if (plain) return folded(name);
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

struct TargetScan {
  RunState& state;
  std::unordered_set<std::string> names;  // the records' names as target keys
  std::vector<std::string> written;    // the keys of the records of files that were read
  std::optional<std::set<std::string>> listed;  // the folders they lie in, once asked ("a/", "a/b/")
  std::optional<IdentitySet> reached;  // the records' targets, asked for once a name does not match
  IdentitySet own;                     // the log and the list, should they lie in the target
  const SizeLookup* known;             // sizes the walk measured, so the listing need not ask
  std::string key;                     // room for a folded name
  StaleTargets found;
};

// True when a record's target is the file at path (of the target key name): by
// its name, as the walk spelt it, else by identity (a name found in other
// spelling, such as the UTF-8 name of a Windows-1252 link).
bool reached(TargetScan& scan, const std::string& name, const std::string& path) {
  fold_into(scan.key, name);
  if (scan.names.count(scan.key) != 0) return true;
  if (!scan.reached) {
    scan.reached.emplace();
    for (const auto& [listed, file] : scan.state.files) {
      insert(*scan.reached, scan.state.host.identity(join_path(scan.state.options.web_out_root, listed)));
    }
  }
  const std::optional<FileIdentity> id = scan.state.host.identity(path);
  return !id || contains(*scan.reached, id) || contains(scan.own, id);
}

// True when a file that was read lies in the folder relative ("a/b/"): a real
// run writes into it, so it is never left empty.
bool written_into(TargetScan& scan, const std::string& relative) {
  if (!scan.listed) {
    scan.listed.emplace();
    for (const std::string& key : scan.written) {
      for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        scan.listed->insert(key.substr(0, slash + 1));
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
  TargetScan scan{state, {}, {}, {}, {}, {}, known, {}, {}};
  for (const auto& [name, file] : state.files) {
    // No target path is longer than the host's limit, whatever the name spells.
    if (name.size() > kMaxPathBytes) continue;
    std::string key = target_key(name);
    // A file that could not be read writes nothing, so no folder for it.
    if (!file.unreadable) scan.written.push_back(key);
    scan.names.insert(std::move(key));
  }
  insert(scan.own, state.host.identity(kLogFileName));
  insert(scan.own, state.host.identity(kUnreachedFileName));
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
