#include "scanner/tag_stretch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/names.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmo {

namespace {

// The attributes of the openers, without their '=' and '"'.
constexpr std::array<std::string_view, TagStretch::kAttributeCount> kAttributes = {"u-include"};
constexpr int kToClose = -1;    // the rule ends at the tag's '>'
constexpr int kToComment = -2;  // the rule ends at "-->", the '>' being the tag's first

// What INITIAL matches at an opener whose rule fails.
enum class Fallback : unsigned char {
  kByte,    // rule 72 copies the '<'
  kWebbot,  // rule 10 on its text, else rule 13, which enters WEBBOT: left to the automaton
};

struct TagRule {
  std::string_view opener;  // lower case; no '<' after the first byte, no '>'
  int reach;                // index into kAttributes, kToClose or kToComment
  TagStep::Kind action;     // the step when the rule matches
  Fallback fallback;
};

// Every rule of INITIAL whose pattern is an opener and [^>]*, those with the
// same second byte side by side. No other rule of INITIAL begins with one of
// these openers, but those the fallbacks name.
constexpr TagRule kTagRules[] = {
    {"<!--ms", kToComment, TagStep::kDrop, Fallback::kByte},                  // rule 8
    {"<!--webbot bot=\"include", 0, TagStep::kCopy, Fallback::kWebbot},       // rule 9
    {"</a", kToClose, TagStep::kAnchorEnd, Fallback::kByte},                  // rule 42
};
constexpr bool grouped_by_second_byte() {
  for (std::size_t i = 1; i < std::size(kTagRules); ++i) {
    if (kTagRules[i].opener[1] == kTagRules[i - 1].opener[1]) continue;
    for (std::size_t j = i; j < std::size(kTagRules); ++j) {
      if (kTagRules[j].opener[1] == kTagRules[i - 1].opener[1]) return false;
    }
  }
  return true;
}
static_assert(grouped_by_second_byte(), "the rules of one second byte must stand together");

// For each second byte, the index of the first rule whose opener has it (the
// rules of one second byte stand together); the count of rules if none.
constexpr std::array<unsigned char, 256> kFirstRule = [] {
  std::array<unsigned char, 256> first{};
  first.fill(static_cast<unsigned char>(std::size(kTagRules)));
  for (std::size_t i = std::size(kTagRules); i-- > 0;) {
    const auto second = static_cast<unsigned char>(kTagRules[i].opener[1]);
    first[second] = static_cast<unsigned char>(i);
    if (second >= 'a' && second <= 'z') first[second - 'a' + 'A'] = static_cast<unsigned char>(i);
  }
  return first;
}();
constexpr std::string_view kIncludeEnd = "<!--webbot bot=\"include\" endspan";  // rule 10

constexpr unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// 1 when text (lower case) stands at p, 0 when it does not, -1 when the bytes
// read so far cannot tell.
// Bit i set: byte i of the n (at most 16) at p is a '>' or a '"'.
unsigned marks(const char* p, std::size_t n) {
  unsigned bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits |= static_cast<unsigned>(p[i] == '>' || p[i] == '"') << i;
  return bits;
}
#if defined(__SSE2__)
// The same for 16 bytes at once.
unsigned marks16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#else
unsigned marks16(const char* p) { return marks(p, 16); }
#endif

[[gnu::always_inline]] inline int starts_with(const char* p, const char* end, std::string_view text,
                                              bool input_ended) {
  // Where the bytes read hold the whole text: eight bytes at a time.
  if (static_cast<std::size_t>(end - p) >= text.size()) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t bytes;
      std::uint64_t wanted;
      std::memcpy(&bytes, p + i, 8);
      std::memcpy(&wanted, text.data() + i, 8);
      if (fold_ascii_word(bytes) != wanted) return 0;
    }
    for (; i < text.size(); ++i) {
      if (lower(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(text[i])) return 0;
    }
    return 1;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (p + i == end) return input_ended ? 0 : -1;
    if (lower(static_cast<unsigned char>(p[i])) != static_cast<unsigned char>(text[i])) return 0;
  }
  return 1;
}

}  // namespace

TagStep TagStretch::step(const char* p, const char* end, std::uint64_t offset, bool input_ended) {
  if (end - p < 2) return {};
  // The openers differ by their second byte but '<i', '<b' and '<!'.
  const unsigned char second = lower(static_cast<unsigned char>(p[1]));
  const TagRule* rule = nullptr;
  for (std::size_t i = kFirstRule[second]; i < std::size(kTagRules); ++i) {
    const TagRule& r = kTagRules[i];
    if (static_cast<unsigned char>(r.opener[1]) != second) break;
    const int found = starts_with(p, end, r.opener, input_ended);
    if (found < 0) return {};
    if (found > 0) {
      rule = &r;
      break;
    }
  }
  if (rule == nullptr || !learn(p, end, offset, input_ended)) return {};

  const std::uint64_t after = offset + rule->opener.size();
  if (rule->reach >= 0) {
    const auto reach = static_cast<std::size_t>(rule->reach);
    if (last_[reach] >= after) {
      return {rule->action, static_cast<std::size_t>(last_[reach] - offset) + kAttributes[reach].size() + 2};
    }
  } else if (closed_ && (rule->reach == kToClose || dashes_ >= after)) {
    return {rule->action, static_cast<std::size_t>(close_ + 1 - offset)};
  }

  switch (rule->fallback) {
    case Fallback::kByte:
      return {TagStep::kCopy, 1};
    case Fallback::kWebbot:
      if (starts_with(p, end, kIncludeEnd, input_ended) > 0) return {TagStep::kCopy, kIncludeEnd.size()};
      return {};
  }
  return {};
}

bool TagStretch::learn(const char* p, const char* end, std::uint64_t offset, bool input_ended) {
  // A '<' at or past the frontier begins a stretch of its own: what was
  // learnt before it cannot reach beyond it.
  if (frontier_ <= offset) {
    *this = TagStretch();
    frontier_ = offset + 1;
  }
  if (known_) return true;

  // Sixteen bytes at a time: a tag's quotes and its '>' in one look.
  const char* at = p + (frontier_ - offset);
  const char* close = nullptr;
  while (close == nullptr && at != end) {
    const auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - at, 16));
    for (unsigned bits = n == 16 ? marks16(at) : marks(at, n); bits != 0; bits &= bits - 1) {
      const char* mark = at + std::countr_zero(bits);
      if (*mark == '>') {
        close = mark;
        break;
      }
      if (mark[-1] == '=') note_attribute(p, mark, offset);
    }
    at = close != nullptr ? close : at + n;
  }
  frontier_ = offset + static_cast<std::uint64_t>(at - p);
  if (at != end) {
    known_ = closed_ = true;
    close_ = frontier_;
    if (at - p >= 3 && at[-1] == '-' && at[-2] == '-') dashes_ = close_ - 2;
    return true;
  }
  known_ = input_ended;
  return known_;
}

void TagStretch::note_attribute(const char* p, const char* quote, std::uint64_t offset) {
  const char* equals = quote - 1;
  const auto note = [&](std::size_t i) {
    const std::string_view name = kAttributes[i];
    // Only an attribute after p can end an opener at p or later.
    if (static_cast<std::size_t>(equals - p) <= name.size()) return;
    const char* start = equals - name.size();
    if (starts_with(start, equals, name, true) > 0) last_[i] = offset + static_cast<std::uint64_t>(start - p);
  };
  if (lower(static_cast<unsigned char>(equals[-1])) == 'e') note(0);
}

}  // namespace pelmo
