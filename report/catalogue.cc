/*
 * Turns a format text and a list of typed arguments into finished output text, with nothing kept
 * between calls. format_message takes its text from the table and has text arguments escaped;
 * format_text takes it from the caller and leaves their bytes alone. Both run one scanner, which
 * walks the format once from left to right and uses up one argument at each conversion other than
 * a doubled percent sign. append_shown does the escaping for messages and for shown_name alike.
 */
#include "report/catalogue.h"

#include <algorithm>

namespace pelmo {

namespace {
constexpr std::string_view kSignature = "postprocessed by Pelmo 1.1d, see https://pelmo.example.org/";
// The signature spells the address out again in its literal, so changing kHomePage alone stops the
// build here instead of letting the two drift apart.
static_assert(kSignature.ends_with(kHomePage));
}  // namespace

// Texts verbatim, odd spellings included: users and stored logs rely on them.
const std::array<std::string_view, 27> kMessageCatalogue = {
    kSignature,
    "WARNING #1: URL \"%s\" starts at root directory (/). This is discouraged. (Link ignored)\n",
    "WARNING #2: The URL \"%s\": Partial URLs ending in only a directory without filename are discouraged. (Link ignored)\n",
    "ERROR #3: URL \"%s\" in file \"%s%s\" contains a backslash '\\' character. (Link ignored)\n",
    "ERROR #4: URL \"%s\" in file \"%s%s\" leads out of the root directory (\"%s\") (Ignored)\n",
    // "after '' the relative part" is the original wording.
    "ERROR #5: URL \"%s\" in file \"%s%s\" contains dots ('.') after '' the relative part. (Link ignored)\n",
    "ERROR #6: URL \"%s\" in file \"%s%s\" is very similar to the URL \"%s\" which occurred in \"%s\", EXCEPT THAT UPPER-/lowercase IS DIFFERENT. This is going to cause troubles on UNIX webservers!\n",
    "ERROR #7: WebIn Root-Directory and WebOut Root-Directory are identical! This is not allowed as it would overwrite your original FP web. Choose a different WebOut Root-Directory or use option -overwrite.\n",
    "ERROR #8: Could not write to \"%s\". Process is aborted. More files might be missing in target directory.\n",
    "ERROR #9: Could not read \"%s\" referenced by \"%s\". Broken Hyperlink?\n",
    // "cannot automatically copied" is the original wording.
    "WARNING #10: \"%s\" uses Unknown Scripting. Referenced files cannot automatically copied by Pelmo. (NOTE: You may want to copy referenced files 'by hand' to the target folder.)\n",
    "ERROR #11: Could not create directory structure for \"%s\". Entire process is aborted.\n",
    "WARNING #12: \"%s\" contains illegal character '%c' (%u) which cannot be converted to a HTML character entity.\n",
    "WARNING #13: \"%s\" includes Java Applet \"%s\" - Pelmo cannot determine which dependant classes possibly need to be copied as well.\n",
    "ERROR #14: Failed to delete source HTML \"%s\". The 'pelmed' HTML is \"%s\".\n",
    "ERROR #15: Failed to rename 'pelmed' HTML \"%s\" to \"%s\".\n",
    "ERROR #16: Something went wrong during the 'Compression'. AND: Failed to delete 'pelmed' HTML \"%s\".\n",
    "ERROR #17: File \"%s\" is already post-processed by Pelmo! Maybe forgot to Re-Publish. -- STOP.\n",
    "ERROR #18: Non-trivial error while compressing / copying \"%s\" -- STOP.\n",
    // "widht & hight" is the original wording.
    "WARNING #19: Unable to determine widht & hight of GIF \"%s\"\n",
    "ERROR #20: File \"%s\" referenced by \"%s\" has different upper-/lowercase on disk. This is going to cause troubles on UNIX webservers!\n",
    "WARNING #21: URL \"%s\" in file \"%s%s\" is written as \"%s\" in the output web, the upper-/lowercase of its name in the web (option -fixcase).\n",
    "WARNING #22: \"%s\" holds the byte 0x1A (end of text) at offset %lld; the %lld bytes after it are not in the output.\n",
    "WARNING #23: URL \"%s\" in file \"%s\" contains a backslash '\\' character; it is read as '/'. Old browsers may not.\n",
    "WARNING #24: Form in file \"%s\" is run by the FrontPage Server Extensions; on a server without them it does nothing.\n",
    "WARNING #25: \"%s\" is a symbolic link that leads out of the web; it is not published.\n",
    "WARNING #26: \"%s\" in the target directory is no longer reached by any link; it is removed (option -prune).\n",
};

// MessageArg has no default constructor, so an empty text is built first and its kind then
// switched. The byte travels in number, which format reads for this kind while ignoring text.
MessageArg MessageArg::byte(unsigned char c) {
  MessageArg a{std::string_view()};
  a.kind = Kind::kByte;
  a.number = c;
  return a;
}

MessageArg MessageArg::unsigned_number(unsigned n) {
  MessageArg a{std::string_view()};
  a.kind = Kind::kNumber;
  a.number = n;
  return a;
}

// Kept in wide because number is unsigned and would lose the sign: -5000000000 has to come out as
// written.
MessageArg MessageArg::long_number(std::int64_t n) {
  MessageArg a{std::string_view()};
  a.kind = Kind::kLongNumber;
  a.wide = n;
  return a;
}

namespace {

// Takes an unsigned char so that bytes from 0x80 up compare as large values. As a signed char they
// would be negative, fall below 0x20 and be escaped, which would break up UTF-8 names.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Appends text to out, each control byte as its escape.
void append_shown(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!is_control(byte)) {
      out += c;
      continue;
    }
    // The high four bits come first: a newline, 0x0A, gives digits 0 and A, so "%0A". A percent
    // sign already in the text is not escaped, so the result cannot be turned back reliably into
    // the original bytes.
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
}

// format_text, each text argument shown by append_shown when escaped is set.
std::string format(std::string_view format, std::initializer_list<MessageArg> args, bool escaped) {
  std::string out;
  // Room for the format and some argument text; longer results simply grow the string.
  out.reserve(format.size() + 64);
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A percent sign in last place has no conversion after it and is copied as it is: "50%" stays
    // "50%". The length check also keeps the read of the next character inside the view.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    // Steps onto the character after the percent sign; the loop's own increment then passes it.
    // Apart from a second percent sign, the letter does not choose the output, the argument's kind
    // does.
    const char conv = format[++i];
    if (conv == '%') {
      out += '%';
      continue;
    }
    // A length modifier ("%lld") changes nothing here: the argument says what it holds.
    while (format[i] == 'l' && i + 1 < format.size()) ++i;
    // The conversion itself is dropped too, so "%s and %s" with one argument "one" gives "one and
    // ". Arguments left over at the end are ignored.
    if (arg == args.end()) continue;  // a missing argument prints nothing
    const MessageArg& a = *arg++;
    switch (a.kind) {
      case MessageArg::Kind::kText: {
        // %s stops at the first NUL, as the C formatter does.
        const std::string_view text = a.text.substr(0, std::min(a.text.find('\0'), a.text.size()));
        // The text goes to the output and is not scanned again, so a "%s" inside a file name stays
        // literal and takes no argument.
        if (escaped) {
          append_shown(out, text);
        } else {
          out.append(text);
        }
        break;
      }
      // Written raw even when escaped is set, since escaping covers text arguments only. A zero
      // byte becomes a real NUL inside the string, so callers must go by its length.
      case MessageArg::Kind::kByte:
        out += static_cast<char>(a.number);
        break;
      case MessageArg::Kind::kNumber:
        out += std::to_string(a.number);
        break;
      case MessageArg::Kind::kLongNumber:
        out += std::to_string(a.wide);
        break;
    }
  }
  return out;
}

}  // namespace

std::string format_text(std::string_view format_string, std::initializer_list<MessageArg> args) {
  return format(format_string, args, false);
}

// The checked access throws std::out_of_range for a number above 26. A negative n becomes a huge
// index in the cast and throws as well.
std::string format_message(int n, std::initializer_list<MessageArg> args) {
  return format(kMessageCatalogue.at(static_cast<std::size_t>(n)), args, true);
}

// Works on the whole view, NULs included: the three bytes 'a', 0, 'b' give "a%00b", whereas a %s
// argument would end after 'a'.
std::string shown_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_shown(out, text);
  return out;
}

}  // namespace pelmo
