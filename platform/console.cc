#include "platform/console.h"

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

// stdout keeps the C library's buffer; stderr is unbuffered, so what it
// carries must follow everything already written to stdout.
class StreamConsole final : public Console {
 public:
  StreamConsole(std::FILE* out, std::FILE* err, bool terminal)
      : out_(out), err_(err), terminal_(terminal) {}
  void out(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), out_); }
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
