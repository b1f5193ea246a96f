// The run's options: the two roots and what the command line asks for, set
// once at setup and read, never changed, by the walk, the scan and the links.
#pragma once

#include <string>

namespace pelmo {

// The width and height of one of the -icons images, read once at setup; 0 x 0
// when its GIF cannot be sized.
struct IconSize {
  int width = 0;
  int height = 0;
};

struct RunOptions {
  std::string web_in_root;               // source web's directory: ends in '\' or is empty
  std::string web_out_root;              // target directory: ends in '\'
  bool overwrite_mode = false;           // the -overwrite form is in use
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
  unsigned threads = 1;                  // -threads: threads that read and scan pages, the walk's own among them
};

}  // namespace pelmo
