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
      {"long run", "abcdefghijklmnopqrstuvwxyz0123456789/x/abcdefghijklmnopqrstuvwxyz0123456789",
       "abcdefghijklmnopqrstuvwxyz0123456789\\x\\abcdefghijklmnopqrstuvwxyz0123456789"},
  };
  for (const auto& c : kCases) {
    std::string path = c.input;
    to_backslashes(path);
    EXPECT_EQ(path, c.expected) << c.label;
  }
}

}  // namespace
}  // namespace pelmo
