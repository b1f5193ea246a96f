#include "scanner/scan_engine.h"

#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/names.h"
#include "common/url_text.h"
#include "scanner/page_charset.h"
#include "platform/text_stream.h"
#include "report/catalogue.h"
#include "scanner/text_links.h"

namespace pelmo {

namespace {

// Output leaves in blocks of this size; the rules write a few bytes at a time.
constexpr std::size_t kOutputBufferSize = 65536;

constexpr std::string_view kDoctypeLine = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n";
constexpr std::string_view kGeneratorOpen = "<meta name=\"GENERATOR\" content=\"";
constexpr std::string_view kGeneratorClose = "\">\n";

// The texts handed on end at their first NUL, as the rules' C texts do.
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

// True when text holds part (lower case, its first byte no letter) in any case.
bool contains_folded(std::string_view text, std::string_view part) {
  for (std::size_t i = text.find(part[0]); i != std::string_view::npos; i = text.find(part[0], i + 1)) {
    if (begins_with_name(text.substr(i), part)) return true;
  }
  return false;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (is_name(text, name)) return true;
  }
  return false;
}

// The tags whose start changes the scan, known by the first letters of their
// name as the rules of plain text knew them ('<preview' keeps whitespace as
// '<pre' does).
[[gnu::always_inline]] inline bool named(std::string_view tag, std::string_view start) {
  if (tag.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    if (fold_ascii(static_cast<unsigned char>(tag[i])) != static_cast<unsigned char>(start[i])) return false;
  }
  return true;
}

// The attributes, beside those of the link table, that the end of a tag
// reads: what makes a param, a link or a meta tag name a file, a script's
// source and kind, style and event attributes, a meta tag's name, and a
// form's webbot-action.
bool tells_of_links(std::string_view name) {
  switch (name.size()) {
    case 3: return is_name(name, "src") || is_name(name, "rel");
    case 4: return is_name(name, "name");
    case 5: return is_name(name, "style");
    case 6: return is_name(name, "fptype") || begins_with_name(name, "on");
    case 9: return is_name(name, "valuetype") || begins_with_name(name, "on");
    case 10: return is_name(name, "http-equiv") || begins_with_name(name, "on");
    case 13: return is_name(name, "webbot-action") || begins_with_name(name, "on");
    default: return name.size() > 2 && begins_with_name(name, "on");
  }
}

// Where the url of a refresh's content ("5; URL=next.htm") begins and ends in
// it; an empty view when it holds none.
std::pair<std::size_t, std::size_t> refresh_url(std::string_view content) {
  for (std::size_t i = 0; i + 3 <= content.size(); ++i) {
    if (!begins_with_name(content.substr(i), "url")) continue;
    std::size_t at = i + 3;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\t' || content[at] == '\n')) ++at;
    if (at == content.size() || content[at] != '=') continue;
    ++at;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\t' || content[at] == '\n')) ++at;
    std::size_t end = content.size();
    if (at < content.size() && (content[at] == '\'' || content[at] == '"')) {
      const std::size_t close = content.find(content[at], at + 1);
      ++at;
      if (close != std::string_view::npos) end = close;
    }
    while (end > at && (content[end - 1] == ' ' || content[end - 1] == '\t' || content[end - 1] == '\n')) --end;
    return {at, end};
  }
  return {0, 0};
}

}  // namespace

// Returns where the quoted text starts, or 0 when there is none; a found start is at least 1. In
// code='a"b' the double quote at 7 opens and, with no second one, the single quote at 9 closes,
// which gives b and 8. text must not view out, which is cleared first.
std::size_t extract_quoted(std::string& out, std::string_view text) {
  out.clear();
  // The double quote is looked for first, for the opening and the closing quote alike.
  std::size_t open = text.find('"');
  if (open == std::string_view::npos) open = text.find('\'');
  if (open == std::string_view::npos) return 0;
  std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) close = text.find('\'', open + 1);
  if (close == std::string_view::npos) return 0;
  out.assign(text.substr(open + 1, close - open - 1));
  return open + 1;
}

