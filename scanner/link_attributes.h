// Which attribute of which tag names a file that a browser loads or follows:
// one row per {tag, attribute, how}. The tag reading of rules.l asks it for
// every attribute it reads; adding an attribute is one row here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pelmo {

// How an attribute's value names its file.
enum class LinkHow : unsigned char {
  kLink,             // the value is a link, classified as every link is
  kAppletCode,       // the applet's class: its codebase, then the value
  kAppletCodebase,   // the folder of the applet's code and archives, no link itself
  kAppletArchive,    // comma-separated archives, each after the codebase
  kParamValue,       // a link when the param is valuetype="ref" or named movie, src, url, filename
  kLinkedHref,       // a link when the rel is a style sheet or an icon
  kRefreshContent,   // the url= of a refresh; other meta contents are text
  kFormAction,       // a link when it names a file of the web
};

struct LinkAttribute {
  std::string_view tag;        // lower case
  std::string_view attribute;  // lower case
  LinkHow how;
};

// The rows of tag (in any case), empty when none of its attributes is a link.
std::span<const LinkAttribute> link_attributes_of(std::string_view tag);


// True when text equals lower (a lower-case name) ignoring the case of ASCII
// letters; inline, since every tag and attribute of a page is asked.
inline bool is_name(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

// True when text begins with lower (a lower-case name), ignoring ASCII case.
inline bool begins_with_name(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && is_name(text.substr(0, lower.size()), lower);
}

// The row of attribute (in any case) among rows; nullptr when it is none.
// Inline, since every attribute of a tag with rows is asked.
inline const LinkAttribute* find_link_attribute(std::span<const LinkAttribute> rows, std::string_view attribute) {
  for (const LinkAttribute& row : rows) {
    if (is_name(attribute, row.attribute)) return &row;
  }
  return nullptr;
}

// Bit n of [c - 'a']: a row's attribute begins with the letter c and is n
// bytes long (bit 31: 31 or more).
extern const std::array<std::uint32_t, 26> kLinkAttributeLengths;

// Bit n of the mask of attribute names of size n (31 for 31 or more).
constexpr std::uint32_t name_size_bit(std::size_t size) { return 1u << (size < 31 ? size : 31); }

// False when no tag's row names an attribute of this first letter and size,
// so that no tag's rows need be looked up for it; inline, as it is asked of
// every attribute of a plain tag.
inline bool may_be_link_attribute(std::string_view attribute) {
  const unsigned letter = (static_cast<unsigned char>(attribute[0]) | 0x20u) - 'a';
  return letter < 26 && (kLinkAttributeLengths[letter] & name_size_bit(attribute.size())) != 0;
}

// True when a value of this kind is copied as written: a link's text is the
// file's name, so no byte of it becomes a reference. A meta tag's content is
// text that holds a url= only in a refresh.
constexpr bool copied_as_written(LinkHow how) { return how != LinkHow::kRefreshContent; }

}  // namespace pelmo
