// Path helpers on the program's own path texts, which hold '\' or '/'.
#pragma once

#include <string>
#include <string_view>

namespace pelmo {

// Turns every '/' into '\'.
void to_backslashes(std::string& path);

// Cuts at the last '/'; without one at the last '\'; without either makes the text empty.
void strip_last_component(std::string& path);

// The part after the last '\' (or, without '\', after the last '/'); the whole text
// when it has neither separator or nothing follows the one found.
std::string_view last_component(std::string_view path);

// Cuts the text at its last '.', if it has one.
void strip_extension(std::string& path);

}  // namespace pelmo