namespace {

bool tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

bool form_runs_on_server(std::string_view tag) {
  constexpr std::string_view kOpen = "<form";
  if (tag.size() <= kOpen.size() || !names_equal(tag.substr(0, kOpen.size()), kOpen)) return false;
  std::size_t at = kOpen.size();
  // "<formula" is another element.
  if (!tag_space(tag[at]) && tag[at] != '/' && tag[at] != '>') return false;
  bool action_seen = false;  // a browser takes the first of two
  while (at < tag.size()) {
    while (at < tag.size() && (tag_space(tag[at]) || tag[at] == '/')) ++at;
    if (at == tag.size() || tag[at] == '>') return false;
    // A name runs to a blank, '/', '>' or an '=' after its first byte.
    const std::size_t name_start = at++;
    while (at < tag.size() && !tag_space(tag[at]) && tag[at] != '/' && tag[at] != '>' && tag[at] != '=') ++at;
    const std::string_view name = tag.substr(name_start, at - name_start);
    std::size_t look = at;
    while (look < tag.size() && tag_space(tag[look])) ++look;
    std::string_view value;
    if (look < tag.size() && tag[look] == '=') {
      at = look + 1;
      while (at < tag.size() && tag_space(tag[at])) ++at;
      if (at < tag.size() && (tag[at] == '"' || tag[at] == '\'')) {
        const std::size_t close = tag.find(tag[at], at + 1);
        const std::size_t end = close == std::string_view::npos ? tag.size() : close;
        value = tag.substr(at + 1, end - at - 1);
        at = close == std::string_view::npos ? tag.size() : close + 1;
      } else {
        const std::size_t value_start = at;
        while (at < tag.size() && !tag_space(tag[at]) && tag[at] != '>') ++at;
        value = tag.substr(value_start, at - value_start);
      }
    }
    if (is_name(name, "webbot-action")) return true;
    if (is_name(name, "action") && !action_seen) {
      if (is_name(value, "--webbot-self--")) return true;
      action_seen = true;
    }
  }
  return false;
}

ScanEngine::ScanEngine(const RuleTable& rules)
    : rules_(rules), buffer_(kOutputBufferSize),
      at_(buffer_.data()), limit_(buffer_.data() + buffer_.size()) {
  scanner_ = rules_.create(this);
}

ScanEngine::~ScanEngine() { rules_.destroy(scanner_); }

int ScanEngine::rewrite_html(const PageContext& page, ScanEvents& events, File& in, File& out) {
  page_ = &page;
  events_ = &events;
  in_ = &in;
  out_ = &out;
  discarding_ = discard_ = keeps_nothing(out);
  at_ = buffer_.data();
  read_total_ = 0;
  input_ended_ = false;
  stretch_.reset();
  reset_file_state();
  read_head();
  const int result = rules_.scan(scanner_);
  if (in_tag_) finish_tag(false);
  flush();
  return result;
}

// What a browser reads before it shows the page decides whether the
// character rules apply: a page declared UTF-8 keeps its bytes.
void ScanEngine::read_head() {
  head_.resize(kCharsetScanBytes);
  head_at_ = 0;
  std::size_t got = 0;
  while (got < head_.size() && !out_->failed()) {
    const std::size_t n = in_->read(head_.data() + got, head_.size() - got);
    if (n == 0) break;
    got += n;
  }
  head_.resize(got);
  utf8_page_ = declares_utf8(head_);
}

std::size_t ScanEngine::take_head(char* buf, std::size_t room) {
  const std::size_t n = std::min(room, head_.size() - head_at_);
  std::memcpy(buf, head_.data() + head_at_, n);
  head_at_ += n;
  return n;
}

void ScanEngine::reset_file_state() {
  doctype_seen_ = false;
  generator_done_ = false;
  in_form_ = false;
  removing_ = false;
  server_form_seen_ = false;
  in_applet_ = false;
  in_tag_ = false;
  keep_whitespace_ = false;
  keep_before_style_ = false;
  unknown_script_ = false;
  pending_icon_.clear();
}

// A failed write is seen by read_input, which ends the input there.
void ScanEngine::flush() {
  const auto used = static_cast<std::size_t>(at_ - buffer_.data());
  if (used != 0) out_->write(buffer_.data(), used);
  at_ = buffer_.data();
}

bool ScanEngine::make_room(std::size_t length) {
  // A tag is held while its bytes may be read or dropped at its end.
  if (in_tag_ && (attribute_count_ != 0 || tag_kind_ == TagKind::kMeta)) {
    const std::size_t used = offset();
    buffer_.resize(std::max(buffer_.size() * 2, used + length));
    at_ = buffer_.data() + used;
    limit_ = buffer_.data() + buffer_.size();
    return true;
  }
  flush();
  tag_at_ = 0;
  return length <= buffer_.size();
}

namespace {

// The runs of ordinary text: every byte that no rule of INITIAL begins with,
// a single blank between two of them, and the tag openers that no rule
// reads on ('<' before a byte that opens no tag, "</" before one that opens
// no end tag of a rule: '</td>'). Where whitespace is kept a run stops at
// '</t' too, for rule 76; elsewhere rule 76 changes nothing.
constexpr ByteRun kTextRun =
    ByteRun("<_\t\n ", 0x7f, true).with_openers("!/<_\t\n abcdefghijklmnopqrstuvwxyz", "afhlpx<_\t\n ");
constexpr ByteRun kKeptTextRun =
    ByteRun("<_\t\n ", 0x7f, true).with_openers("!/<_\t\n abcdefghijklmnopqrstuvwxyz", "afhlptx<_\t\n ");

// How far take_text looks for the '>' of rules 8 and 42 itself; beyond it
// TagStretch answers, which reads each stretch once.
constexpr std::size_t kNearClose = 64;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// What rules 63 to 69 write for the byte c (from 0x7f up) outside a page
// declared UTF-8; empty where they write the byte with #12.
std::string_view reference_of(unsigned char c) {
  if (c >= 0xa0) return latin1_entity_names[c - 0xa0];
  return c >= 0x80 ? windows1252_references[c - 0x80] : std::string_view();
}
constexpr std::array<bool, 256> kAlnum = [] {
  std::array<bool, 256> alnum{};
  for (unsigned c = 0; c < 256; ++c) alnum[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum;
}();
bool is_alnum(unsigned char c) { return kAlnum[c]; }

// 1 when text (lower case) stands at p in any case, 0 when it does not, -1
// when the bytes read so far (up to end) cannot tell.
int stands_at(const char* p, const char* end, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (p + i == end) return -1;
    if (fold_ascii(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(text[i])) return 0;
  }
  return 1;
}

// The first '>' after from, looked for up to kNearClose bytes; nullptr when
// there is none so near among the bytes read. Sixteen bytes at a time where
// the processor allows.
const char* near_close(const char* from, const char* end) {
  const char* const last = end - from > static_cast<std::ptrdiff_t>(kNearClose) ? from + kNearClose : end;
  const char* q = from;
#if defined(__SSE2__)
  for (; last - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
    if (found != 0) return q + std::countr_zero(found);
  }
#endif
  for (; q != last; ++q) {
    if (*q == '>') return q;
  }
  return nullptr;
}

// 1 when the eight bytes at p, the first size of them folded, are text (lower
// case, size at most 8), 0 when not; the bytes read (up to end) must hold eight.
[[gnu::always_inline]] inline bool stands_in_word(const char* p, std::string_view text) {
  std::uint64_t word;
  std::uint64_t wanted = 0;
  std::memcpy(&word, p, 8);
  std::memcpy(&wanted, text.data(), text.size());
  const std::uint64_t mask = text.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * text.size())) - 1;
  return (fold_ascii_word(word) & mask) == wanted;
}

// stands_at, a word at a time where the bytes read hold one.
[[gnu::always_inline]] inline int stands(const char* p, const char* end, std::string_view text) {
  if (text.size() <= 8 && end - p >= 8) return stands_in_word(p, text) ? 1 : 0;
  return stands_at(p, end, text);
}

}  // namespace

