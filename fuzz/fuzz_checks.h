// Checks shared by the fuzz targets. A failed check prints what failed and
// aborts, which libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reliability/guard_host.h"
#include "state/site_file_list.h"

namespace pelmo::fuzzing {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size() > 500 ? 500 : detail.size()), detail.data());
  std::abort();
}

// A listed name read below the root: leading separators are dropped there (an
// empty root) or absorbed by the root's own, so only a '..' that climbs above
// the root can leave it.
inline bool stays_inside(std::string_view name) {
  const std::size_t start = name.find_first_not_of("/\\");
  if (start == std::string_view::npos) return true;
  return !reliability::resolve_lexically(name.substr(start)).climbs;
}

// Aborts when a listed name could step outside the root.
inline void check_listed_names(const SiteFileList& files) {
  for (const SiteFile& record : files) {
    if (!stays_inside(record.name)) fail("listed name leaves the root", record.name);
  }
}

}  // namespace pelmo::fuzzing
