#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pelmo {
namespace {

// The listing order is the byte order of the names, whatever they share:
// long common beginnings, names that end where others go on, bytes above 0x7F.
TEST(NameOrder, IsByteOrderOfTheNames) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"only"},
      {"b", "a", "B", "_", "a.htm", "A.HTM"},
      {"seite000012.htm", "seite000002.htm", "seite000010.htm", "seite00001.htm", "seite0000"},
      {"verylongcommonprefix_b", "verylongcommonprefix_a", "verylongcommonprefix", "verylongcommonprefix_ab"},
      {"same0123456789abcdefX", "same0123456789abcdefW", "same0123456789abcdef", "same0123456789abcdeg"},
      {"caf\xE9.htm", "cafe.htm", "caf\xC3\xA9.htm", "caf\x7F", "caf"},
      {"x", "x", "xx", "x"},
      {"\xE9zzzzzzzz", "azzzzzzzzzb", "Zzzzzzzzzz9", "zzzzzzzzzzzz", "azzzzzzzzza", "abzzzzzzzzzzzzzzzzz"},
  };
  for (const std::vector<std::string>& names : cases) {
    std::vector<DirEntry> entries;
    for (const std::string& name : names) entries.push_back(DirEntry{name, static_cast<std::int64_t>(entries.size()), false});
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got;
    for (const DirEntry& entry : in_name_order(entries)) got.push_back(entry.name);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace pelmo