namespace {

// What a tag's start changes in the scan, known by the first letters of its
// name as the rules of plain text knew them.
enum class TagRole : unsigned char {
  kNone,             // nothing
  kFormStart,        // a form begins (rule 21), by its first letters
  kForm,             // the form tag itself, whose attributes tell whether the server runs it
  kKeepsWhitespace,  // rules 52 to 55, 75
  kStyle,            // rule 73
  kScript,           // a script, unless it has a source
  kApplet,           // rule 43
  kMeta,             // a meta tag, dropped when it is FrontPage's own
};

[[gnu::always_inline]] inline TagRole role_of(std::string_view name) {
  switch (fold_ascii(static_cast<unsigned char>(name[0]))) {
    case 'f':
      if (!named(name, "form")) return TagRole::kNone;
      return name.size() == 4 ? TagRole::kForm : TagRole::kFormStart;
    case 'p':  // rules 52, 55
      return named(name, "pre") || named(name, "plaintext") ? TagRole::kKeepsWhitespace : TagRole::kNone;
    case 'x':  // rule 53
      return named(name, "xmp") ? TagRole::kKeepsWhitespace : TagRole::kNone;
    case 'l':  // rule 54
      return named(name, "listing") ? TagRole::kKeepsWhitespace : TagRole::kNone;
    case 't':  // rule 75
      return named(name, "textarea") ? TagRole::kKeepsWhitespace : TagRole::kNone;
    case 's':
      if (named(name, "style")) return TagRole::kStyle;
      return named(name, "script") ? TagRole::kScript : TagRole::kNone;
    case 'a':
      return named(name, "applet") ? TagRole::kApplet : TagRole::kNone;
    case 'm':
      return name.size() == 4 && is_name(name, "meta") ? TagRole::kMeta : TagRole::kNone;
    default:
      return TagRole::kNone;
  }
}

}  // namespace

// Most tags: no attribute to read and nothing that their start changes,
// so that the tag's steps would only copy it.
[[gnu::always_inline]] inline bool ScanEngine::only_copied(std::string_view name) const {
  return plain_spans_.empty() && !in_tag_ && !in_applet_ && role_of(name) == TagRole::kNone;
}

[[gnu::always_inline]] inline std::size_t ScanEngine::start_tag_step(char* p, const char* end, TagExit& exit) {
  // Rule 78 or the whole-tag fast path; rule 2 and rule 3 are left to the
  // automaton, as is a name that the bytes read may not hold whole.
  std::size_t i = 2;
  while (p + i != end && is_alnum(static_cast<unsigned char>(p[i]))) ++i;
  if (p + i == end) return 0;
  const std::string_view name(p + 1, i - 1);
  if (name.size() == 4 && (is_name(name, "meta") || (is_name(name, "html") && p[i] == '>'))) return 0;
  if (p[i] == ' ' || p[i] == '\n' || p[i] == '>') {
    // A tag of a name alone ('<tr>') is measured here.
    std::size_t plain = i + 1;
    if (p[i] == '>') {
      plain_spans_.clear();
      plain_conversions_.clear();
      plain_name_end_ = i;
      plain_links_ = {};
    } else {
      plain = plain_tag_length(p, end, i);
    }
    if (plain != 0) {
      if (only_copied(name)) {
        write_plain(std::string_view(p, plain));
        return plain;
      }
      exit = plain_tag(p, static_cast<int>(plain));
      return plain;
    }
  }
  tag_start(p, static_cast<int>(i));
  exit = TagExit::kTag;
  return i;
}

[[gnu::always_inline]] inline std::size_t ScanEngine::end_tag_step(const char* p, const char* end) {
  if (end - p < 3) return 0;
  // The end tags of rules 6, 22, 56 to 58 and 76, each known by its third
  // byte; rule 42 at "</a"; any other "</" is copied (rule 72).
  int found = 0;
  switch (fold_ascii(static_cast<unsigned char>(p[2]))) {
    case 'a': {
      const char* close = near_close(p + 3, end);
      if (close == nullptr) return stretch_step(p, end);
      anchor_end();  // rule 42
      const auto length = static_cast<std::size_t>(close + 1 - p);
      write(p, length);
      return length;
    }
    case 'f':
      found = stands(p, end, "</form>");
      if (found <= 0) break;
      write(p, 7);
      form(false);  // rule 22
      return 7;
    case 'h':
      found = stands(p, end, "</head");
      if (found <= 0) break;
      head_end();  // rule 6
      write(p, 6);
      return 6;
    case 'p':
      found = stands(p, end, "</pre");
      if (found <= 0) break;
      return whitespace_end(p, 5);  // rule 56
    case 'x':
      found = stands(p, end, "</xmp");
      if (found <= 0) break;
      return whitespace_end(p, 5);  // rule 57
    case 'l':
      found = stands(p, end, "</listing");
      if (found <= 0) break;
      return whitespace_end(p, 9);  // rule 58
    case 't':
      found = stands(p, end, "</textarea");
      if (found <= 0) break;
      return whitespace_end(p, 10);  // rule 76
    default:
      break;
  }
  if (found < 0) return 0;
  write(p, 2);
  return 2;
}

std::size_t ScanEngine::whitespace_end(const char* p, std::size_t length) {
  write(p, length);
  keep_whitespace(false);
  return length;
}

[[gnu::always_inline]] inline std::size_t ScanEngine::markup_step(const char* p, const char* end) {
  if (end - p < 3) return 0;
  // Rule 1 at "<!d", the comment and webbot rules at "<!-"; any other "<!"
  // is copied (rule 72).
  if (p[2] != '-') {
    if (fold_ascii(static_cast<unsigned char>(p[2])) == 'd') return 0;
    put('<');
    return 1;
  }
  if (stands(p, end, "<!--ms") != 1) return stretch_step(p, end);
  const char* close = near_close(p + 6, end);
  if (close == nullptr) return stretch_step(p, end);
  // Rule 8 where the '>' ends "-->" after the opener; else rule 72.
  if (close - p >= 8 && close[-1] == '-' && close[-2] == '-') return static_cast<std::size_t>(close + 1 - p);
  put('<');
  return 1;
}

