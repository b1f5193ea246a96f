/*
 * Checks the form of the catalogue's entries and the exact output of the formatter. The first test
 * walks the table and looks only at how each entry begins and ends. The second holds finished
 * results next to the expected strings, mixing format_text and format_message so that raw and
 * escaped output are both pinned down. All checks are EXPECT ones, so one failure does not hide
 * the rest.
 */
#include "report/catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmo {
namespace {

TEST(MessageCatalogue, EveryEntryNamesItsKindAndNumber) {
  // The kind of each message #1 to #26 (null: not in this catalogue); the texts
  // themselves are checked where they are written.
  static constexpr const char* kKinds[] = {
      "WARNING", "WARNING", "ERROR", "ERROR",   "ERROR", "ERROR", "ERROR",
      "ERROR",   "ERROR",   "WARNING", "ERROR", "WARNING", "WARNING", "ERROR",
      "ERROR",   "ERROR",   "ERROR", "ERROR",   "WARNING", "ERROR", "WARNING", "WARNING", "WARNING",
      "WARNING", "WARNING", "WARNING",
  };
  // Starts at 1 because entry 0, the signature, has another form and is checked after the loop.
  // kKinds has no slot for it, hence the index n - 1.
  for (int n = 1; n <= 26; ++n) {
    const std::string_view text = kMessageCatalogue[static_cast<std::size_t>(n)];
    if (kKinds[n - 1] == nullptr) continue;
    // The colon and space close the number off: without them the head for #1 would also accept a
    // text numbered #10.
    const std::string head = std::string(kKinds[n - 1]) + " #" + std::to_string(n) + ": ";
    EXPECT_TRUE(text.starts_with(head)) << "message " << n;
    EXPECT_TRUE(text.ends_with("\n")) << "message " << n;
  }
  EXPECT_TRUE(kMessageCatalogue[0].ends_with(kHomePage));
  // The signature is no log line, so unlike the messages it must not bring a newline of its own.
  EXPECT_FALSE(kMessageCatalogue[0].ends_with("\n"));
}

// The calls run while the table is being initialised, and the loop below only compares strings.
// Inputs and results containing a NUL are given with explicit lengths, 5 and 3, because a plain
// literal would be cut at that NUL and the case would prove nothing. The two cases with byte 0x7F
// belong together: inside a text it becomes "%7F", as a byte argument it stays raw.
TEST(FormatText, Conversions) {
  static const struct {
    const char* label;
    std::string text;
    std::string expected;
  } kCases[] = {
      {"text", format_text("a %s b", {"x"}), "a x b"},
      {"text ends at a NUL", format_text("[%s]", {std::string_view("ab\0cd", 5)}), "[ab]"},
      {"byte written as it is", format_text("'%c'", {MessageArg::byte(0x9f)}), "'\x9f'"},
      {"NUL byte", format_text("'%c'", {MessageArg::byte(0)}), std::string("'\0'", 3)},
      {"unsigned number", format_text("(%u)", {MessageArg::unsigned_number(4000000000u)}),
       "(4000000000)"},
      {"signed 64-bit number", format_text("at %lld.", {MessageArg::long_number(-5000000000LL)}),
       "at -5000000000."},
      {"percent sign", format_text("100%% %s", {"less"}), "100% less"},
      {"missing argument prints nothing", format_text("%s and %s", {"one"}), "one and "},
      {"lone percent at the end", format_text("50%", {}), "50%"},
      {"arguments in order", format_message(9, {"a.gif", "index.htm"}),
       "ERROR #9: Could not read \"a.gif\" referenced by \"index.htm\". Broken Hyperlink?\n"},
      {"format texts are not re-read", format_message(1, {"%s%s"}),
       "WARNING #1: URL \"%s%s\" starts at root directory (/). This is discouraged. (Link "
       "ignored)\n"},
      {"a message shows control bytes as escapes", format_message(9, {"a\nERROR #99: b\x1f\x7f\t.gif", "i\r.htm"}),
       "ERROR #9: Could not read \"a%0AERROR #99: b%1F%7F%09.gif\" referenced by \"i%0D.htm\". Broken "
       "Hyperlink?\n"},
      {"other bytes and escapes as they are", format_message(19, {"\x80\xff %0A ~.gif"}),
       "WARNING #19: Unable to determine widht & hight of GIF \"\x80\xff %0A ~.gif\"\n"},
      {"a message's own byte as it is", format_message(12, {"p.htm", MessageArg::byte(0x7f), MessageArg::unsigned_number(127)}),
       "WARNING #12: \"p.htm\" contains illegal character '\x7f' (127) which cannot be converted to a HTML "
       "character entity.\n"},
      {"other texts keep their bytes", format_text("<img alt=\"%s\">", {"a\tb"}), "<img alt=\"a\tb\">"},
  };
  // The label names the failing row, since every row shares this one check.
  for (const auto& c : kCases) EXPECT_EQ(c.text, c.expected) << c.label;
}

}  // namespace
}  // namespace pelmo
