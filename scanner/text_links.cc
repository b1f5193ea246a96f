#include "scanner/text_links.h"

#include "common/names.h"

namespace pelmo {

namespace {

bool gap_byte(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::size_t skip_gap(std::string_view text, std::size_t at) {
  while (at < text.size() && gap_byte(text[at])) ++at;
  return at;
}

// The end of the quoted string that opens at text[at] (a quote), the index of
// its closing quote; npos when a line end comes first, or stop.
std::size_t closing_quote(std::string_view text, std::size_t at, std::string_view stops) {
  const char quote = text[at];
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == quote) return i;
    if (text[i] == '\n' || stops.find(text[i]) != std::string_view::npos) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// At text[at], just after "url(": the url up to its ')', found and the end
// returned; npos when no such url stands there.
std::size_t style_url(std::string_view text, std::size_t at,
                      const std::function<void(std::string_view, std::size_t)>& found) {
  at = skip_gap(text, at);
  std::size_t start = at;
  std::size_t end = at;
  std::size_t after = at;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    const std::size_t close = closing_quote(text, at, "");
    if (close == std::string_view::npos) return std::string_view::npos;
    start = at + 1;
    end = close;
    after = close + 1;
  } else {
    while (after < text.size() && !gap_byte(text[after]) && std::string_view("\"'()").find(text[after]) == std::string_view::npos) {
      ++after;
    }
    end = after;
  }
  after = skip_gap(text, after);
  if (after >= text.size() || text[after] != ')') return std::string_view::npos;
  if (end > start) found(text.substr(start, end - start), start);
  return after + 1;
}

}  // namespace

void for_each_style_link(std::string_view text, const std::function<void(std::string_view, std::size_t)>& found) {
  constexpr std::string_view kUrl = "url(";
  constexpr std::string_view kImport = "@import";
  std::size_t at = 0;
  while (at < text.size()) {
    // Each begins with a byte of no other case: most bytes begin neither.
    const char c = text[at];
    if (c != 'u' && c != 'U' && c != '@') {
      ++at;
      continue;
    }
    const std::string_view rest = text.substr(at);
    if (starts_with_folded(rest, kUrl)) {
      const std::size_t end = style_url(text, at + kUrl.size(), found);
      at = end == std::string_view::npos ? at + 1 : end;
    } else if (starts_with_folded(rest, kImport)) {
      // Only the quoted form: "@import url(...)" is read as its url(...).
      const std::size_t quote = skip_gap(text, at + kImport.size());
      const std::size_t close = quote < text.size() && (text[quote] == '"' || text[quote] == '\'')
                                    ? closing_quote(text, quote, "")
                                    : std::string_view::npos;
      if (close == std::string_view::npos) {
        at += kImport.size();
      } else {
        if (close > quote + 1) found(text.substr(quote + 1, close - quote - 1), quote + 1);
        at = close + 1;
      }
    } else {
      ++at;
    }
  }
}

void for_each_script_string(std::string_view text,
                            const std::function<void(std::string_view, std::size_t, bool)>& found) {
  constexpr std::string_view kMark = "/*url*/";
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '"' && text[at] != '\'') {
      ++at;
      continue;
    }
    const std::size_t close = closing_quote(text, at, "<(=");
    if (close == std::string_view::npos) {
      ++at;
      continue;
    }
    std::size_t before = at;
    while (before > 0 && gap_byte(text[before - 1])) --before;
    const bool marked = before >= kMark.size() && names_equal(text.substr(before - kMark.size(), kMark.size()), kMark);
    found(text.substr(at + 1, close - at - 1), at + 1, marked);
    at = close + 1;
  }
}

}  // namespace pelmo
