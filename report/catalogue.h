// The numbered message catalogue and the texts that go straight to the console.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pelmo {

// The program's home page, shown in the banner and in the signature.
inline constexpr std::string_view kHomePage = "https://pelmo.example.org/";

// Entry 0 is the signature written into rewritten HTML; entry n is the format of
// message #n (%s a text, %c one byte, %u an unsigned number, %lld a signed 64-bit
// number), empty for a number unused.
extern const std::array<std::string_view, 27> kMessageCatalogue;

// One argument of a message: a text (read up to its first NUL, as C formats do),
// a byte, an unsigned number, or a signed 64-bit one.
struct MessageArg {
  enum class Kind { kText, kByte, kNumber, kLongNumber };
  Kind kind = Kind::kText;
  std::string_view text;
  unsigned number = 0;
  std::int64_t wide = 0;           // of kLongNumber

  MessageArg(std::string_view t) : text(t) {}  // NOLINT: implicit on purpose
  MessageArg(const std::string& t) : text(t) {}  // NOLINT
  MessageArg(const char* t) : text(t) {}  // NOLINT
  static MessageArg byte(unsigned char c);
  static MessageArg unsigned_number(unsigned n);
  static MessageArg long_number(std::int64_t n);  // for %lld
};

// Formats message #n (0..26) with its arguments, in the order of its conversions.
// Each text argument is shown as by shown_name: nothing in a web starts a line.
std::string format_message(int n, std::initializer_list<MessageArg> args);

// A name or URL as messages show it: every control byte (0x00 to 0x1F, 0x7F)
// written as its escape '%XX' in upper-case hexadecimal; every other byte as it is.
std::string shown_name(std::string_view text);

// Formats any catalogue-style format text with the given arguments.
std::string format_text(std::string_view format, std::initializer_list<MessageArg> args);

}  // namespace pelmo
