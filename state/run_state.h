// The run-wide state: one instance per run, owned by the entry point and passed
// to the walk, the scanner and the link handler.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/host.h"
#include "report/log.h"
#include "state/site_file_list.h"

namespace pelmo {

// The width and height of one of the -icons images, read once at setup; 0 x 0
// when its GIF cannot be sized.
struct IconSize {
  int width = 0;
  int height = 0;
};

struct RunState {
  RunState(Host& h, Console& c) : host(h), console(c) {}

  Host& host;                            // every file access goes through it
  Console& console;                      // standard output and standard error

  std::string web_in_root;               // source web's directory: ends in '\' or is empty
  std::string web_out_root;              // target directory: ends in '\'
  bool overwrite_mode = false;           // the -overwrite form is in use
  bool uses_runtime_components = false;  // some page needs the server-side run time
  bool icons_enabled = false;            // -icons: off-site and mail links get an icon
  IconSize leave_site_icon;              // -icons: the sizes of its two images
  IconSize mail_icon;
  bool verbose = false;                  // -verbose: a line when each file starts and ends
  bool touch = false;                    // -touch: every file is written anew, stamped now
  bool list_unreached = false;           // -unreached: the files no link reached are listed
  bool fix_case = false;                 // -fixcase: links in other case spelt as listed (#21)
  bool dry_run = false;                  // -n: nothing written in the target or the web
  bool quiet = false;                    // -q: no echo of the log, no dots
  bool prune = false;                    // -prune: target files that no link reached are removed
  bool gif_warning_given = false;        // WARNING #19 has been written in this run
  std::uint32_t targets_written = 0;     // files the walk wrote (in a dry run: would write)
  std::uint32_t targets_up_to_date = 0;  // targets the walk found up to date and left
  std::uint32_t read_failures = 0;       // sources that were there but could not be opened
  std::uint32_t replaced = 0;            // entries the walk put a file in place of, or renamed

  Log log;                               // the log file
  SiteFileList files;                    // every file the run reached

  // Scanner context: the file being rewritten.
  std::string current_file;              // its listed name
  std::string current_dir;               // its directory part, no trailing separator
  std::string current_source_path;       // its full source path
};

}  // namespace pelmo
