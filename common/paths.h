// Path helpers on the program's own path texts, which hold '\' or '/'.
#pragma once

#include <string>
#include <string_view>

namespace pelmo {

// Turns every '/' into '\'.
void to_backslashes(std::string& path);

// Cuts at the last separator ('/' or '\'); without one makes the text empty.
void strip_last_component(std::string& path);

// The part after the last separator ('/' or '\'); the whole text when it has
// none or nothing follows the last one.
std::string_view last_component(std::string_view path);

// Cuts the text at its last '.', if it has one.
void strip_extension(std::string& path);

}  // namespace pelmo
