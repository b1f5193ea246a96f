// The files that no link reached, in the source web (-unreached) and in the
// target directory (-prune), listed in "pelmo_unreached.txt" beside the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.h"

namespace pelmo {

inline constexpr std::string_view kUnreachedFileName = "pelmo_unreached.txt";

// Every file below the WebIn root that no listed record names, relative to the
// root with '/'. The target directory (inside the web) and the run's own files
// in the current directory are left out, as are folders whose name begins with '.'.
std::vector<std::string> find_unreached(RunState& state);

// True when the folder name is one of FrontPage's own (_vti_*, _derived, _themes,
// _borders, _overlay, _private), in any letter case.
bool is_frontpage_folder(std::string_view name);

// The lines of the list: the paths in sorted order, each of FrontPage's folders
// summed up as one line "path/ (n files)" where its first path would stand.
std::vector<std::string> unreached_lines(std::vector<std::string> paths);

// The target directory's files that no link of the run reached.
struct StaleTargets {
  std::vector<std::string> files;    // relative to the WebOut root, '/' between components
  std::vector<std::string> folders;  // those left empty without the files, each before its parent
  std::int64_t bytes = 0;            // the files' sizes
};

// Every regular file below the WebOut root that is no listed record's target,
// whatever its state. Names that begin with '.' (files and folders), symbolic
// links, other special entries and the run's own files are left out; so is a
// folder that a listed name lies in. Empty in the overwrite form. The listing
// may take sizes from known (see Host::list_directory).
StaleTargets find_stale_targets(RunState& state, const SizeLookup* known = nullptr);

// -prune: removes the stale files, then the folders left empty, each named in
// the log (#26); in a dry run only names them. Returns how many could not be
// removed (each said on standard error).
std::size_t prune_targets(RunState& state, const StaleTargets& stale);

// Writes the list into the current directory through host (the web's files,
// then the target's stale ones in a section of their own); with -unreached it
// says on the console how many files of the web stayed behind. False when the
// list could not be written.
bool write_unreached(RunState& state, Host& host, const StaleTargets& stale);

}  // namespace pelmo
