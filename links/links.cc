#include "links/links.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/names.h"
#include "common/paths.h"
#include "common/url_text.h"

namespace pelmo {

namespace {

// The only applet classes whose dependants are known, compared exactly.
struct AppletHelper {
  std::string_view code;
  std::string_view helper;
};
constexpr AppletHelper kAppletHelpers[] = {
    {"fphover.class", "fphoverx.class"},
    {"fprotate.class", "fprotatx.class"},
};

// The texts handed over are C texts of the scanner: each ends at its first NUL.
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

// Index of the first '/' or '\\' of text at or after start; its size when none.
std::size_t next_separator(std::string_view text, std::size_t start) {
  while (start < text.size() && text[start] != '/' && text[start] != '\\') ++start;
  return start;
}

// True when text holds two dots in a row: without them no component is '..'.
bool has_double_dot(std::string_view text) {
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos && dot + 1 < text.size();
       dot = text.find('.', dot + 1)) {
    if (text[dot + 1] == '.') return true;
  }
  return false;
}

// True when some '..' of key steps above its first component. Empty and '.'
// components do not move and '..' goes back one, the way the host reads the
// path when the walk opens it below the root.
bool climbs_out(std::string_view key) {
  if (!has_double_dot(key)) return false;
  long depth = 0;
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t end = next_separator(key, start);
    const std::string_view part = key.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

// The parent part of a directory: cut at its last '/', without one at its
// last '\\', without either empty.
std::string_view parent_of(std::string_view dir) {
  std::size_t cut = dir.rfind('/');
  if (cut == std::string_view::npos) cut = dir.rfind('\\');
  return dir.substr(0, cut == std::string_view::npos ? 0 : cut);
}

// Messages #3 to #6 name the file by its whole source path; the first text of
// their pair stays empty so that no directory runs into the path.
void refuse(RunState& state, const PageContext& page, int n, std::string_view url) {
  if (n == 4) {
    state.report.log.message(4, {url, "", page.source_path, page.options->web_in_root});
  } else {
    state.report.log.message(n, {url, "", page.source_path});
  }
}

// -fixcase: url with each letter of the name it asks for (rest, the end of
// its decoded text) spelt as the listed name's end spells it. Only a letter
// that the page writes as it is changes; one made by a reference or an escape
// stays as written, and so does every other byte.
std::string case_fixed(std::string_view url, std::size_t name_size, std::string_view rest,
                       std::string_view listed_rest) {
  std::string fixed(url);
  const std::vector<std::size_t> origins = link_origins(url);
  const std::size_t offset = name_size - rest.size();
  for (std::size_t j = 0; j < rest.size() && offset + j < origins.size(); ++j) {
    const std::size_t origin = origins[offset + j];
    if (rest[j] != listed_rest[j] && origin != kMade) fixed[origin] = listed_rest[j];
  }
  return fixed;
}

// The key that url names, resolved against the page's folder (what register_link
// lists), or the message that refuses it (0: nothing to list, no message).
struct Resolved {
  std::string_view name;  // the decoded text
  std::string_view rest;  // what follows the leading steps
  std::string_view key;   // base, '/', rest
  int refusal = 0;        // 4 or 5, or -1 for a name that decodes to nothing
};

Resolved resolve(RunState& state, const PageContext& page, std::string_view url, std::string& decoded, std::string& joined,
                 bool report_backslash) {
  Resolved r;
  r.name = decode_link(url, decoded);
  if (r.name.empty()) {
    r.refusal = -1;
    return r;
  }
  // A browser reads a backslash as '/'; an escaped one (%5C) stays as written.
  if (r.name.find('\\') != std::string_view::npos) {
    if (report_backslash) state.report.log.message(23, {url, page.source_path});
    if (r.name.data() != decoded.data()) decoded.assign(r.name);
    std::replace(decoded.begin(), decoded.end(), '\\', '/');
    r.name = decoded;
  }

  std::string_view base = page.folder;
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string_view rest = r.name;

  // Leading steps: "./" is dropped, "../" climbs one directory of the base.
  for (;;) {
    if (rest.starts_with("./")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("../")) {
      rest.remove_prefix(3);
      if (base.empty()) {
        r.refusal = 4;
        return r;
      }
      base = parent_of(base);
    } else {
      break;
    }
  }
  r.rest = rest;

  // Only the first dot of the rest is examined.
  const std::size_t dot = rest.find('.');
  if (dot != std::string_view::npos && dot + 1 < rest.size() && rest[dot + 1] == '/') {
    r.refusal = 5;
    return r;
  }

  // The key is base, '/' and rest; at the top of the web it is rest itself.
  r.key = rest;
  if (!base.empty()) {
    joined.reserve(base.size() + 1 + rest.size());
    joined.append(base).append(1, '/').append(rest);
    r.key = joined;
  }

  // A '..' further on ('a/../../x') must not leave the root either.
  if (climbs_out(r.key)) r.refusal = 4;
  return r;
}

// True when text, up to a query or fragment, ends in a dot and one to five
// letters or digits after its last '/': a name that may be a file's. A
// script's other strings (words, colours, markup) are not looked for.
bool ends_in_extension(std::string_view text) {
  text = text.substr(0, std::min(text.find_first_of("?#"), text.size()));
  std::size_t letters = 0;
  while (letters < text.size() && letters <= 5) {
    const char c = text[text.size() - 1 - letters];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) break;
    ++letters;
  }
  return letters >= 1 && letters <= 5 && letters < text.size() && text[text.size() - 1 - letters] == '.';
}

// True when key names a regular file below the WebIn root.
bool is_web_file(RunState& state, std::string_view key) {
  if (key.empty() || key.back() == '/') return false;
  std::string path = state.options.web_in_root;
  if (path.empty()) key = key.substr(std::min(key.find_first_not_of("/\\"), key.size()));
  path.append(key);
  to_backslashes(path);
  const std::optional<FileStatus> status = state.host.status(path);
  return status && !status->is_directory && !status->is_special;
}

}  // namespace

