// How a link's text becomes the name of a file: what a browser and a web
// server do to it before a file is looked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// The file name that url asks for: character references decoded, then the
// query or fragment cut at the first '?' or '#', then percent escapes decoded
// (but %00, %2F and %5C, which would make a NUL or a separator). Returns url
// itself when nothing changes; otherwise the text is built in room.
std::string_view decode_link(std::string_view url, std::string& room);

// text with its character references decoded, as decode_link's first step
// decodes them, and nothing else: an attribute's value as a browser reads it.
std::string decode_character_references(std::string_view text);

// Marks a byte of the decoded name that a reference or an escape made.
inline constexpr std::size_t kMade = static_cast<std::size_t>(-1);

// For each byte of the name that decode_link gives for url: the offset in url
// of the byte it is a copy of, or kMade.
std::vector<std::size_t> link_origins(std::string_view url);

// True when text begins with one or more ASCII letters and a ':': a scheme
// ('http:', 'mailto:') or a drive letter, never a file of the web.
bool begins_with_scheme(std::string_view text);

}  // namespace pelmo
