// The run-wide state: one instance per run, owned by the entry point and passed
// to the walk and the link handler; the scan sees only its options, through
// each page's PageContext.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/host.h"
#include "report/log.h"
#include "state/run_options.h"
#include "state/site_file_list.h"

namespace pelmo {

struct RunState {
  RunState(Host& h, Console& c) : host(h), console(c) {}

  Host& host;                            // every file access goes through it
  Console& console;                      // standard output and standard error

  RunOptions options;                    // set at setup, then only read

  bool uses_runtime_components = false;  // some page needs the server-side run time
  bool gif_warning_given = false;        // WARNING #19 has been written in this run
  std::uint32_t targets_written = 0;     // files the walk wrote (in a dry run: would write)
  std::uint32_t targets_up_to_date = 0;  // targets the walk found up to date and left
  std::uint32_t read_failures = 0;       // sources that were there but could not be opened
  std::uint32_t replaced = 0;            // entries the walk put a file in place of, or renamed

  Log log;                               // the log file
  SiteFileList files;                    // every file the run reached

};

}  // namespace pelmo
