#include "scanner/page_charset.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelmo {

namespace {

// The labels of the character sets a browser knows, by what they mean here.
constexpr std::string_view kUtf8Labels[] = {
    "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8",
};
// A page of bytes that names UTF-16 is read as UTF-8.
constexpr std::string_view kUtf16Labels[] = {
    "unicodefffe", "utf-16be", "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
    "utf-16", "utf-16le",
};
// Every other known label: a tag naming one of them ends the search.
constexpr std::string_view kOtherLabels[] = {
    "866", "cp866", "csibm866", "ibm866", "csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2",
    "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2", "csisolatin3", "iso-8859-3",
    "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3",
    "csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
    "iso_8859-4:1988", "l4", "latin4", "csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144",
    "iso8859-5", "iso88595", "iso_8859-5", "iso_8859-5:1988", "arabic", "asmo-708", "csiso88596e",
    "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i",
    "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987", "csisolatingreek",
    "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597",
    "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek", "csiso88598e", "csisolatinhebrew", "hebrew",
    "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8",
    "iso_8859-8:1988", "visual", "csiso88598i", "iso-8859-8-i", "logical", "csisolatin6",
    "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6", "iso-8859-13",
    "iso8859-13", "iso885913", "iso-8859-14", "iso8859-14", "iso885914", "csisolatin9",
    "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9", "iso-8859-16", "cskoi8r", "koi",
    "koi8", "koi8-r", "koi8_r", "koi8-ru", "koi8-u", "csmacintosh", "mac", "macintosh",
    "x-mac-roman", "dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874",
    "cp1250", "windows-1250", "x-cp1250", "cp1251", "windows-1251", "x-cp1251", "ansi_x3.4-1968",
    "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
    "x-cp1252", "cp1253", "windows-1253", "x-cp1253", "cp1254", "csisolatin5", "iso-8859-9",
    "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5", "latin5",
    "windows-1254", "x-cp1254", "cp1255", "windows-1255", "x-cp1255", "cp1256", "windows-1256",
    "x-cp1256", "cp1257", "windows-1257", "x-cp1257", "cp1258", "windows-1258", "x-cp1258",
    "x-mac-cyrillic", "x-mac-ukrainian", "chinese", "csgb2312", "csiso58gb231280", "gb2312",
    "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk", "gb18030", "big5", "big5-hkscs",
    "cn-big5", "csbig5", "x-x-big5", "cseucpkdfmtjapanese", "euc-jp", "x-euc-jp", "csiso2022jp",
    "iso-2022-jp", "csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis",
    "windows-31j", "x-sjis", "cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean",
    "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949", "csiso2022kr",
    "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement", "x-user-defined",
};

enum class Label { kUnknown, kUtf8, kOther };

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Label label_of(std::string_view text) {
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string label(text);
  std::transform(label.begin(), label.end(), label.begin(), lower);
  // Every page of a web names its set, mostly one near the end of the lists:
  // each label is found by its hash, not by a walk through the lists.
  static const std::unordered_map<std::string_view, Label> kLabels = [] {
    std::unordered_map<std::string_view, Label> labels;
    for (const std::string_view name : kOtherLabels) labels.emplace(name, Label::kOther);
    for (const std::string_view name : kUtf16Labels) labels.insert_or_assign(name, Label::kUtf8);
    for (const std::string_view name : kUtf8Labels) labels.insert_or_assign(name, Label::kUtf8);
    return labels;
  }();
  const auto found = kLabels.find(label);
  return found == kLabels.end() ? Label::kUnknown : found->second;
}

// The pre-scan over the bytes of the head, one position at a time.
class PreScan {
 public:
  explicit PreScan(std::string_view head) : head_(head) {}

  Label run() {
    while (at_ < head_.size()) {
      // Every construct the pre-scan tells apart begins with '<'.
      if (head_[at_] != '<') {
        at_ = std::min(head_.find('<', at_), head_.size());
        continue;
      }
      if (starts("<!--")) {
        // To the first '>' with two '-' before it, those of "<!--" counting.
        const std::size_t end = head_.find("-->", at_ + 2);
        if (end == std::string_view::npos) return Label::kUnknown;
        at_ = end + 3;
      } else if (starts_folded("<meta") && at_ + 5 < head_.size() &&
                 (space(head_[at_ + 5]) || head_[at_ + 5] == '/')) {
        at_ += 6;
        const Label found = meta();
        if (found != Label::kUnknown) return found;
      } else if (head_[at_] == '<' && at_ + 1 < head_.size() &&
                 (letter(head_[at_ + 1]) ||
                  (head_[at_ + 1] == '/' && at_ + 2 < head_.size() && letter(head_[at_ + 2])))) {
        // Another tag: its name, then its attributes, which may hold no tag.
        while (at_ < head_.size() && !space(head_[at_]) && head_[at_] != '>') ++at_;
        while (attribute(nullptr, nullptr)) {
        }
      } else if (starts("<!") || starts("</") || starts("<?")) {
        const std::size_t end = head_.find('>', at_ + 2);
        if (end == std::string_view::npos) return Label::kUnknown;
        at_ = end + 1;
      } else {
        ++at_;
      }
    }
    return Label::kUnknown;
  }

