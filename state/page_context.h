// The page a scan rewrites: a value the walk makes for each page and hands to
// the scan, which reads the page's names and the run's options from it alone.
#pragma once

#include <string>
#include <string_view>

#include "state/run_options.h"

namespace pelmo {

struct PageContext {
  std::string name;          // its listed name, relative to the WebIn root
  std::string folder;        // its directory part, no trailing separator
  std::string source_path;   // its full source path
  const RunOptions* options = nullptr;  // the run's

  // The context of the listed page name, read at source_path.
  static PageContext of(std::string_view name, std::string_view source_path, const RunOptions& options);
  // Makes this the context of the listed page name, read at source_path, in
  // the memory its texts already hold.
  void set(std::string_view page_name, std::string_view page_source_path, const RunOptions& run_options);
};

}  // namespace pelmo