// Inline: take_text makes a step for every few bytes of a page.
[[gnu::always_inline]] inline std::size_t ScanEngine::text_step(char* p, const char* end, TagExit& exit) {
  const auto c = static_cast<unsigned char>(*p);
  if (c >= 0xa0) {  // rule 69
    latin1_entity(*p);
    return 1;
  }
  if (c >= 0x7f) {  // rules 63 to 68
    windows1252_character(*p);
    return 1;
  }
  switch (c) {
    case ' ':
    case '\t':
    case '\n': {
      // Rule 71 where the blanks end before a byte but a line end, rule 70
      // where they reach one; either waits for the byte after its last.
      const char* q = p;
      while (q != end && is_blank(*q)) ++q;
      if (q == end) return 0;
      if (*q != '\n') {
        blanks(p, static_cast<int>(q - p));
        return static_cast<std::size_t>(q - p);
      }
      while (q != end && *q == '\n') ++q;
      while (q != end && is_blank(*q)) ++q;
      if (q == end) return 0;
      line_break(p, static_cast<int>(q - p));
      return static_cast<std::size_t>(q - p);
    }
    case '_':  // rule 23, else rule 72
      switch (stands(p, end, "_vti_bin")) {
        case 1:
          write(p, 8);
          runtime_components();
          return 8;
        case 0:
          put('_');
          return 1;
        default:
          return 0;
      }
    case '<': {
      if (end - p < 2) return 0;
      const auto second = static_cast<unsigned char>(p[1]);
      if (second == '/') return end_tag_step(p, end);
      if (second == '!') return markup_step(p, end);
      const unsigned char letter = fold_ascii(second);
      if (letter >= 'a' && letter <= 'z') return start_tag_step(p, end, exit);
      put('<');  // rule 72: no rule begins so
      return 1;
    }
    default:
      return 0;
  }
}

ScanEngine::TextTaken ScanEngine::take_text(char* p, const char* end) {
  char* const from = p;
  TagExit exit = TagExit::kInitial;
  while (p != end) {
    // A run goes on from a byte it takes; at a byte it stops at, the step
    // takes the first match.
    // (Each run is named where it is used, so that its stop bytes are
    // compared without a loop.)
    if (kTextRun.takes(*p)) {
      char* const run = keep_whitespace_ ? kKeptTextRun.extend(p + 1, end) : kTextRun.extend(p + 1, end);
      write(p, static_cast<std::size_t>(run - p));
      p = run;
      if (p == end) break;
    }
    const std::size_t taken = text_step(p, end, exit);
    if (taken == 0) break;
    p += taken;
    if (exit != TagExit::kInitial) break;
  }
  return {static_cast<std::size_t>(p - from), exit};
}

std::size_t ScanEngine::stretch_step(const char* p, const char* end) {
  const TagStep step = stretch_.step(p, end, read_total_ - static_cast<std::uint64_t>(end - p), input_ended_);
  switch (step.kind) {
    case TagStep::kUnknown:
      return 0;
    case TagStep::kCopy:
      write(p, step.length);
      break;
    case TagStep::kDrop:
      break;
    case TagStep::kAnchorEnd:
      anchor_end();
      write(p, step.length);
      break;
  }
  return step.length;
}

void ScanEngine::gap(std::string_view text) {
  // Rule 70 takes blanks, line ends and the blanks after them; rule 71 blanks alone.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    if (end == text.size()) {
      blanks(text.data() + at, static_cast<int>(end - at));
      return;
    }
    while (end < text.size() && text[end] == '\n') ++end;
    while (end < text.size() && text[end] != '\n') ++end;
    line_break(text.data() + at, static_cast<int>(end - at));
    at = end;
  }
}

void ScanEngine::tag_start(const char* text, int length) {
  begin_tag(std::string_view(text + 1, static_cast<std::size_t>(length) - 1));
  write(text, static_cast<std::size_t>(length));
}

void ScanEngine::begin_tag(std::string_view name) { begin_tag(name, link_attributes_of(name)); }

void ScanEngine::begin_tag(std::string_view name, std::span<const LinkAttribute> links) {
  if (in_tag_) finish_tag(false);
  in_tag_ = true;
  // The tag's bytes are held until its end, also for the null device: the
  // links that later attributes decide are read from them.
  discard_ = false;
  tag_at_ = offset();
  tag_links_ = links;
  attribute_count_ = 0;
  current_ = &other_;
  tag_kind_ = TagKind::kOther;
  switch (role_of(name)) {
    case TagRole::kNone:
      break;
    case TagRole::kForm:
      tag_kind_ = TagKind::kForm;
      [[fallthrough]];
    case TagRole::kFormStart:
      in_form_ = true;  // rule 21
      break;
    case TagRole::kKeepsWhitespace:
      keep_whitespace_ = true;
      break;
    case TagRole::kStyle:
      style_start();  // rule 73
      tag_kind_ = TagKind::kStyle;
      break;
    case TagRole::kScript:
      tag_kind_ = TagKind::kScript;
      break;
    case TagRole::kApplet:
      applet_start();  // rule 43
      tag_kind_ = TagKind::kApplet;
      break;
    case TagRole::kMeta:
      tag_kind_ = TagKind::kMeta;
      break;
  }
}

bool ScanEngine::attribute(const char* text, int length) {
  const std::string_view lexeme(text, static_cast<std::size_t>(length));
  std::size_t name_end = 0;
  while (name_end < lexeme.size() && lexeme[name_end] != '\t' && lexeme[name_end] != '\n' && lexeme[name_end] != ' ' &&
         lexeme[name_end] != '=') {
    ++name_end;
  }
  const bool raw = begin_attribute(lexeme.substr(0, name_end), offset());
  write(lexeme.substr(0, name_end));
  const std::size_t equals = lexeme.find('=', name_end);
  gap(lexeme.substr(name_end, equals - name_end));
  put('=');
  gap(lexeme.substr(equals + 1));
  current_->value_at = current_->value_end = offset();
  return raw;
}

void ScanEngine::bare_attribute(const char* text, int length) {
  begin_attribute(std::string_view(text, static_cast<std::size_t>(length)), offset());
  write(text, static_cast<std::size_t>(length));
  current_->value_at = current_->value_end = offset();
}

bool ScanEngine::begin_attribute(std::string_view name, std::size_t at) {
  const LinkAttribute* link = tag_links_.empty() ? nullptr : find_link_attribute(tag_links_, name);
  return begin_attribute(name, at, link, link != nullptr || tells_of_links(name));
}

bool ScanEngine::begin_attribute(std::string_view name, std::size_t at, const LinkAttribute* link, bool told) {
  if (!told) {
    current_ = &other_;
  } else {
    if (attribute_count_ == attributes_.size()) attributes_.emplace_back();
    current_ = &attributes_[attribute_count_++];
  }
  Attribute& a = *current_;
  a.name_at = at;
  a.name_size = name.size();
  a.link = link;
  a.closed = true;
  return a.link != nullptr && copied_as_written(a.link->how);
}

