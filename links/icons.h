// Link icons: the sized image tag written before the end tag of off-site and mail links.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/host.h"
#include "state/page_context.h"
#include "state/run_state.h"

namespace pelmo {

inline constexpr std::string_view kMailIcon = "images/mail-to.gif";
inline constexpr std::string_view kLeaveSiteIcon = "images/leave-site.gif";

// -icons: turns the icons on and reads the sizes of their two images in the
// source web, once, so that no page's scan opens a file for them.
void set_up_link_icons(RunState& state);

// With -icons, sets pending_icon to the tag for icon_path, one of the two
// images, with the size read at setup (or writes #19 once per run).
void make_link_icon(RunState& state, const PageContext& page, std::string& pending_icon,
                    std::string_view icon_path);

// The path from file_name's directory to target (both relative to the WebIn root).
std::string relative_path(std::string_view file_name, std::string_view target);

// Width and height of the GIF at path; both 0 when they cannot be had.
std::pair<int, int> gif_size(Host& host, std::string_view path);

}  // namespace pelmo
