#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace pelmo {
namespace {

// A stream whose bytes arrive in a pipe only when the C library writes them out.
class BufferedPipe {
 public:
  BufferedPipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end_ = fds[0];
    fcntl(read_end_, F_SETFL, O_NONBLOCK);
    stream_ = fdopen(fds[1], "w");
    std::setvbuf(stream_, nullptr, _IOFBF, 4096);
  }
  ~BufferedPipe() {
    std::fclose(stream_);
    close(read_end_);
  }
  std::FILE* stream() const { return stream_; }
  // What has reached the pipe so far.
  std::string arrived() {
    std::string bytes;
    char buf[256];
    for (ssize_t got; (got = read(read_end_, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  int read_end_ = -1;
  std::FILE* stream_ = nullptr;
};

// On a terminal the walk's dots show while it goes; elsewhere they stay in the
// buffer with the rest of the output, which costs no write per file.
TEST(Console, ProgressReachesATerminalAtOnce) {
  static const struct {
    const char* label;
    bool terminal;
  } kCases[] = {
      {"terminal", true},
      {"pipe or file", false},
  };
  for (const auto& c : kCases) {
    BufferedPipe out;
    BufferedPipe err;
    std::unique_ptr<Console> console = make_stream_console(out.stream(), err.stream(), c.terminal);
    console->out("Pelmo\n");
    EXPECT_EQ(out.arrived(), "") << c.label;
    console->progress(".");
    EXPECT_EQ(out.arrived(), c.terminal ? "Pelmo\n." : "") << c.label;
    console->flush();
    EXPECT_EQ(out.arrived(), c.terminal ? "" : "Pelmo\n.") << c.label;
  }
}

// A terminal shows every control byte but tab and line feed as '?', so a link
// cannot clear the screen or retitle the window; a pipe or a file gets every byte.
TEST(Console, ControlBytesAreInertOnATerminal) {
  std::string all;
  for (int byte = 0; byte < 0x100; ++byte) all += static_cast<char>(byte);
  std::string shown = all;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) c = '?';
  }
  const std::string attack = "ERROR #9: Could not read \"\x1b]0;owned\x07\x1b[2Jx.gif\r\"\n";
  static const struct {
    const char* label;
    bool terminal;
    std::string text;
    std::string expected;
  } kCases[] = {
      {"every byte, terminal", true, all, shown},
      {"every byte, pipe", false, all, all},
      {"escape sequences, terminal", true, attack,
       "ERROR #9: Could not read \"?]0;owned??[2Jx.gif?\"\n"},
      {"plain text, terminal", true, "a\tb\n", "a\tb\n"},
  };
  for (const auto& c : kCases) {
    BufferedPipe out;
    BufferedPipe err;
    std::unique_ptr<Console> console = make_stream_console(out.stream(), err.stream(), c.terminal);
    console->out(c.text);
    console->flush();
    EXPECT_EQ(out.arrived(), c.expected) << c.label;
  }
}

// A Windows console window is given UTF-16 text: each Windows-1252 byte its
// character, line ends as CR LF, control characters inert as on a terminal.
TEST(Console, WindowTextOfWindows1252Bytes) {
  static const struct {
    const char* label;
    std::string bytes;
    std::u16string shown;
  } kCases[] = {
      {"accented name", "Caf\xe9 \xc4rger.htm\n", u"Caf\u00e9 \u00c4rger.htm\r\n"},
      {"the bytes 0x80 to 0x9F", "\x80\x85\x8a\x99\x9f", u"\u20ac\u2026\u0160\u2122\u0178"},
      {"bytes 1252 leaves undefined", "\x81\x8d\x8f\x90\x9d", u"?????"},
      {"control bytes, tab kept", "\x1b]0;x\x07\r\t\x7f", u"?]0;x??\t?"},
      {"every line end", "\n\na\n", u"\r\n\r\na\r\n"},
      {"NUL and the last byte", std::string("\0\xff", 2), u"?\u00ff"},
  };
  for (const auto& c : kCases) EXPECT_EQ(console_window_text(c.bytes), c.shown) << c.label;
}

}  // namespace
}  // namespace pelmo