void ScanEngine::raw_value(const char* text, int length) {
  const std::size_t at = offset();
  write(text, static_cast<std::size_t>(length));
  value_read(std::string_view(text, static_cast<std::size_t>(length)), at);
}

void ScanEngine::value_read(std::string_view value, std::size_t at) {
  Attribute& a = *current_;
  const char quote = value.empty() ? '\0' : value.front();
  if (quote == '"' || quote == '\'') {
    value.remove_prefix(1);
    ++at;
    a.closed = !value.empty() && value.back() == quote;
    if (a.closed) value.remove_suffix(1);
  }
  a.value_at = at;
  a.value_end = at + value.size();
  if (a.link == nullptr) {
    // A value read as text: rule 23 on its way.
    if (value.find('_') != std::string_view::npos && contains_folded(value, "_vti_bin")) runtime_components();
    return;
  }
  if (a.link->how == LinkHow::kLink) return link_value(value, at, a.closed);
  // Read as plain text before, such a value set the flag as rule 23 does.
  if (contains_folded(value, "_vti_bin")) runtime_components();
}

ScanEngine::TagExit ScanEngine::tag_end() { return finish_tag(true); }

namespace {

// The bytes that end a tag's or an attribute's name.
constexpr std::array<bool, 256> kNameEnds = [] {
  std::array<bool, 256> ends{};
  for (const char c : std::string_view("\t\n >\"'=/<")) ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();

// The first letters and sizes of the attributes that tells_of_links names,
// as kLinkAttributeLengths holds those of the link table: "on" and any size
// from 3 up for the event attributes.
constexpr std::array<std::uint32_t, 26> kTellingLengths = [] {
  std::array<std::uint32_t, 26> lengths{};
  for (const std::string_view name : {"src", "rel", "name", "style", "fptype", "valuetype", "http-equiv", "webbot-action"}) {
    lengths[static_cast<std::size_t>(name[0] - 'a')] |= name_size_bit(name.size());
  }
  lengths['o' - 'a'] |= ~0u << 3;
  return lengths;
}();

}  // namespace

namespace {

// The classes of bytes that the reading of a plain tag stops at, one table
// lookup a byte: bit 0 ends a tag's name (not a letter or digit), bit 1 an
// attribute's name (kNameEnds, or from 0x7f up), bit 2 a quoted value
// (either quote, whitespace, '_', from 0x7f up), bit 3 an unquoted one
// (whitespace, '>', either quote, '_', from 0x7f up).
constexpr unsigned char kEndsTagName = 1;
constexpr unsigned char kEndsAttributeName = 2;
constexpr unsigned char kStopsQuoted = 4;
constexpr unsigned char kStopsUnquoted = 8;
constexpr std::array<unsigned char, 256> kPlainStops = [] {
  std::array<unsigned char, 256> stops{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) stops[c] |= kEndsTagName;
    if (c >= 0x7f || kNameEnds[c]) stops[c] |= kEndsAttributeName;
    if (c >= 0x7f || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '_') stops[c] |= kStopsQuoted;
    if (c >= 0x7f || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '>' || c == '_') {
      stops[c] |= kStopsUnquoted;
    }
  }
  return stops;
}();

// The first byte from i on (of n bytes read) whose class in kPlainStops has
// the bit kind, n where none is: sixteen bytes at a time where the processor
// allows, each judged by a few ranges (candidates, a mask of the sixteen) that
// hold every such byte, and a byte that only the ranges hold judged again by
// its class.
template <unsigned char kind, typename Candidates>
[[gnu::always_inline]] inline std::size_t class_stop(const char* p, std::size_t i, std::size_t n,
                                                     [[maybe_unused]] Candidates candidates) {
  const auto stops = [p](std::size_t k) { return (kPlainStops[static_cast<unsigned char>(p[k])] & kind) != 0; };
#if defined(__SSE2__)
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(candidates(v))); bits != 0; bits &= bits - 1) {
      const std::size_t k = i + static_cast<std::size_t>(std::countr_zero(bits));
      if (stops(k)) return k;
    }
    i += 16;
  }
#endif
  while (i < n && !stops(i)) ++i;
  return i;
}

#if defined(__SSE2__)
// The bytes up to the quote and those from 0x7f up, which every stop of a plain tag's reading holds.
[[gnu::always_inline]] inline __m128i low_or_high(__m128i v) {
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8('\'')), v);
  const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x7f)), v);
  return _mm_or_si128(low, high);
}
#endif

// Where a quoted value's reading stops: the ranges are the bytes up to the
// quote, '_' and those from 0x7f up.
[[gnu::always_inline]] inline std::size_t quoted_stop(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  return class_stop<kStopsQuoted>(p, i, n, [](__m128i v) {
    return _mm_or_si128(low_or_high(v), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  });
#else
  return class_stop<kStopsQuoted>(p, i, n, 0);
#endif
}

// The same for an attribute's name: the ranges hold the bytes up to the
// quote, '/', '<' to '>' and those from 0x7f up.
[[gnu::always_inline]] inline std::size_t name_stop(const char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  return class_stop<kEndsAttributeName>(p, i, n, [](__m128i v) {
    const __m128i from_lt = _mm_sub_epi8(v, _mm_set1_epi8('<'));
    const __m128i angle = _mm_cmpeq_epi8(_mm_min_epu8(from_lt, _mm_set1_epi8(2)), from_lt);
    const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    return _mm_or_si128(low_or_high(v), _mm_or_si128(angle, slash));
  });
#else
  return class_stop<kEndsAttributeName>(p, i, n, 0);
#endif
}

}  // namespace

std::size_t ScanEngine::plain_tag_length(const char* p, const char* end) {
  const auto n = static_cast<std::size_t>(end - p);
  const auto stops = [&](std::size_t i, unsigned char kind) {
    return (kPlainStops[static_cast<unsigned char>(p[i])] & kind) != 0;
  };
  std::size_t i = 1;
  while (i < n && !stops(i, kEndsTagName)) ++i;
  return plain_tag_length(p, end, i);
}

