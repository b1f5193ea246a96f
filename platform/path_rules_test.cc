#include "platform/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelmo {
namespace {

// The normal form as one text: a leading '/' when absolute, '|' between components.
std::string shown(const std::optional<NormalPath>& path) {
  if (!path) return "<fails>";
  std::string text = path->absolute ? "/" : "";
  for (std::size_t i = 0; i < path->components.size(); ++i) {
    if (i != 0) text += '|';
    text += path->components[i];
  }
  return text;
}

std::string repeated(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

struct NormalCase {
  const char* label;
  std::string input;
  const char* expected;
};

const NormalCase kNormalCases[] = {
    // Separators: both, in any mix; 'C:' is an ordinary component.
    {"backslashes", "C:\\web\\index.htm", "C:|web|index.htm"},
    {"slashes", "web/news/today.htm", "web|news|today.htm"},
    {"mixed", "web\\news/today.htm", "web|news|today.htm"},
    {"absolute", "/srv/web", "/srv|web"},
    {"absolute by backslash", "\\x.gif", "/x.gif"},
    // Empty and '.' components drop.
    {"doubled separator", "out\\\\index.htm", "out|index.htm"},
    {"trailing separator", "out/", "out"},
    {"dot components", "./a/./b/.", "a|b"},
    {"only a dot", ".", ""},
    {"only a separator", "/", "/"},
    // '..' removes the component before it, existing or not.
    {"dotdot removes one", "a\\..\\b.htm", "b.htm"},
    {"dotdot twice", "a/b/../../c", "c"},
    {"growing name", "a/../a/../index.htm", "index.htm"},
    {"dotdot to nothing", "a/..", ""},
    // A leading '..' stays for a relative path; an absolute one stays at '/'.
    {"relative climbs", "../a", "..|a"},
    {"relative climbs twice", "a/../../../b", "..|..|b"},
    {"dotdot after climb", "../../x/..", "..|.."},
    {"absolute stays at root", "/../a", "/a"},
    {"absolute root dotdot", "\\..\\..", "/"},
    // Texts that name nothing.
    {"empty", "", "<fails>"},
    {"NUL byte", std::string("a\0b", 3), "<fails>"},
    // A NUL byte in an eight-byte word, and one after a component that the
    // plain form gives up at.
    {"NUL byte in a word", std::string("abcdefgh\\ij\0klmnop", 18), "<fails>"},
    {"NUL byte after a dot", std::string("abc/./defghijklmnopq\0", 21), "<fails>"},
    {"4095 bytes", std::string(4095, 'a'), nullptr},
    {"4096 bytes", std::string(4096, 'a'), "<fails>"},
    // The limit counts the text as given, before '.' and '..' shrink it.
    {"long before normalising", repeated("a/../", 819) + "x", "<fails>"},
    {"long but within the limit", repeated("a/../", 818) + "index", "index"},
};

TEST(PathRules, NormalForm) {
  for (const NormalCase& c : kNormalCases) {
    const std::string expected = c.expected ? c.expected : std::string(4095, 'a');
    EXPECT_EQ(shown(normalise_path(c.input)), expected) << c.label;
  }
}

// The one-pass host text agrees with the normal form on every case, and so do its parts.
TEST(PathRules, HostPathAgreesWithNormalForm) {
  std::vector<NormalCase> cases(std::begin(kNormalCases), std::end(kNormalCases));
  for (const char* extra : {"a/b/../../..", "/a/../..", "../a/b/..", "..\\..\\.", "a//b\\.\\c",
                            ".hidden/..x/a.", "\\.b\\...\\c..", "x/.", "x/..",
                            // separators on and across the eight-byte words the search reads
                            "abcdefgh/ijklmnop\\qrstuvwx/y", "abcdefg/h", "/abcdefghijklmno\\p",
                            "abcdefghijklmnopq/./r", "abcdefghijklmnop//q", "abcdefghijklmnop\\",
                            // a dot or a second separator right after one in the same word
                            "/abcdef/.hidden/x", "abcdefg\\.x\\..y", "ab\\/cdefgh", "abcdefg/../x",
                            "\\\\abcdefgh", "/abcdefg",
                            // a last block that overlaps the one before it
                            "abcdefghijklm/o/q/rs", "/abcdefghijklmno/q", "abcdefghijklmnopqrstu/.."}) {
    cases.push_back({extra, extra, nullptr});
  }
  for (const NormalCase& c : cases) {
    const std::optional<NormalPath> normal = normalise_path(c.input);
    const std::optional<HostPath> host = normal_host_path(c.input);
    ASSERT_EQ(host.has_value(), normal.has_value()) << c.label;
    if (!normal) continue;
    EXPECT_EQ(host->text, host_path_text(*normal)) << c.label;
    EXPECT_EQ(host->absolute, normal->absolute) << c.label;
    ASSERT_EQ(host->count, normal->components.size()) << c.label;
    if (normal->components.empty()) {
      EXPECT_EQ(host->name(), "") << c.label;
      continue;
    }
    NormalPath parent = *normal;
    parent.components.pop_back();
    const std::string parent_text =
        parent.components.empty() ? (parent.absolute ? "/" : "") : host_path_text(parent);
    EXPECT_EQ(host->name(), normal->components.back()) << c.label;
    EXPECT_EQ(host->parent(), parent_text) << c.label;
  }
}

TEST(PathRules, HostText) {
  static const struct {
    const char* label;
    const char* input;
    const char* expected;
  } kCases[] = {
      {"relative", "C:\\web\\index.htm", "C:/web/index.htm"},
      {"absolute", "\\srv\\web\\", "/srv/web"},
      {"current directory", "a\\..", "."},
      {"root", "/..", "/"},
      {"climbing", "..\\x", "../x"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(host_path_text(*normalise_path(c.input)), c.expected) << c.label;
  }
}

TEST(PathRules, SplitKeepsEmptyComponents) {
  const std::vector<std::string_view> parts = split_components("/a\\/b\\c.");
  EXPECT_EQ(parts, (std::vector<std::string_view>{"", "a", "", "b", "c."}));
  EXPECT_EQ(split_components(""), (std::vector<std::string_view>{""}));
}

TEST(PathRules, NullDevice) {
  static const struct {
    const char* input;
    bool expected;
  } kCases[] = {
      {"nul", true}, {"NUL", true}, {"nUl", true},
      {"nul.txt", false}, {"dir\\nul", false}, {"nu", false}, {"null", false}, {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_null_device(c.input), c.expected) << c.input;
}

TEST(PathRules, ChooseName) {
  static const struct {
    const char* label;
    std::vector<std::string> names;
    const char* wanted;
    const char* expected;  // null: none stands for it
  } kCases[] = {
      {"exact spelling wins", {"PAGE.HTM", "Page.htm", "page.htm"}, "Page.htm", "Page.htm"},
      {"smallest byte order", {"page.htm", "Page.htm", "PAGE.htm"}, "pAGE.HTM", "PAGE.htm"},
      {"only other case", {"index.htm", "News"}, "news", "News"},
      {"no match", {"index.htm"}, "index.html", nullptr},
      {"empty directory", {}, "a", nullptr},
      // Only A-Z and a-z fold: bytes from 0x80 up compare exactly.
      {"latin-1 not folded", {"\xC4pfel"}, "\xE4pfel", nullptr},
      {"latin-1 exact", {"\xC4pfel", "\xE4pfel"}, "\xE4pfel", "\xE4pfel"},
      {"non-letters not folded", {"a[b"}, "a{b", nullptr},
      {"capitals sort first", {"aB", "Ab", "ab.", "AB"}, "ab", "AB"},
  };
  for (const auto& c : kCases) {
    const std::optional<std::string_view> got = choose_name(c.names, c.wanted);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got) << c.label;
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.expected) << c.label;
    }
  }
}

TEST(PathRules, Windows1252Names) {
  static const struct {
    const char* label;
    std::string name;
    bool needs_step;
    std::string utf8;  // the name in UTF-8, when it needs the step
  } kCases[] = {
      {"ascii", "page.htm", false, ""},
      {"utf-8 letter", "str\xc3\xb8m.jpg", false, ""},
      {"utf-8 euro", "\xe2\x82\xac.htm", false, ""},
      {"latin-1 letter", "str\xf8m.jpg", true, "str\xc3\xb8m.jpg"},
      {"two letters", "\xc6\xd8\xc5", true, "\xc3\x86\xc3\x98\xc3\x85"},
      {"euro and quotes", "\x80\x93\x94", true, "\xe2\x82\xac\xe2\x80\x9c\xe2\x80\x9d"},
      {"undefined bytes", "\x81\x8d\x8f\x90\x9d", true, "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},
      {"no-break space and y umlaut", "\xa0\xff", true, "\xc2\xa0\xc3\xbf"},
      {"overlong form", "\xc0\xaf", true, "\xc3\x80\xc2\xaf"},
      {"cut sequence", "a\xc3", true, "a\xc3\x83"},
      {"latin-1 letter before eight ASCII bytes", "\xe9" "abcdefghij", true, "\xc3\xa9" "abcdefghij"},
      {"latin-1 letter after eight ASCII bytes", "abcdefghij\xe9", true, "abcdefghij\xc3\xa9"},
      {"surrogate", "\xed\xa0\x80", true, "\xc3\xad\xc2\xa0\xe2\x82\xac"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(needs_windows1252_step(c.name), c.needs_step) << c.label;
    if (!c.needs_step) continue;
    EXPECT_EQ(windows1252_to_utf8(c.name), c.utf8) << c.label;
    EXPECT_EQ(utf8_to_windows1252(c.utf8).value_or("<none>"), c.name) << c.label;
  }
  // Every byte goes there and back.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(utf8_to_windows1252(windows1252_to_utf8(all)).value_or("<none>"), all);
  EXPECT_FALSE(utf8_to_windows1252("\xc4\x80"));  // U+0100 has no byte
  EXPECT_FALSE(utf8_to_windows1252("\xff"));      // no UTF-8
}

}  // namespace
}  // namespace pelmo
