// The run-wide state: one instance per run, owned by the entry point and passed
// to the walk and the link handler; the scan sees only its options, through
// each page's PageContext. Its three parts: the run's options, its report (the
// log and the counts) and its file list.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/host.h"
#include "state/run_options.h"
#include "state/run_report.h"
#include "state/site_file_list.h"

namespace pelmo {

struct RunState {
  RunState(Host& h, Console& c) : host(h), console(c) {}

  Host& host;                            // every file access goes through it
  Console& console;                      // standard output and standard error

  RunOptions options;                    // set at setup, then only read
  RunReport report;                      // the log and what the run's end tells
  SiteFileList files;                    // every file the run reached

  // The walk's count of the entries it put a file in place of, or renamed:
  // a size taken after the last of them still holds.
  std::uint32_t replaced = 0;
};

}  // namespace pelmo
