// The site walk: takes every listed file and copies, rewrites or passes over it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "state/run_state.h"

namespace pelmo {

// Size of the one copy buffer that the walk keeps for the whole run.
inline constexpr std::size_t kCopyBufferSize = 32768;

// Suffix of the file that a normal run writes before it replaces the target.
inline constexpr std::string_view kPartSuffix = ".pelmo-part";

// Suffix of the overwrite mode's temporary file beside the source.
inline constexpr std::string_view kPelmedSuffix = ".pelmed";

// The host's limit on the bytes of one name (a component of a path).
inline constexpr std::size_t kMostNameBytes = 255;

// How many other names a temporary file tries where its own is taken.
inline constexpr int kMostTemporaryNames = 100;

// The name a temporary file takes in its folder where the file's own name is too long.
inline constexpr std::string_view kShortTemporaryName = "pelmo";

// The k-th name of a temporary file for the file at path (a program path,
// '\' between components) into name: for k = 0 path followed by suffix, for k
// from 1 on path followed by "~k" and suffix. Where the last component would
// then pass kMostNameBytes, "pelmo~k" and suffix in the same folder; false for
// k = 0 then, which has no such name.
bool temporary_name(std::string_view path, std::string_view suffix, int k, std::string& name);

// Walks the list until every file is done; 0 when done, 1 for an empty list,
// 2, 3, 4, 5 or 100 + n when the walk stopped (the message is in the log).
int process_site(RunState& state);

// Copies in to out to the end; 0 when done, 1 on a short write or a read error.
int copy_binary(File& in, File& out);

// copy_binary through the caller's buffer (the walk's, kept for the run).
int copy_binary(File& in, File& out, std::span<char> buffer);

// 0 when the path's last component is stored on disk exactly so; nonzero otherwise.
int check_disk_case(Host& host, std::string_view path);

// 1 when the extension is ".html" in any case or ".htm" in lower case, else 0.
int is_html_name(std::string_view path);

// True when the extension is ".css" in any case: a style sheet, whose names are followed.
bool is_style_sheet_name(std::string_view path);

// Creates the directories on the way to the file at path; 0 on success, 1 on
// failure. made, when given, tells whether any directory was created.
int make_directories(Host& host, std::string_view path, bool* made = nullptr);

// root followed by name, '/' turned into '\'; a name's leading separators are
// dropped when root is empty, so that it never becomes an absolute path.
std::string join_path(std::string_view root, std::string_view name);

// The same into path, whose memory is kept.
void join_path(std::string& path, std::string_view root, std::string_view name);

}  // namespace pelmo
