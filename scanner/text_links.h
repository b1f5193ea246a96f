// The names that style sheets and scripts hold: written once here for the
// style and event attributes of a tag, the rules of the style and script
// elements (each hands its lexeme over) and the .css files the walk reaches.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace pelmo {

// Calls found(url, offset) for every url(...) and every @import "..." of a
// style sheet's text, the url without its quotes and blanks, offset its place
// in text; an empty url is passed over.
void for_each_style_link(std::string_view text, const std::function<void(std::string_view, std::size_t)>& found);

// Calls found(string, offset, marked) for every quoted string of a script's
// text ('...' or "...", on one line, holding no '<', '(' or '='), the string without its
// quotes, offset its place in text; marked when FrontPage's /*url*/ comment
// stands before it (blanks between), as its buttons and preloads write it.
void for_each_script_string(std::string_view text,
                            const std::function<void(std::string_view, std::size_t, bool)>& found);

}  // namespace pelmo
