#include "platform/console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pelmo {
namespace {

#if defined(_WIN32)
bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }
#else
bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }
#endif

// A byte that a terminal takes as a command: 0x00 to 0x1F but tab and line feed, and 0x7F.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F;
}

// stdout keeps the C library's buffer; stderr is unbuffered, so what it
// carries must follow everything already written to stdout.
class StreamConsole final : public Console {
 public:
  StreamConsole(std::FILE* out, std::FILE* err, bool terminal)
      : out_(out), err_(err), terminal_(terminal) {}
  // A terminal would obey the control bytes of an echoed log line or a -verbose
  // line (a link can hold escape sequences): there each shows as '?'.
  void out(std::string_view text) override {
    if (!terminal_) {
      std::fwrite(text.data(), 1, text.size(), out_);
      return;
    }
    while (!text.empty()) {
      const auto control = std::find_if(text.begin(), text.end(), is_control);
      const auto clean = static_cast<std::size_t>(control - text.begin());
      std::fwrite(text.data(), 1, clean, out_);
      if (clean == text.size()) break;
      std::fputc('?', out_);
      text.remove_prefix(clean + 1);
    }
  }
  void err(std::string_view text) override {
    std::fflush(out_);
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
  }
  void flush() override { std::fflush(out_); }
  // A terminal's stdout is line-buffered, and the dots have no line end: they
  // are pushed out at most every tenth of a second, so a walk of many small
  // files does not pay a write per file.
  void progress(std::string_view text) override {
    out(text);
    if (!terminal_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_flush_ < std::chrono::milliseconds(100)) return;
    std::fflush(out_);
    last_flush_ = now;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* out_;
  std::FILE* err_;
  bool terminal_;
  Clock::time_point last_flush_{};
};

}  // namespace

Console& std_console() {
  // The process has one pair of standard streams; this object only fronts them.
  static StreamConsole console(stdout, stderr, is_terminal(stdout));
  return console;
}

std::unique_ptr<Console> make_stream_console(std::FILE* out, std::FILE* err, bool terminal) {
  return std::make_unique<StreamConsole>(out, err, terminal);
}

}  // namespace pelmo