std::size_t ScanEngine::plain_tag_length(const char* p, const char* end, std::size_t i) {
  // One pass: the tag is checked and, on the way, its attributes that the
  // tag's steps read are noted for plain_tag.
  const auto n = static_cast<std::size_t>(end - p);
  const auto stops = [&](std::size_t k, unsigned char kind) {
    return (kPlainStops[static_cast<unsigned char>(p[k])] & kind) != 0;
  };
  plain_spans_.clear();
  plain_conversions_.clear();
  plain_name_end_ = i;
  // The name's rows are looked up for the first attribute that may have one.
  plain_links_ = {};
  bool rows_found = false;
  for (;;) {
    if (i >= n) return 0;
    if (p[i] == '>') return i + 1;
    if (p[i] != ' ' && p[i] != '\n') return 0;
    if (++i >= n) return 0;
    if (p[i] == '>') return i + 1;
    const std::size_t name = i;
    i = name_stop(p, i, n);
    if (i == name || i >= n) return 0;
    const std::size_t name_end = i;
    const std::string_view attribute(p + name, i - name);
    // What begin_attribute keeps: a row of the tag's, or an attribute that
    // tells of links; most attributes are neither by their first letter and size.
    const LinkAttribute* link = nullptr;
    bool told = false;
    const unsigned letter = (static_cast<unsigned char>(p[name]) | 0x20u) - 'a';
    if (letter < 26 && ((kLinkAttributeLengths[letter] | kTellingLengths[letter]) & name_size_bit(attribute.size())) != 0) {
      if (may_be_link_attribute(attribute)) {
        if (!rows_found) {
          plain_links_ = link_attributes_of(std::string_view(p + 1, plain_name_end_ - 1));
          rows_found = true;
        }
        link = plain_links_.empty() ? nullptr : find_link_attribute(plain_links_, attribute);
      }
      told = link != nullptr || tells_of_links(attribute);
    }
    if (p[i] != '=') {
      if (told) {
        plain_spans_.push_back({name, name_end, i, i, link, true});
      } else if (p[name] == '_' && is_name(attribute, "_vti_bin")) {
        // Rule 23 takes a name without a value that is "_vti_bin" and no
        // longer: noted as a value, where plain_tag looks for it.
        plain_spans_.push_back({name, name_end, name, name_end, nullptr, false});
      }
      continue;
    }
    if (++i >= n) return 0;
    const std::size_t value = i;
    bool underscore = false;
    const char quote = p[i];
    if (quote == '"' || quote == '\'') {
      // Single blanks only, each before a byte of the value.
      for (++i;; ++i) {
        i = quoted_stop(p, i, n);
        if (i >= n) return 0;
        const char c = p[i];
        if (c == quote) break;
        if (c == '_') {
          underscore = true;
        } else if (c == ' ') {
          if (i + 1 >= n || p[i + 1] == ' ' || p[i + 1] == quote) return 0;
        } else if (static_cast<unsigned char>(c) >= 0x7f) {
          // A byte of the character rules in a value that is only text: its
          // reference is written for it (none in a page declared UTF-8). A
          // byte that has none (#12) and a value that is read are left to
          // the rules.
          if (told) return 0;
          if (!utf8_page_) {
            if (reference_of(static_cast<unsigned char>(c)).empty()) return 0;
            plain_conversions_.push_back(i);
          }
        } else if (c != '"' && c != '\'') {
          return 0;
        }
      }
      ++i;
    } else {
      for (;; ++i) {
        while (i < n && !stops(i, kStopsUnquoted)) ++i;
        if (i >= n || p[i] != '_') break;
        underscore = true;
      }
      if (i == value) return 0;
      if (i < n && p[i] != ' ' && p[i] != '\n' && p[i] != '>') return 0;
    }
    if (told || underscore) plain_spans_.push_back({name, name_end, value, i, link, told});
  }
}

void ScanEngine::write_converted(std::string_view tag) {
  std::size_t at = 0;
  for (const std::size_t k : plain_conversions_) {
    write(tag.data() + at, k - at);
    write(reference_of(static_cast<unsigned char>(tag[k])));
    at = k + 1;
  }
  write(tag.data() + at, tag.size() - at);
}

std::size_t ScanEngine::written_offset(std::string_view tag, std::size_t at) const {
  std::size_t offset = at;
  for (const std::size_t k : plain_conversions_) {
    if (k >= at) break;
    offset += reference_of(static_cast<unsigned char>(tag[k])).size() - 1;
  }
  return offset;
}

ScanEngine::TagExit ScanEngine::plain_tag(const char* text, int length) {
  // Every rule of TAG would write these bytes as they are: written at once,
  // the tag's steps are taken on them in place, for the attributes that
  // plain_tag_length noted.
  const std::string_view tag(text, static_cast<std::size_t>(length));
  const std::string_view name = tag.substr(1, plain_name_end_ - 1);
  if (only_copied(name)) {
    write_plain(tag);
    return TagExit::kInitial;
  }
  begin_tag(name, plain_links_);
  // Its attributes are read and respelt where the tag stands in the buffer, so
  // the tag goes in whole: after what the buffer holds has gone out, into a
  // buffer as large as the tag.
  const std::size_t size = written_offset(tag, tag.size());
  if (size > static_cast<std::size_t>(limit_ - at_)) {
    flush();
    tag_at_ = 0;
    if (size > buffer_.size()) {
      buffer_.resize(size);
      at_ = buffer_.data();
      limit_ = buffer_.data() + buffer_.size();
    }
  }
  const std::size_t base = offset();
  write_plain(tag);
  for (const PlainSpan& span : plain_spans_) {
    if (!span.told) {
      // An attribute that can name no file nor tell of one is only copied:
      // rule 23 on its way.
      if (contains_folded(tag.substr(span.value_at, span.value_end - span.value_at), "_vti_bin")) {
        runtime_components();
      }
      continue;
    }
    // (Its bytes were written as they are, after any references before them.)
    const std::size_t shift = written_offset(tag, span.name_at) - span.name_at;
    begin_attribute(tag.substr(span.name_at, span.name_end - span.name_at), base + shift + span.name_at, span.link, true);
    if (span.value_at == span.value_end) {
      current_->value_at = current_->value_end = base + shift + span.name_end;
    } else {
      value_read(tag.substr(span.value_at, span.value_end - span.value_at), base + shift + span.value_at);
    }
  }
  return tag_end();
}

const ScanEngine::Attribute* ScanEngine::find_attribute(std::string_view name) const {
  for (std::size_t i = 0; i < attribute_count_; ++i) {
    if (is_name(name_of(attributes_[i]), name)) return &attributes_[i];
  }
  return nullptr;
}

