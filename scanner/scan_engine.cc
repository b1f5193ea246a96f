#include "scanner/scan_engine.h"

#include "common/names.h"
#include "links/icons.h"
#include "scanner/page_charset.h"
#include "links/links.h"
#include "platform/text_stream.h"
#include "report/catalogue.h"

namespace pelmo {

namespace {

// Output leaves in blocks of this size; the rules write a few bytes at a time.
constexpr std::size_t kOutputBufferSize = 65536;

constexpr std::string_view kDoctypeLine = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n";
constexpr std::string_view kGeneratorOpen = "<meta name=\"GENERATOR\" content=\"";
constexpr std::string_view kGeneratorClose = "\">\n";

}  // namespace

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
    if (names_equal(name, "webbot-action")) return true;
    if (names_equal(name, "action") && !action_seen) {
      if (names_equal(value, "--webbot-self--")) return true;
      action_seen = true;
    }
  }
  return false;
}

ScanEngine::ScanEngine(RunState& state, const RuleTable& rules)
    : state_(state), rules_(rules), buffer_(kOutputBufferSize),
      at_(buffer_.data()), limit_(buffer_.data() + buffer_.size()) {
  scanner_ = rules_.create(this);
}

ScanEngine::~ScanEngine() { rules_.destroy(scanner_); }

int ScanEngine::rewrite_html(File& in, File& out) {
  in_ = &in;
  out_ = &out;
  discard_ = keeps_nothing(out);
  at_ = buffer_.data();
  read_total_ = 0;
  input_ended_ = false;
  stretch_.reset();
  reset_file_state();
  read_head();
  const int result = rules_.scan(scanner_);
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

std::size_t ScanEngine::take_tags(const char* p, const char* end, TagExit& exit) {
  exit = TagExit::kInitial;
  const char* at = p;
  while (at != end && *at == '<') {
    const TagStep step = stretch_.step(at, end, read_total_ - static_cast<std::uint64_t>(end - at), input_ended_);
    switch (step.kind) {
      case TagStep::kUnknown:
        return static_cast<std::size_t>(at - p);
      case TagStep::kCopy:
        write(at, step.length);
        break;
      case TagStep::kDrop:
        break;
      case TagStep::kAttribute:
        write(at, step.length);
        link_opener();
        exit = TagExit::kUrlValue;
        return static_cast<std::size_t>(at - p) + step.length;
      case TagStep::kAnchorEnd:
        anchor_end();
        write(at, step.length);
        break;
      case TagStep::kApplet:
        write(at, step.length);
        applet_start();
        exit = TagExit::kApplet;
        return static_cast<std::size_t>(at - p) + step.length;
    }
    at += step.length;
  }
  return static_cast<std::size_t>(at - p);
}

void ScanEngine::html_tag() {
  if (!doctype_seen_) write(kDoctypeLine);
}

void ScanEngine::already_processed() { state_.log.message(17, {state_.current_file}); }

void ScanEngine::continue_generator() {
  write("; ");
  write(kMessageCatalogue[0]);
  write("\"");
  generator_done_ = true;
}

void ScanEngine::head_end() {
  if (generator_done_) return;
  write(kGeneratorOpen);
  write(kMessageCatalogue[0]);
  write(kGeneratorClose);
  generator_done_ = true;
}

void ScanEngine::mail_link() { make_link_icon(state_, pending_icon_, kMailIcon); }

void ScanEngine::off_site_link() { make_link_icon(state_, pending_icon_, kLeaveSiteIcon); }

void ScanEngine::root_link(std::string_view url) { state_.log.message(1, {url}); }

void ScanEngine::directory_link(const char* text, int length) {
  // The value without its closing quote, read as a C text: up to a NUL byte.
  std::string_view url(text, static_cast<std::size_t>(length) - 1);
  state_.log.message(2, {url.substr(0, url.find('\0'))});
}

void ScanEngine::local_link(const char* text, int length) {
  const std::string_view lexeme(text, static_cast<std::size_t>(length));
  // The link's name ends at the lexeme's first NUL; -fixcase may respell it.
  std::string fixed;
  register_link(state_, lexeme, LinkSource::kAttribute, &fixed);
  if (fixed.empty()) return write(lexeme);
  write(fixed);
  write(lexeme.substr(fixed.size()));
}

void ScanEngine::anchor_end() {
  if (pending_icon_.empty()) return;
  write(pending_icon_);
  pending_icon_.clear();
}

void ScanEngine::applet_start() {
  applet_code_.clear();
  applet_codebase_.clear();
}

void ScanEngine::applet_code(std::string_view text) { extract_quoted(applet_code_, text); }

void ScanEngine::applet_codebase(std::string_view text) { extract_quoted(applet_codebase_, text); }

void ScanEngine::applet_end() {
  // The codebase is a plain prefix: no separator is put between the two.
  applet_class_path_ = applet_codebase_;
  applet_class_path_ += applet_code_;
  register_link(state_, applet_class_path_, LinkSource::kApplet);
  add_applet_helper(state_, applet_code_, applet_codebase_);
}

void ScanEngine::param_value(std::string_view text) { extract_quoted(param_value_, text); }

void ScanEngine::param_ref() { register_link(state_, param_value_, LinkSource::kApplet); }

void ScanEngine::script_start() {
  unknown_script_ = true;
  keep_whitespace_ = true;
}

void ScanEngine::preload(const char* text, int length) {
  const std::string_view lexeme(text, static_cast<std::size_t>(length));
  // The argument is read up to the lexeme's first NUL; -fixcase may respell it.
  const std::size_t at = extract_quoted(param_value_, std::string_view(text));
  std::string fixed;
  register_link(state_, param_value_, LinkSource::kApplet, &fixed);
  unknown_script_ = false;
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
  state_.log.message(12, {state_.current_file, MessageArg::byte(byte), MessageArg::unsigned_number(byte)});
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
  state_.uses_runtime_components = true;
  if (server_form_seen_) return;
  server_form_seen_ = true;
  state_.log.message(24, {state_.current_file});
}

void ScanEngine::end_of_input() {
  if (unknown_script_) state_.log.message(10, {state_.current_file});
}

}  // namespace pelmo
