// The STATISTICS section: savings on the HTML and on the whole tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "walk/run_state.h"

namespace pelmo {

// Prints the STATISTICS section to standard output.
void print_statistics(RunState& state);

// Sum of the sizes of all files below dir (empty: the current directory).
std::int64_t tree_size(Host& host, std::string_view dir);

// "NEGATIVE???", "%ld bytes", "%ld KB", "%.2f MB" or "%.1f GB".
std::string format_size(std::int64_t size);

// 100 minus the truncated percentage of after in before; 100 when before is 0.
int saving_percent(std::int64_t before, std::int64_t after);

}  // namespace pelmo
