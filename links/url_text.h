// How a link's text becomes the name of a file: what a browser and a web
// server do to it before a file is looked for.
#pragma once

#include <string>
#include <string_view>

namespace pelmo {

// The file name that url asks for: character references decoded, then the
// query or fragment cut at the first '?' or '#', then percent escapes decoded
// (but %00, %2F and %5C, which would make a NUL or a separator). Returns url
// itself when nothing changes; otherwise the text is built in room.
std::string_view decode_link(std::string_view url, std::string& room);

// True when text begins with one or more ASCII letters and a ':': a scheme
// ('http:', 'mailto:') or a drive letter, never a file of the web.
bool begins_with_scheme(std::string_view text);

}  // namespace pelmo
