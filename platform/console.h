// Standard output and standard error.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace pelmo {

class Console {
 public:
  virtual ~Console() = default;
  // Writes text to standard output.
  virtual void out(std::string_view text) = 0;
  // Writes text to standard error (standard output is flushed first).
  virtual void err(std::string_view text) = 0;
  // Flushes standard output.
  virtual void flush() = 0;
  // Writes progress text (the walk's dots) to standard output; a terminal
  // shows it within a tenth of a second while the run goes on.
  virtual void progress(std::string_view text) { out(text); }
};

// The process's own standard streams, LF line ends, no translation.
Console& std_console();

// A console over the given C streams; terminal tells whether out is shown on
// one, where every control byte but tab and line feed is shown as '?'.
std::unique_ptr<Console> make_stream_console(std::FILE* out, std::FILE* err, bool terminal);

// The UTF-16 text a console window shows for Windows-1252 bytes: line feeds
// as CR LF, every control character but tab (the bytes below 0x20 and 0x7F,
// and the five bytes 1252 leaves undefined) as '?'.
std::u16string console_window_text(std::string_view bytes);

#if defined(_WIN32)
// A console over the C streams out and err and their Windows handles: a stream
// whose handle is a console window is written there in UTF-16 (WriteConsoleW),
// which shows every character whatever the window's code page; a redirected
// stream gets the bytes through the C library.
std::unique_ptr<Console> make_windows_console(std::FILE* out, std::FILE* err, void* out_handle,
                                              void* err_handle);
#endif

}  // namespace pelmo
