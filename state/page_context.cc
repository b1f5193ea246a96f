#include "state/page_context.h"

#include "common/paths.h"

namespace pelmo {

PageContext PageContext::of(std::string_view name, std::string_view source_path, const RunOptions& options) {
  PageContext page{std::string(name), std::string(name), std::string(source_path), &options};
  strip_last_component(page.folder);
  return page;
}

}  // namespace pelmo
