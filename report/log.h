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
  // Creates or empties the log file and locks it for the run; false when it
  // is no regular file, another run holds it, or it cannot be opened for writing.
  bool create(Host& host);
  // Writes to the given stream instead of the log file (tests, fuzzing).
  void attach(std::unique_ptr<File> file);
  // Appends message #n with its arguments; a write that fails is remembered.
  void message(int n, std::initializer_list<MessageArg> args);
  // Bytes of the messages logged so far (the stream position); 0 when nothing was logged.
  std::int64_t position() const { return position_; }
  // Writes out what the stream holds, so that the file can be read back.
  void flush();
  // Closes the stream (and so its lock); later messages are dropped.
  void close();
  // False once a message could not be written to the file in full.
  bool complete() const { return !lost_; }

 private:
  std::unique_ptr<File> file_;
  std::int64_t position_ = 0;
  bool lost_ = false;
};

}  // namespace pelmo
