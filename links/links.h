// Link resolution: every local URL that the scanner finds ends here.
#pragma once

#include <string_view>

#include "state/run_state.h"

namespace pelmo {

// Checks url, resolves it against current_dir and lists it (#3, #4, #5, #6 on refusal).
void register_link(RunState& state, std::string_view url);

// Lists the helper class of FrontPage's fphover/fprotate applets, or writes #13.
void add_applet_helper(RunState& state, std::string_view code, std::string_view codebase);

}  // namespace pelmo
