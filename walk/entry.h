// The entry point: banner, command line, setup, the walk and the closing report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/host.h"
#include "state/run_state.h"

namespace pelmo {

// Results of setup_roots besides 0 (success).
inline constexpr int kSetupFailed = 1;       // the root file not listed
inline constexpr int kSetupEmptyTarget = 2;  // the target-directory argument is empty
inline constexpr int kSetupSameRoots = 3;    // identical or nested roots (#7 logged)

// The referrer of the root file's record.
inline constexpr std::string_view kRootReferrer = "<Pelmo CALLER>";

// Runs the whole program on the words after the program's name; returns the exit status.
int run_pelmo(const std::vector<std::string>& args, Host& host, Console& console);

// Derives both roots and lists the root file; 0 on success, kSetupFailed,
// kSetupEmptyTarget or kSetupSameRoots on failure.
int setup_roots(RunState& state, std::string_view root_file, std::string_view target,
                bool overwrite);

}  // namespace pelmo
