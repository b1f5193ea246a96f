/*
 * Forwards each rewrite to the ScanEngine it owns, over kRuleTable unless given another table; the
 * destructor is defined here because unique_ptr needs the complete engine type to delete it.
 */
#include "scanner/scanner.h"

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "scanner/scan_engine.h"

namespace pelmo {

Scanner::Scanner() : Scanner(kRuleTable) {}

Scanner::Scanner(const RuleTable& rules) : engine_(std::make_unique<ScanEngine>(rules)) {}

Scanner::~Scanner() = default;

int Scanner::rewrite_html(const PageContext& page, ScanEvents& events, File& in, File& out) {
  return engine_->rewrite_html(page, events, in, out);
}

void scanner_fatal(const char* message) {
  std_console().err(std::string(message) + "\n");
  std::exit(2);
}

}  // namespace pelmo
