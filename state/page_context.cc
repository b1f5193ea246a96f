/*
 * Fills a page's context from its listed name, source path and options; of() goes through set(),
 * so new and reused contexts derive the folder alike.
 */
#include "state/page_context.h"

#include "common/paths.h"

namespace pelmo {

PageContext PageContext::of(std::string_view name, std::string_view source_path, const RunOptions& options) {
  PageContext page;
  page.set(name, source_path, options);
  return page;
}

void PageContext::set(std::string_view page_name, std::string_view page_source_path, const RunOptions& run_options) {
  name.assign(page_name);
  folder.assign(page_name);
  strip_last_component(folder);
  source_path.assign(page_source_path);
  // Only the address is kept, so the options must outlive this context.
  options = &run_options;
}

}  // namespace pelmo