void ScanEngine::link_value(std::string_view value, std::size_t at, bool closed) {
  pending_icon_.clear();
  if (value.empty()) return;
  // A single '/', at the end: a folder (wins over every class below).
  if (closed && value.find('/') == value.size() - 1) {
    events_->message(2, {c_text(value)});
    return;
  }
  if (begins_with_name(value, "mailto:")) return mail_link();
  if (begins_with_name(value, "http://")) return off_site_link();
  if (begins_with_scheme(value) || value.front() == '#') return;
  if (contains_folded(value, "_vti_bin")) return runtime_components();
  if (value.front() == '/') return root_link(c_text(value));
  // The name ends at a fragment; a '#' right after '&' begins a numeric reference.
  std::size_t end = value.find('#');
  while (end != std::string_view::npos && end != 0 && value[end - 1] == '&') end = value.find('#', end + 1);
  if (end == std::string_view::npos) end = value.size();
  std::string fixed;
  events_->link(value.substr(0, end), LinkUse::kAttribute, &fixed);
  if (!fixed.empty()) patch(at, fixed);
}

void ScanEngine::plain_link(std::string_view url, std::size_t at) {
  std::string fixed;
  events_->link(url, LinkUse::kValue, at == kNoPatch ? nullptr : &fixed);
  if (!fixed.empty()) patch(at, fixed);
}

void ScanEngine::finish_attribute(const Attribute& a) {
  const std::string_view value = value_of(a);
  if (a.link != nullptr) {
    switch (a.link->how) {
      case LinkHow::kLink:
      case LinkHow::kAppletArchive:
        break;  // at the value; after the codebase
      case LinkHow::kAppletCode:
        applet_code_.assign(c_text(value));
        break;
      case LinkHow::kAppletCodebase:
        applet_codebase_.assign(c_text(value));
        break;
      case LinkHow::kParamValue: {
        const Attribute* type = find_attribute("valuetype");
        const Attribute* name = find_attribute("name");
        if ((type != nullptr && names_equal(trimmed(value_of(*type)), "ref")) ||
            (name != nullptr && is_one_of(trimmed(value_of(*name)), {"movie", "src", "url", "filename"}))) {
          plain_link(value, a.value_at);
        }
        break;
      }
      case LinkHow::kLinkedHref: {
        const Attribute* rel = find_attribute("rel");
        if (rel != nullptr &&
            is_one_of(trimmed(value_of(*rel)), {"stylesheet", "alternate stylesheet", "icon", "shortcut icon"})) {
          link_value(value, a.value_at, a.closed);
        }
        break;
      }
      case LinkHow::kRefreshContent: {
        const Attribute* equiv = find_attribute("http-equiv");
        if (equiv == nullptr || !names_equal(trimmed(value_of(*equiv)), "refresh")) break;
        const auto [from, to] = refresh_url(value);
        if (to > from) link_value(value.substr(from, to - from), a.value_at + from, true);
        break;
      }
      case LinkHow::kFormAction:
        // A browser takes the first action; one that names no file of the
        // web (a script, --WEBBOT-SELF--) is no link and no fault.
        if (&a != find_attribute("action") || value.empty() || value.front() == '/' || value.front() == '#') break;
        {
          std::string fixed;
          events_->link(value, LinkUse::kFormAction, &fixed);
          if (!fixed.empty()) patch(a.value_at, fixed);
        }
        break;
    }
  }
  const std::string_view name = name_of(a);
  const bool style = name.size() == 5 && is_name(name, "style");
  const bool event = !style && name.size() > 2 && begins_with_name(name, "on");
  if (!style && !event) return;
  // A browser reads the value's references first ('url(&#039;a.gif&#039;)');
  // a name found only so is not respelt, as its bytes are not the page's.
  std::string decoded;
  std::size_t base = a.value_at;
  std::string_view text = value;
  if (value.find('&') != std::string_view::npos) {
    decoded = decode_character_references(value);
    if (decoded != value) {
      text = decoded;
      base = kNoPatch;
    }
  }
  const auto at = [&](std::size_t offset) { return base == kNoPatch ? kNoPatch : base + offset; };
  if (style) {
    for_each_style_link(text, [&](std::string_view url, std::size_t offset) { plain_link(url, at(offset)); });
  } else {
    for_each_script_string(text, [&](std::string_view string, std::size_t offset, bool marked) {
      if (marked) return plain_link(string, at(offset));
      events_->link(string, LinkUse::kIfWebFile);
    });
  }
}

ScanEngine::TagExit ScanEngine::finish_tag(bool closed) {
  for (std::size_t i = 0; i < attribute_count_; ++i) finish_attribute(attributes_[i]);
  TagExit exit = in_applet_ ? TagExit::kApplet : TagExit::kInitial;
  bool drop = false;
  if (tag_kind_ == TagKind::kForm) {
    // A form that only the server extensions run: a webbot-action, or the
    // action --WEBBOT-SELF-- (a browser takes the first action).
    const Attribute* action = find_attribute("action");
    if (find_attribute("webbot-action") != nullptr ||
        (action != nullptr && is_name(value_of(*action), "--webbot-self--"))) {
      server_form();
    }
  } else if (tag_kind_ == TagKind::kMeta) {
    // FrontPage's own meta tags (Theme, Border) go whole.
    const Attribute* meta_name = find_attribute("name");
    drop = closed && meta_name != nullptr && starts_with_folded(trimmed(value_of(*meta_name)), "microsoft");
  } else if (tag_kind_ == TagKind::kApplet) {
    for (std::size_t i = 0; i < attribute_count_; ++i) {
      const Attribute& a = attributes_[i];
      if (a.link == nullptr || a.link->how != LinkHow::kAppletArchive) continue;
      // Each archive of the list lies in the codebase, as the code does.
      const std::string_view list = c_text(value_of(a));
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view archive = trimmed(list.substr(start, comma - start));
        if (!archive.empty()) events_->link(applet_codebase_ + std::string(archive), LinkUse::kValue);
        start = comma + 1;
      }
    }
    in_applet_ = true;
    exit = TagExit::kApplet;
  } else if (tag_kind_ == TagKind::kScript) {
    if (find_attribute("src") == nullptr) {
      script_start();
      const Attribute* type = find_attribute("fptype");
      if (type != nullptr && is_name(value_of(*type), "dynamicoutline")) known_script();  // rule 61
      exit = TagExit::kScript;
    }
  } else if (tag_kind_ == TagKind::kStyle) {
    exit = TagExit::kStyle;
  }
  in_tag_ = false;
  if (drop) at_ = buffer_.data() + tag_at_;
  if (discarding_) {
    at_ = buffer_.data() + tag_at_;
    discard_ = true;
  }
  return exit;
}

