#include "common/url_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmo {
namespace {

// Each byte that starts a decoding is seen at every place of links of many
// lengths, whichever way the text is searched.
TEST(DecodeLink, SeesEachMarkAnywhere) {
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string plain(length, 'x');  // no hexadecimal digit
    std::string room;
    EXPECT_EQ(decode_link(plain, room).data(), plain.data()) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const char mark : {'#', '?', '%', '&'}) {
        std::string url = plain;
        url[at] = mark;
        const std::string_view name = decode_link(url, room);
        EXPECT_EQ(name.data(), room.data()) << length << " " << at << " " << mark;
        const std::string expected = mark == '#' || mark == '?' ? plain.substr(0, at) : url;
        EXPECT_EQ(name, expected) << length << " " << at << " " << mark;
      }
    }
  }
}

}  // namespace
}  // namespace pelmo
