// The entry point: banner, command line, setup, the walk and the closing report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/host.h"
#include "walk/run_state.h"

namespace pelmo {

// Runs the whole program on the words after the program's name; returns the exit status.
int run_pelmo(const std::vector<std::string>& args, Host& host, Console& console);

// Derives both roots and lists the root file; 0 on success, nonzero on failure.
int setup_roots(RunState& state, std::string_view root_file, std::string_view target,
                bool overwrite);

}  // namespace pelmo
