// Link handling under arbitrary URLs and current directories, the way a walk
// meets them: the input is lines; each line is a URL that the current file
// hands to register_link (and to relative_path, extract_quoted and
// add_applet_helper); an empty line takes the next listed file, as the walk
// does, so later URLs resolve against directories that earlier ones made.
// No listed name may climb above the root, relative_path must lead from
// a file's directory to the target it was asked for, and -fixcase may change
// nothing of a URL but the case of its letters.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/names.h"
#include "common/paths.h"
#include "fuzz/fuzz_checks.h"
#include "links/icons.h"
#include "links/links.h"
#include "platform/host.h"
#include "scanner/scan_engine.h"
#include "testing/memory_file.h"
#include "state/run_state.h"

namespace {

// True when every component is an ordinary name: no '.', '..', empty part or backslash.
bool plain_components(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos) return false;
  const pelmo::reliability::ResolvedPath r = pelmo::reliability::resolve_lexically(path);
  std::size_t parts = 1;
  for (char c : path) parts += c == '/';
  return !r.absolute && !r.climbs && r.parts.size() == parts;
}

// Joins the components of a lexical resolution with '/'.
std::string joined(const pelmo::reliability::ResolvedPath& r) {
  std::string out;
  for (const std::string& part : r.parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

void check_relative_path(std::string_view file, std::string_view target) {
  const std::string path = pelmo::relative_path(file, target);
  if (!plain_components(file) || !plain_components(target)) return;
  std::string dir(file);
  pelmo::strip_last_component(dir);
  const std::string reached = joined(pelmo::reliability::resolve_lexically(dir + "/" + path));
  if (!pelmo::names_equal(reached, target)) {
    pelmo::fuzzing::fail("relative_path does not lead to its target",
                         std::string(file) + " -> " + std::string(target) + " gave " + path);
  }
}

void check_extract_quoted(std::string_view text) {
  std::string value;
  pelmo::extract_quoted(value, text);
  if (value.find('"') != std::string::npos) pelmo::fuzzing::fail("extract_quoted kept a double quote", value);
  if (!value.empty() && text.find(value) == std::string_view::npos) {
    pelmo::fuzzing::fail("extract_quoted made up text", value);
  }
}

void take_next(pelmo::RunState& state, pelmo::PageContext& page) {
  pelmo::SiteFile* file = state.files.pick();
  if (file == nullptr) return;
  state.files.mark_done(*file);
  std::string source = state.options.web_in_root + std::string(file->name);
  pelmo::to_backslashes(source);
  page = pelmo::PageContext::of(file->name, source, state.options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<pelmo::Host> host = pelmo::make_native_host();
  pelmo::testing::CaptureConsole console;
  pelmo::RunState state(*host, console);
  state.report.log.attach(std::make_unique<pelmo::testing::MemoryFile>());
  state.options.web_in_root = "web\\";
  state.options.fix_case = true;
  state.files.add_site_file("index.htm", "<Pelmo CALLER>");
  pelmo::PageContext page;
  take_next(state, page);

  std::string_view previous;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) {
      take_next(state, page);
      continue;
    }
    std::string fixed;
    pelmo::register_link(state, page, line, pelmo::LinkSource::kAttribute, &fixed);
    const std::string_view url = line.substr(0, line.find('\0'));
    if (!fixed.empty() && (fixed.size() != url.size() || !pelmo::names_equal(fixed, url) || fixed == url)) {
      pelmo::fuzzing::fail("-fixcase changed more than letter case", std::string(url) + " -> " + fixed);
    }
    check_relative_path(page.name, line);
    check_extract_quoted(line);
    pelmo::add_applet_helper(state, page, line, previous);
    previous = line;
  }
  pelmo::fuzzing::check_listed_names(state.files);
  return 0;
}
