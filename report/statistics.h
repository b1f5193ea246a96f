// The STATISTICS section: savings on the HTML and on the whole tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/host.h"

namespace pelmo {

// What the STATISTICS section reports on.
struct StatisticsInput {
  std::int64_t html_before = 0;   // bytes of the reached HTML sources
  std::int64_t html_after = 0;    // bytes of their targets
  bool trees = true;              // the whole trees are summed too (no run-time components)
  std::string_view web_in_root;   // the source web's directory
  std::string_view web_out_root;  // the target directory
  const SizeLookup* known = nullptr;  // sizes the run already measured (see tree_size)
  std::optional<FileIdentity> left_out = std::nullopt;  // a folder inside the web not counted with it (the target)
  std::int64_t in_change = 0;     // bytes added to the input total (a dry run's pretended writes)
  std::int64_t out_change = 0;    // bytes added to the output total
};

// Prints the STATISTICS section to standard output.
void print_statistics(Host& host, Console& console, const StatisticsInput& input);

// Sum of the sizes of all files below dir (empty: the current directory). The
// size of a regular file may come from known, asked with the path text of its
// directory: dir (".\" when empty) with a '\' at its end, then the stored
// names of the directories below, each followed by '\'.
// A directory whose identity is left_out is skipped with all it holds.
std::int64_t tree_size(Host& host, std::string_view dir, const SizeLookup* known = nullptr,
                       std::optional<FileIdentity> left_out = std::nullopt);

// The directory as tree_size spells it to a SizeLookup: a '\' at its end;
// ".\" for the current directory.
std::string as_directory(std::string_view dir);

// "NEGATIVE???", "%ld bytes", "%ld KB", "%.2f MB" or "%.1f GB".
std::string format_size(std::int64_t size);

// 100 minus the truncated percentage of after in before; 100 when before is 0.
int saving_percent(std::int64_t before, std::int64_t after);

}  // namespace pelmo
