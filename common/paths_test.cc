#include "common/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmo {
namespace {

TEST(Paths, ToBackslashes) {
  static const struct {
    const char* label;
    const char* input;
    const char* expected;
  } kCases[] = {
      {"empty", "", ""},
      {"none", "index.htm", "index.htm"},
      {"mixed", "web/news\\today.htm", "web\\news\\today.htm"},
      {"first and last", "/a/", "\\a\\"},
      {"only slashes", "///", "\\\\\\"},
      // Bytes a word's search could take for a slash beside one: '.', 0x01, 0xAF.
      {"beside other bytes", "a/.b//\xaf/\x01/.", "a\\.b\\\\\xaf\\\x01\\."},
      {"long run", "abcdefghijklmnopqrstuvwxyz0123456789/x/abcdefghijklmnopqrstuvwxyz0123456789",
       "abcdefghijklmnopqrstuvwxyz0123456789\\x\\abcdefghijklmnopqrstuvwxyz0123456789"},
  };
  for (const auto& c : kCases) {
    std::string path = c.input;
    to_backslashes(path);
    EXPECT_EQ(path, c.expected) << c.label;
  }
}

// Both helpers cut at the last separator of either kind, so a root typed with
// mixed separators still names its own directory and file.
TEST(Paths, LastComponentAndItsParent) {
  static const struct {
    const char* input;
    const char* parent;
    const char* last;
  } kCases[] = {
      {"index.htm", "", "index.htm"},
      {"web\\index.htm", "web", "index.htm"},
      {"web/index.htm", "web", "index.htm"},
      {"C:\\web/sub\\index.htm", "C:\\web/sub", "index.htm"},
      {"C:/web\\sub/index.htm", "C:/web\\sub", "index.htm"},
      {"/abs/web\\", "/abs/web", "/abs/web\\"},
      {"\\", "", "\\"},
  };
  for (const auto& c : kCases) {
    std::string parent = c.input;
    strip_last_component(parent);
    EXPECT_EQ(parent, c.parent) << c.input;
    EXPECT_EQ(last_component(c.input), c.last) << c.input;
  }
}

}  // namespace
}  // namespace pelmo