 private:
  static bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  bool starts(std::string_view text) const { return head_.substr(at_).starts_with(text); }
  bool starts_folded(std::string_view text) const {
    if (head_.size() - at_ < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (lower(head_[at_ + i]) != text[i]) return false;
    }
    return true;
  }

  // The attributes of one meta tag; what it says of the character set.
  Label meta() {
    bool got_pragma = false;
    enum class Need { kNone, kPragma, kNoPragma } need = Need::kNone;
    std::optional<Label> charset;  // kUnknown: named, but no known label
    std::vector<std::string> seen;
    std::string name;
    std::string value;
    while (attribute(&name, &value)) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      if (name == "http-equiv") {
        if (value == "content-type") got_pragma = true;
      } else if (name == "content") {
        std::string_view named;
        if (!charset && charset_in_content(value, named)) {
          if (const Label label = label_of(named); label != Label::kUnknown) {
            charset = label;
            need = Need::kPragma;
          }
        }
      } else if (name == "charset") {
        charset = label_of(value);
        need = Need::kNoPragma;
      }
    }
    // A tag that the bytes cut off tells nothing.
    if (at_ >= head_.size()) return Label::kUnknown;
    if (need == Need::kNone || (need == Need::kPragma && !got_pragma)) return Label::kUnknown;
    return charset.value_or(Label::kUnknown);
  }

  // The next attribute of a tag into name and value (both in lower case;
  // passed over where they are null, as for a tag that is no meta tag);
  // false at the tag's end, or where the bytes end.
  bool attribute(std::string* name, std::string* value) {
    if (name != nullptr) name->clear();
    if (value != nullptr) value->clear();
    while (at_ < head_.size() && (space(head_[at_]) || head_[at_] == '/')) ++at_;
    if (at_ >= head_.size() || head_[at_] == '>') return false;
    // The name runs to a space, '/' or '>', or to a '=' after its first byte.
    std::size_t end = at_;
    while (end < head_.size() && !space(head_[end]) && head_[end] != '/' && head_[end] != '>' &&
           (head_[end] != '=' || end == at_)) {
      ++end;
    }
    append_lower(name, at_, end);
    at_ = end;
    if (at_ >= head_.size()) return false;
    if (head_[at_] == '=') {
      ++at_;
    } else if (space(head_[at_])) {
      while (at_ < head_.size() && space(head_[at_])) ++at_;
      if (at_ >= head_.size()) return false;
      if (head_[at_] != '=') return true;
      ++at_;
    } else {
      return true;  // '/' or '>'
    }
    while (at_ < head_.size() && space(head_[at_])) ++at_;
    if (at_ >= head_.size()) return false;
    const char c = head_[at_];
    if (c == '"' || c == '\'') {
      const std::size_t close = head_.find(c, at_ + 1);
      if (close == std::string_view::npos) {
        at_ = head_.size();
        return false;
      }
      append_lower(value, at_ + 1, close);
      at_ = close + 1;
      return true;
    }
    if (c == '>') return true;
    end = at_;
    while (end < head_.size() && !space(head_[end]) && head_[end] != '>') ++end;
    append_lower(value, at_, end);
    at_ = end;
    return at_ < head_.size();
  }

  // Appends the bytes [from, to) of the head to text in lower case, if any.
  void append_lower(std::string* text, std::size_t from, std::size_t to) const {
    if (text == nullptr) return;
    const std::size_t old_size = text->size();
    text->append(head_.substr(from, to - from));
    std::transform(text->begin() + static_cast<std::ptrdiff_t>(old_size), text->end(),
                   text->begin() + static_cast<std::ptrdiff_t>(old_size), lower);
  }

  // The charset that a content value names ("text/html; charset=utf-8").
  static bool charset_in_content(std::string_view value, std::string_view& named) {
    std::size_t at = 0;
    for (;;) {
      at = value.find("charset", at);
      if (at == std::string_view::npos) return false;
      at += 7;
      while (at < value.size() && space(value[at])) ++at;
      if (at < value.size() && value[at] == '=') break;
    }
    ++at;
    while (at < value.size() && space(value[at])) ++at;
    if (at >= value.size()) return false;
    const char c = value[at];
    if (c == '"' || c == '\'') {
      const std::size_t close = value.find(c, at + 1);
      if (close == std::string_view::npos) return false;
      named = value.substr(at + 1, close - at - 1);
      return true;
    }
    std::size_t end = at;
    while (end < value.size() && !space(value[end]) && value[end] != ';') ++end;
    named = value.substr(at, end - at);
    return true;
  }

  std::string_view head_;
  std::size_t at_ = 0;
};

}  // namespace

bool declares_utf8(std::string_view head) {
  head = head.substr(0, kCharsetScanBytes);
  if (head.starts_with("\xEF\xBB\xBF")) return true;
  // Only a meta tag's charset attribute, or "charset" in its content, names
  // the set: a head without the word in any case names none.
  bool named = false;
  for (std::size_t at = 0; at + 7 <= head.size() && !named; ++at) {
    if ((head[at] | 0x20) != 'c') continue;
    named = true;
    for (std::size_t i = 1; i < 7 && named; ++i) named = lower(head[at + i]) == "charset"[i];
  }
  if (!named) return false;
  return PreScan(head).run() == Label::kUtf8;
}

}  // namespace pelmo