void ScanEngine::html_tag() {
  // Tests the flag without setting it, so a second html tag without a DOCTYPE gets a line too.
  if (!doctype_seen_) write(kDoctypeLine);
}

void ScanEngine::already_processed() { events_->message(17, {page_->name}); }

void ScanEngine::continue_generator() {
  write("; ");
  write(kMessageCatalogue[0]);
  write("\"");
  // Keeps head_end from inserting a second signature.
  generator_done_ = true;
}

void ScanEngine::head_end() {
  if (generator_done_) return;
  write(kGeneratorOpen);
  write(kMessageCatalogue[0]);
  write(kGeneratorClose);
  generator_done_ = true;
}

void ScanEngine::mail_link() { events_->icon(LinkIcon::kMail, pending_icon_); }

void ScanEngine::off_site_link() { events_->icon(LinkIcon::kLeaveSite, pending_icon_); }

void ScanEngine::root_link(std::string_view url) { events_->message(1, {url}); }

void ScanEngine::directory_link(const char* text, int length) {
  // The value without its closing quote, read as a C text: up to a NUL byte.
  std::string_view url(text, static_cast<std::size_t>(length) - 1);
  events_->message(2, {url.substr(0, url.find('\0'))});
}

void ScanEngine::local_link(const char* text, int length) {
  const std::string_view lexeme(text, static_cast<std::size_t>(length));
  // The link's name ends at the lexeme's first NUL; -fixcase may respell it.
  std::string fixed;
  events_->link(lexeme, LinkUse::kAttribute, &fixed);
  if (fixed.empty()) return write(lexeme);
  write(fixed);
  write(lexeme.substr(fixed.size()));
}

void ScanEngine::anchor_end() {
  if (pending_icon_.empty()) return;
  write(pending_icon_);
  // A second closing tag must not write the icon again.
  pending_icon_.clear();
}

void ScanEngine::applet_start() {
  applet_code_.clear();
  applet_codebase_.clear();
}

void ScanEngine::applet_code(std::string_view text) { extract_quoted(applet_code_, text); }

void ScanEngine::applet_codebase(std::string_view text) { extract_quoted(applet_codebase_, text); }

void ScanEngine::applet_end() {
  in_applet_ = false;
  // The codebase is a plain prefix: no separator is put between the two.
  applet_class_path_ = applet_codebase_;
  applet_class_path_ += applet_code_;
  events_->link(applet_class_path_, LinkUse::kValue);
  events_->applet_class(applet_code_, applet_codebase_);
}

void ScanEngine::param_value(std::string_view text) { extract_quoted(param_value_, text); }

void ScanEngine::param_ref() { events_->link(param_value_, LinkUse::kValue); }

void ScanEngine::script_start() {
  unknown_script_ = true;
  keep_whitespace_ = true;
}

void ScanEngine::preload(const char* text, int length) {
  const std::string_view lexeme(text, static_cast<std::size_t>(length));
  // The argument is read up to the lexeme's first NUL; -fixcase may respell it.
  const std::size_t at = extract_quoted(param_value_, std::string_view(text));
  std::string fixed;
  events_->link(param_value_, LinkUse::kValue, &fixed);
  unknown_script_ = false;
  if (fixed.empty()) return write(lexeme);
  write(lexeme.substr(0, at));
  write(fixed);
  write(lexeme.substr(at + fixed.size()));
}

void ScanEngine::script_link(const char* text, int length) {
  const std::string_view lexeme(text, static_cast<std::size_t>(length));
  std::string fixed;
  std::size_t at = 0;
  for_each_script_string(lexeme, [&](std::string_view url, std::size_t offset, bool) {
    at = offset;
    events_->link(url, LinkUse::kValue, &fixed);
  });
  unknown_script_ = false;  // FrontPage's own script, as a preload call tells
  if (fixed.empty()) return write(lexeme);
  write(lexeme.substr(0, at));
  write(fixed);
  write(lexeme.substr(at + fixed.size()));
}

void ScanEngine::script_string(const char* text, int length) {
  const std::string_view lexeme(text, static_cast<std::size_t>(length));
  write(lexeme);
  // Without the quotes: a path, or any other text, which stays unlisted.
  if (lexeme.size() > 2) events_->link(lexeme.substr(1, lexeme.size() - 2), LinkUse::kIfWebFile);
}

void ScanEngine::style_link(const char* text, int length) {
  const std::string_view lexeme(text, static_cast<std::size_t>(length));
  std::string fixed;
  std::size_t at = 0;
  for_each_style_link(lexeme, [&](std::string_view url, std::size_t offset) {
    at = offset;
    events_->link(url, LinkUse::kValue, &fixed);
  });
  if (fixed.empty()) return write(lexeme);
  write(lexeme.substr(0, at));
  write(fixed);
  write(lexeme.substr(at + fixed.size()));
}

void ScanEngine::windows1252_character(char c) {
  if (utf8_page_) return put(c);
  const auto byte = static_cast<unsigned char>(c);
  const std::string_view reference = byte >= 0x80 ? windows1252_references[byte - 0x80] : std::string_view();
  if (!reference.empty()) return write(reference);
  put(c);
  events_->message(12, {page_->name, MessageArg::byte(byte), MessageArg::unsigned_number(byte)});
}

void ScanEngine::webbot_start(const char* text, int length) {
  if (!in_form_) {
    removing_ = true;
    return;
  }
  write(text, static_cast<std::size_t>(length));
  server_form();
}

void ScanEngine::form_tag(std::string_view tag) {
  if (form_runs_on_server(tag)) server_form();
}

void ScanEngine::server_form() {
  events_->runtime_components();
  if (server_form_seen_) return;
  server_form_seen_ = true;
  events_->message(24, {page_->name});
}

void ScanEngine::end_of_input() {
  if (in_tag_) finish_tag(false);
  if (unknown_script_) events_->message(10, {page_->name});
}

}  // namespace pelmo
