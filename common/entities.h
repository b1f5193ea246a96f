// The named character entities of Latin-1, shared by the scanner, which
// writes them, and the link handling, which reads them back in URLs.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pelmo {

// The HTML 4 entity of each Latin-1 byte 0xA0..0xFF (index = byte - 0xA0), '&' and ';' included.
extern const std::array<std::string_view, 96> latin1_entity_names;

// The HTML 4 reference of each Windows-1252 character 0x80..0x9F (index = byte
// - 0x80), '&' and ';' included; empty for the five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
extern const std::array<std::string_view, 32> windows1252_references;

// The byte that a named entity of latin1_entity_names stands for ("&eacute;" is 0xE9),
// compared with letter case; empty for any other text.
std::optional<unsigned char> latin1_entity_byte(std::string_view entity);

}  // namespace pelmo
