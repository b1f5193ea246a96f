#include "scanner/link_attributes.h"

#include <array>

#include "common/names.h"
#include <iterator>

namespace pelmo {

namespace {

// Sorted by tag, so that the rows of one tag stand together.
constexpr LinkAttribute kLinkAttributes[] = {
    {"a", "href", LinkHow::kLink},
    {"applet", "archive", LinkHow::kAppletArchive},
    {"applet", "code", LinkHow::kAppletCode},
    {"applet", "codebase", LinkHow::kAppletCodebase},
    {"area", "href", LinkHow::kLink},
    {"bgsound", "src", LinkHow::kLink},
    {"body", "background", LinkHow::kLink},
    {"embed", "src", LinkHow::kLink},
    {"form", "action", LinkHow::kFormAction},
    {"frame", "src", LinkHow::kLink},
    {"iframe", "src", LinkHow::kLink},
    {"ilayer", "src", LinkHow::kLink},
    {"img", "dynsrc", LinkHow::kLink},
    {"img", "lowsrc", LinkHow::kLink},
    {"img", "src", LinkHow::kLink},
    {"input", "src", LinkHow::kLink},
    {"link", "href", LinkHow::kLinkedHref},
    {"meta", "content", LinkHow::kRefreshContent},
    {"object", "codebase", LinkHow::kLink},
    {"object", "data", LinkHow::kLink},
    {"param", "value", LinkHow::kParamValue},
    {"script", "src", LinkHow::kLink},
    {"table", "background", LinkHow::kLink},
    {"td", "background", LinkHow::kLink},
    {"th", "background", LinkHow::kLink},
    {"tr", "background", LinkHow::kLink},
};

constexpr bool sorted_by_tag() {
  for (std::size_t i = 1; i < std::size(kLinkAttributes); ++i) {
    if (kLinkAttributes[i].tag < kLinkAttributes[i - 1].tag) return false;
  }
  return true;
}
static_assert(sorted_by_tag(), "the rows of one tag must stand together, sorted by tag");

// For each first letter and length of a tag's name (up to kLongestTag), the
// rows of the tags so begun and so long: every tag of a page is looked up,
// and most have no row.
constexpr std::size_t kLongestTag = 7;
struct Span {
  unsigned char first = 0;
  unsigned char last = 0;
};
constexpr std::array<std::array<Span, kLongestTag + 1>, 26> kByLetterAndSize = [] {
  std::array<std::array<Span, kLongestTag + 1>, 26> spans{};
  for (std::size_t i = std::size(kLinkAttributes); i-- > 0;) {
    const std::string_view tag = kLinkAttributes[i].tag;
    Span& span = spans[static_cast<std::size_t>(tag[0] - 'a')][tag.size()];
    if (span.last == 0) span.last = static_cast<unsigned char>(i + 1);
    span.first = static_cast<unsigned char>(i);
  }
  return spans;
}();
// For each row, the first row after it of another tag (or the table's end).
constexpr std::array<unsigned char, std::size(kLinkAttributes)> kNextTag = [] {
  std::array<unsigned char, std::size(kLinkAttributes)> next{};
  for (std::size_t i = std::size(kLinkAttributes); i-- > 0;) {
    const bool last = i + 1 == std::size(kLinkAttributes) || kLinkAttributes[i + 1].tag != kLinkAttributes[i].tag;
    next[i] = static_cast<unsigned char>(last ? i + 1 : next[i + 1]);
  }
  return next;
}();
constexpr bool short_enough() {
  for (const LinkAttribute& row : kLinkAttributes) {
    if (row.tag.size() > kLongestTag) return false;
  }
  return true;
}
static_assert(short_enough(), "kLongestTag must hold every tag of the table");

}  // namespace

const std::array<std::uint32_t, 26> kLinkAttributeLengths = [] {
  std::array<std::uint32_t, 26> lengths{};
  for (const LinkAttribute& row : kLinkAttributes) {
    lengths[static_cast<std::size_t>(row.attribute[0] - 'a')] |= name_size_bit(row.attribute.size());
  }
  return lengths;
}();

std::span<const LinkAttribute> link_attributes_of(std::string_view tag) {
  if (tag.empty() || tag.size() > kLongestTag) return {};
  const unsigned char first = fold_ascii(static_cast<unsigned char>(tag[0]));
  if (first < 'a' || first > 'z') return {};
  const Span span = kByLetterAndSize[static_cast<std::size_t>(first - 'a')][tag.size()];
  if (span.first == span.last) return {};  // most tags of a page
  // The rows of one tag stand together; those of another of the same letter
  // and length around them: one comparison a tag.
  std::size_t i = span.first;
  while (i < span.last && !is_name(tag, kLinkAttributes[i].tag)) i = kNextTag[i];
  if (i >= span.last) return {};
  return {kLinkAttributes + i, kLinkAttributes + kNextTag[i]};
}


}  // namespace pelmo