void register_link(RunState& state, const PageContext& page, std::string_view url, LinkSource source,
                   std::string* fixed) {
  url = c_text(url);
  // An applet's values come unclassified: a scheme or a drive letter names no file here.
  if (source == LinkSource::kApplet && begins_with_scheme(url)) return;
  // The name a browser asks for; the messages show the URL as the page writes it.
  std::string decoded;
  std::string joined;
  const Resolved r = resolve(state, page, url, decoded, joined, true);
  if (r.refusal < 0) return;
  if (r.refusal > 0) return refuse(state, page, r.refusal, url);
  const std::string_view key = r.key;

  bool respelt = false;
  const SiteFile* listed = state.files.add_site_file(key, page.name, &respelt);
  if (listed == nullptr) return;
  if (respelt) {
    state.report.log.message(6, {url, "", page.source_path, listed->name, listed->referrer});
  }
  if (fixed == nullptr || !page.options->fix_case) return;
  // Spelt as the web stores the file, which is the name its target takes: the
  // same bytes as the key but for the case of letters.
  const std::string stored = stored_spelling(state, key);
  if (stored == key) return;
  std::string corrected = case_fixed(url, r.name.size(), r.rest,
                                     std::string_view(stored).substr(key.size() - r.rest.size()));
  if (corrected == url) return;
  state.report.log.message(21, {url, "", page.source_path, corrected});
  *fixed = std::move(corrected);
}

std::string stored_spelling(RunState& state, std::string_view name) {
  std::string spelt;
  spelt.reserve(name.size());
  std::string source = state.options.web_in_root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    source += part;
    std::optional<std::string> stored;
    if (!part.empty() && part != "." && part != "..") {
      stored = state.host.stored_name(source);
      // Below an entry that is not there, nothing is.
      if (!stored) return spelt.append(name.substr(start));
    }
    spelt += stored && names_equal(*stored, part) ? std::string_view(*stored) : part;
    if (end == name.size()) return spelt;
    source += '\\';
    spelt += '/';
    start = end + 1;
  }
}

bool names_web_file(RunState& state, const PageContext& page, std::string_view url) {
  url = c_text(url);
  if (begins_with_scheme(url)) return false;
  std::string decoded;
  std::string joined;
  const Resolved r = resolve(state, page, url, decoded, joined, false);
  return r.refusal == 0 && is_web_file(state, r.key);
}

void register_if_web_file(RunState& state, const PageContext& page, std::string_view url) {
  url = c_text(url);
  if (begins_with_scheme(url) || !ends_in_extension(url)) return;
  std::string decoded;
  std::string joined;
  const Resolved r = resolve(state, page, url, decoded, joined, false);
  if (r.refusal == 0 && is_web_file(state, r.key)) state.files.add_site_file(r.key, page.name);
}

void add_applet_helper(RunState& state, const PageContext& page, std::string_view code,
                       std::string_view codebase) {
  code = c_text(code);
  codebase = c_text(codebase);
  for (const AppletHelper& entry : kAppletHelpers) {
    if (code == entry.code) {
      // The codebase carries its own separator ('_fpclass/'); none is inserted.
      std::string path;
      path.reserve(codebase.size() + entry.helper.size());
      path.append(codebase).append(entry.helper);
      register_link(state, page, path, LinkSource::kApplet);
      return;
    }
  }
  state.report.log.message(13, {page.name, code});
}

}  // namespace pelmo
