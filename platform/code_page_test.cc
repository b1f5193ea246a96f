#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmo {
namespace {

TEST(CodePage, EveryByteGoesThereAndBack) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string wide = utf16_from_1252(all);
  ASSERT_EQ(wide.size(), all.size());
  bool lossless = false;
  EXPECT_EQ(cp1252_from_utf16(wide, &lossless), all);
  EXPECT_TRUE(lossless);
}

TEST(CodePage, CharactersAsWindowsMapsThem) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"index.htm", u"index.htm"},
      {"\x80\x9F", u"\u20AC\u0178"},       // euro sign, Y with diaeresis
      {"\xE9t\xE9", u"\u00E9t\u00E9"},     // Latin-1 as it is
      {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // undefined: same value
      {"\x96\x97", u"\u2013\u2014"},       // dashes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_from_1252(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(cp1252_from_utf16(c.text), c.bytes) << c.bytes;
  }
}

TEST(CodePage, CharacterWithoutAByteBecomesOneQuestionMark) {
  bool lossless = true;
  // Greek alpha, then a character outside the basic plane (a surrogate pair).
  EXPECT_EQ(cp1252_from_utf16(u"a\u03B1b\U0001F600c", &lossless), "a?b?c");
  EXPECT_FALSE(lossless);
  // A lone surrogate is one character too.
  EXPECT_EQ(cp1252_from_utf16(std::u16string(1, char16_t(0xD800)) + u"x", &lossless), "?x");
}

}  // namespace
}  // namespace pelmo
