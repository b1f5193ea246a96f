// The run's report: its log, and what the end of the run tells besides it
// (the counts of the summary line and the verdict).
#pragma once

#include <cstdint>

#include "report/log.h"

namespace pelmo {

struct RunReport {
  Log log;                               // the log file
  bool uses_runtime_components = false;  // some page needs the server-side run time
  bool gif_warning_given = false;        // WARNING #19 has been written in this run
  std::uint32_t targets_written = 0;     // files the walk wrote (in a dry run: would write)
  std::uint32_t targets_up_to_date = 0;  // targets the walk found up to date and left
  std::uint32_t read_failures = 0;       // sources that were there but could not be opened
};

}  // namespace pelmo
