#include "platform/console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/code_page.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace pelmo {
namespace {

#if !defined(_WIN32)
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

#if defined(_WIN32)
// The handle when it is a console window (a pipe, a file or NUL is not), else null.
HANDLE console_window(void* handle) {
  DWORD mode = 0;
  const bool window = handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
  return window ? handle : nullptr;
}

// Writes UTF-16 text to a console window, in pieces of a size every console takes.
void write_window(HANDLE window, std::u16string_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    const auto size = static_cast<DWORD>(std::min(text.size(), kPiece));
    DWORD written = 0;
    if (!::WriteConsoleW(window, reinterpret_cast<const wchar_t*>(text.data()), size, &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

// A stream that is a console window gets UTF-16 text: standard output's is
// kept until a line is whole, as a terminal's line buffer keeps it (the
// walk's dots at most a tenth of a second), standard error's is written at
// once, after what output holds. A redirected stream gets the bytes.
class WindowsConsole final : public Console {
 public:
  WindowsConsole(std::FILE* out, std::FILE* err, HANDLE out_window, HANDLE err_window)
      : bytes_(out, err, false), out_window_(out_window), err_window_(err_window) {}
  ~WindowsConsole() override { flush(); }
  void out(std::string_view text) override {
    if (out_window_ == nullptr) {
      bytes_.out(text);
      return;
    }
    pending_ += console_window_text(text);
    if (text.find('\n') != std::string_view::npos) flush();
  }
  void err(std::string_view text) override {
    flush();
    if (err_window_ == nullptr) {
      bytes_.err(text);
      return;
    }
    write_window(err_window_, console_window_text(text));
  }
  void flush() override {
    if (out_window_ == nullptr) {
      bytes_.flush();
      return;
    }
    write_window(out_window_, pending_);
    pending_.clear();
  }
  void progress(std::string_view text) override {
    if (out_window_ == nullptr) {
      bytes_.progress(text);
      return;
    }
    pending_ += console_window_text(text);
    const Clock::time_point now = Clock::now();
    if (now - last_flush_ < std::chrono::milliseconds(100)) return;
    flush();
    last_flush_ = now;
  }

 private:
  using Clock = std::chrono::steady_clock;
  StreamConsole bytes_;       // the redirected streams
  HANDLE out_window_;         // null where standard output is redirected
  HANDLE err_window_;         // null where standard error is redirected
  std::u16string pending_;    // standard output's text not yet shown
  Clock::time_point last_flush_{};
};
#endif

}  // namespace

Console& std_console() {
  // The process has one pair of standard streams; this object only fronts them.
#if defined(_WIN32)
  static WindowsConsole console(stdout, stderr, console_window(::GetStdHandle(STD_OUTPUT_HANDLE)),
                                console_window(::GetStdHandle(STD_ERROR_HANDLE)));
#else
  static StreamConsole console(stdout, stderr, is_terminal(stdout));
#endif
  return console;
}

std::unique_ptr<Console> make_stream_console(std::FILE* out, std::FILE* err, bool terminal) {
  return std::make_unique<StreamConsole>(out, err, terminal);
}

std::u16string console_window_text(std::string_view bytes) {
  const std::u16string chars = utf16_from_1252(bytes);
  std::u16string text;
  text.reserve(chars.size() + chars.size() / 16);
  for (const char16_t c : chars) {
    if (c == u'\n') {
      text += u"\r\n";
    } else if ((c < 0x20 && c != u'\t') || (c >= 0x7F && c < 0xA0)) {
      text += u'?';
    } else {
      text += c;
    }
  }
  return text;
}

#if defined(_WIN32)
std::unique_ptr<Console> make_windows_console(std::FILE* out, std::FILE* err, void* out_handle,
                                              void* err_handle) {
  return std::make_unique<WindowsConsole>(out, err, console_window(out_handle), console_window(err_handle));
}
#endif

}  // namespace pelmo
