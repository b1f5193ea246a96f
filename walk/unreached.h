// -unreached: the files of the source web that no link reached, listed in
// "pelmo_unreached.txt" beside the log.
#pragma once

#include <cstddef>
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

// Writes the list into the current directory and says on the console how many
// files stayed behind; false when the list could not be written.
bool write_unreached(RunState& state);

}  // namespace pelmo
