// The run's log file "pelmo_log.log" in the current directory.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/host.h"
#include "report/catalogue.h"

namespace pelmo {

inline constexpr std::string_view kLogFileName = "pelmo_log.log";

class Log {
 public:
  // Creates or empties the log file; false when it cannot be opened for writing.
  bool create(Host& host);
  // Writes to the given stream instead of the log file (tests, fuzzing).
  void attach(std::unique_ptr<File> file);
  // Appends message #n with its arguments; write errors change nothing.
  void message(int n, std::initializer_list<MessageArg> args);
  // Bytes written so far (the stream position); 0 when nothing was logged.
  std::int64_t position() const { return position_; }
  // Closes the stream; later messages are dropped.
  void close();

 private:
  std::unique_ptr<File> file_;
  std::int64_t position_ = 0;
};

}  // namespace pelmo
