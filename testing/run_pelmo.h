// Test helpers that run the program the way a user does: the built binary in a
// working directory of the test's choice, or run_pelmo in process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace pelmo::testing {

// The banner and the usage text as a user must see them, written out apart
// from the program's own copies.
inline constexpr std::string_view kBanner = "Pelmo 1.1d  --  https://pelmo.example.org/\n";
inline constexpr std::string_view kUsage =
    "  Web Site simplifier and compressor, can also be used for non-FrontPage Webs.\n"
    "\n"
    "  USAGE:   pelmo <root-file-of-source-web> <target-directory> [options]\n"
    "       or  pelmo -overwrite <root-file-of-source-web> [more options]\n"
    "\n"
    "  Example: pelmo \"C:\\Homepage\\www\\index.html\" \"C:\\Homepage\\pub-www\"\n"
    "    This creates a copy of the site in C:\\pub-www\\ which includes only files\n"
    "    necessary for actually viewing the site. All MS-FP specific comments\n"
    "    useless for viewing are removed from the HTML files.\n"
    "\n"
    "  Log-file \"pelmo_log.log\" is created in the current directory if needed.\n";

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;   // exit status: 0..255 from a process, run_pelmo's value in process
};

// Runs binary with args in the working directory cwd; standard input is empty.
// A run that takes longer than a minute is killed and reports status -1.
RunResult run_binary(const std::filesystem::path& binary, const std::filesystem::path& cwd,
                     const std::vector<std::string>& args);

// Runs run_pelmo over host with cwd as the current directory, capturing both streams.
RunResult run_in_process(Host& host, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args);

// One entry of a directory tree as a test sees it.
struct TreeEntry {
  bool is_directory = false;
  std::string bytes;         // a file's content
  std::int64_t mtime = 0;    // modification time, whole seconds
  std::uint64_t inode = 0;   // file number: a replaced file gets a new one
  bool operator==(const TreeEntry&) const = default;
};

// Every entry below root by its relative path ('/' between components).
using Tree = std::map<std::string, TreeEntry>;

// Reads the whole tree below root; an absent root gives an empty tree.
Tree snapshot_tree(const std::filesystem::path& root);

// Sets access and modification time of path to the given second and nanoseconds within it.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0);

// Modification time of path in whole seconds; -1 when it is missing.
std::int64_t mtime_of(const std::filesystem::path& path);
// The nanoseconds within the second of path's modification time; -1 when it is missing.
long mtime_nanoseconds_of(const std::filesystem::path& path);

// Makes a directory the current one for its lifetime.
class CurrentDir {
 public:
  explicit CurrentDir(const std::filesystem::path& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace pelmo::testing
