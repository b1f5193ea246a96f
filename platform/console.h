// Standard output and standard error.
#pragma once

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
};

// The process's own standard streams, LF line ends, no translation.
Console& std_console();

}  // namespace pelmo
