/*
 * Checks the folded comparison, the capital search and the hash of names. The code under test
 * takes eight bytes at a time, so a table of chosen cases is followed by sweeps that move one byte
 * through names of many lengths. The comparison sweep takes its expected results from a plain
 * bytewise loop, which shares only fold_ascii with the code it checks.
 */
#include "common/names.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// compare_names promises only a sign, not a size, so results are brought to -1, 0 or 1 before they
// are compared.
int sign(int v) { return (v > 0) - (v < 0); }

// The comparison read byte by byte, as the list's order is defined.
int reference_compare(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const unsigned char x = fold_ascii(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold_ascii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With no difference in the shared part, the shorter name sorts first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

TEST(Names, CompareNames) {
  struct Case {
    const char* label;
    std::string_view a;
    std::string_view b;
    int expected;
  };
  // Several cases come out the other way if the raw bytes are compared: '_' (0x5F) lies after 'B'
  // (0x42) but before the folded 'b' (0x62), so "a_b.html" sorts before "aB.html".
  static const Case kCases[] = {
      {"equal", "archive/page0001.htm", "archive/page0001.htm", 0},
      {"case only", "Archive/PAGE0001.htm", "archive/page0001.HTM", 0},
      {"late digit", "archive/page0001.htm", "archive/page0002.htm", -1},
      {"underscore before letters", "a_b.html", "aB.html", -1},
      {"dash before slash", "images-old/x.gif", "images/x.gif", -1},
      {"slash before digits", "images/x.gif", "images0.gif", -1},
      {"prefix first", "page.htm", "page.html", -1},
      {"empty first", "", "a", -1},
      {"high bytes unfolded", "\xc4.htm", "\xe4.htm", -1},
      {"high byte after letters", "\xe4", "z", 1},
      {"case then difference in next word", "ABCDEFGHijklmnop1", "abcdefghIJKLMNOP2", -1},
      {"case and difference in one word", "ABcd", "abCe", -1},
      {"case before a byte that folding moves past", "Ab_", "aBa", -1},
      {"case after the difference", "aaZ1", "abz0", -1},
      {"bracket against capital", "[", "Z", -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(sign(compare_names(c.a, c.b)), c.expected) << c.label;
    // Swapping the arguments must turn the sign round, or a sorted container using this order
    // would break.
    EXPECT_EQ(sign(compare_names(c.b, c.a)), -c.expected) << c.label;
    EXPECT_EQ(names_equal(c.a, c.b), c.expected == 0) << c.label;
  }
}

// Every length around the eight-byte steps, with one changed byte (letter case,
// another letter, a byte that folding moves past) at every position.
TEST(Names, CompareNamesAgreesWithBytewiseReading) {
  const std::string_view kChanges = "aAbB_[Z\x80\xff/0";
  // Up to 26 bytes gives no word, then one, two and three whole words, with and without a
  // remainder.
  for (std::size_t length = 0; length <= 26; ++length) {
    const std::string base = std::string("DirName/Sub_dir/PAGE0001.htm").substr(0, length);
    for (std::size_t pos = 0; pos <= length; ++pos) {
      for (const char change : kChanges) {
        std::string other = base;
        // At the position just past the end there is no byte to replace, so the name grows by one
        // instead.
        if (pos < length) other[pos] = change;
        else other += change;
        // The second text is the base cut at pos, so only length can decide; at pos == length it
        // is the base itself and must compare equal.
        for (const std::string& cut : {other, other.substr(0, pos)}) {
          ASSERT_EQ(sign(compare_names(base, cut)), reference_compare(base, cut))
              << "'" << base << "' against '" << cut << "'";
          ASSERT_EQ(sign(compare_names(cut, base)), reference_compare(cut, base))
              << "'" << cut << "' against '" << base << "'";
        }
      }
    }
  }
}

// Names that compare equal hash alike: every byte value in every position of
// the eight-byte steps, against its other letter case.
TEST(Names, HashFoldsLetterCaseOnly) {
  // Lengths 1 to 17 reach each way hash_name loads its tail: alone below 8, none at 8 and 16, and
  // after a whole word at the rest.
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t pos = 0; pos < length; ++pos) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string name(length, 'k');
        name[pos] = static_cast<char>(byte);
        std::string other = name;
        other[pos] = static_cast<char>(fold_ascii(static_cast<unsigned char>(byte)));
        // Folding leaves a small letter as it is, so its capital is taken instead: 'A' is paired
        // with 'a' and 'a' with 'A'. Other bytes are paired with themselves.
        if (other == name && byte >= 'a' && byte <= 'z') other[pos] = static_cast<char>(byte - 'a' + 'A');
        ASSERT_EQ(names_equal(name, other), true) << byte;
        ASSERT_EQ(hash_name(name), hash_name(other)) << "byte " << byte << " at " << pos << " of " << length;
      }
    }
  }
  // Bytes that folding leaves apart do not collide as a rule.
  EXPECT_NE(hash_name("page[.htm"), hash_name("page{.htm"));
  // These bytes differ only by 0x20, the bit that folding sets in a capital, as '[' and '{' do
  // above.
  EXPECT_NE(hash_name("\xc4.htm"), hash_name("\xe4.htm"));
  EXPECT_NE(hash_name("index.htm"), hash_name("index.html"));
}

// Every byte value at every position around the eight-byte steps.
TEST(Names, HasCapitalFindsExactlyTheCapitals) {
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t pos = 0; pos < length; ++pos) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string name(length, 'k');
        name[pos] = static_cast<char>(byte);
        // The filler 'k' is no capital, so the answer rests on the one byte placed at pos.
        ASSERT_EQ(has_capital(name), byte >= 'A' && byte <= 'Z')
            << "byte " << byte << " at " << pos << " of " << length;
      }
    }
  }
  // The sweep starts at length 1, so the empty name is checked here.
  EXPECT_FALSE(has_capital(""));
}

}  // namespace
}  // namespace pelmo
