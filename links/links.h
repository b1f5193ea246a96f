// Link resolution: every local URL that the scanner finds ends here.
#pragma once

#include <string>
#include <string_view>

#include "state/page_context.h"
#include "state/run_state.h"

namespace pelmo {

// Where a URL comes from: a link-bearing attribute, which the scanner has
// classified, or a value read without that classification: an applet's
// codebase, code or archive, a param, a preload call, a script's marked
// string, a style sheet's url() or @import.
enum class LinkSource { kAttribute, kApplet };

// Decodes url as a browser does, resolves it against the page's folder and lists it
// (#3, #4, #5, #6 on refusal); a value of an applet that begins with a scheme is skipped.
// With -fixcase and fixed given (by a rule that can write the url respelt), a url
// whose letters differ in case from the file's name as the web stores it is
// spelt so into fixed (#21); fixed is left alone otherwise.
void register_link(RunState& state, const PageContext& page, std::string_view url,
                   LinkSource source = LinkSource::kAttribute, std::string* fixed = nullptr);

// The name (relative to the WebIn root, '/' between parts) with each part
// spelt as the web stores it where it differs only in the case of letters;
// parts not found, and '.' and '..', as given.
std::string stored_spelling(RunState& state, std::string_view name);

// True when url, resolved as register_link resolves it, names a regular file
// of the web; nothing is logged.
bool names_web_file(RunState& state, const PageContext& page, std::string_view url);

// Lists url, silently, when it ends in a file extension ('.gif', after its
// last '/') and names a regular file of the web (a script's string that may
// be a path); a text that names none is left alone.
void register_if_web_file(RunState& state, const PageContext& page, std::string_view url);

// Lists the helper class of FrontPage's fphover/fprotate applets, or writes #13.
void add_applet_helper(RunState& state, const PageContext& page, std::string_view code,
                       std::string_view codebase);

}  // namespace pelmo
