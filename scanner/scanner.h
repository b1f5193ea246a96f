// The HTML rewriting scanner: a longest-match scanner over the rule table in
// rules.l. One Scanner lives for the whole run; its read buffer is made at the
// first call and kept.
#pragma once

#include <memory>

#include "platform/host.h"
#include "scanner/scan_events.h"
#include "state/page_context.h"

namespace pelmo {

class ScanEngine;
struct RuleTable;

class Scanner {
 public:
  Scanner();
  // A scanner running another table built from the same rules (tests).
  explicit Scanner(const RuleTable& rules);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Rewrites in (the HTML source of page, already in text mode) to out, telling
  // events of its links, messages and run-time components; 0 when the whole
  // input was rewritten, 1 when an already processed file stopped the scan (#17).
  int rewrite_html(const PageContext& page, ScanEvents& events, File& in, File& out);

 private:
  std::unique_ptr<ScanEngine> engine_;
};

// Writes the fatal text and a newline to standard error and ends the process with status 2.
[[noreturn]] void scanner_fatal(const char* message);

}  // namespace pelmo
