// Test helpers that run the program the way a user does: the built binary in a
// working directory of the test's choice, or run_pelmo in process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pelmo::testing {

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;   // exit status: 0..255 from a process, run_pelmo's value in process
};

// Runs binary with args in the working directory cwd; standard input is empty.
// A run that takes longer than a minute is killed and reports status -1.
RunResult run_binary(const std::filesystem::path& binary, const std::filesystem::path& cwd,
                     const std::vector<std::string>& args);

// Runs run_pelmo over host with cwd as the current directory, capturing both streams.
RunResult run_in_process(Host& host, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args);

// Makes a directory the current one for its lifetime.
class CurrentDir {
 public:
  explicit CurrentDir(const std::filesystem::path& dir);
  ~CurrentDir();
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace pelmo::testing
