// Standard output and standard error.
#pragma once

#include <cstdio>
#include <memory>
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

}  // namespace pelmo
