// The program's bytes are Windows-1252 text; a host whose file names are
// UTF-16 (Windows) turns them into UTF-16 and back with these.
#pragma once

#include <string>
#include <string_view>

namespace pelmo {

// The UTF-16 text of Windows-1252 bytes, one unit per byte. The five bytes
// that 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control
// characters of the same value, as Windows itself converts them.
std::u16string utf16_from_1252(std::string_view bytes);

// The Windows-1252 bytes of UTF-16 text; a character that 1252 has no byte
// for (a surrogate pair counts as one) becomes '?', and lossless is set false.
std::string cp1252_from_utf16(std::u16string_view text, bool* lossless = nullptr);

}  // namespace pelmo
