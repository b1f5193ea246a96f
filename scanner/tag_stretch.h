// What INITIAL's stretch-reaching rules match at a '<', decided from what the
// scan has learnt about the stretch up to the next '>'. Rules 8, 9 and 42 are
// an opener, then [^>]*, then an attribute (or the '>' itself): the automaton
// reads on to the first '>' for each of them, and a page of many openers
// without '>' would cost the square of its length. One look at the stretch,
// kept here, answers every later opener in it: where its '>' is (or that the
// input ends first), and where the last u-include=" begins. (Start tags are
// read once by the tag rules, which never read ahead.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmo {

// One match of INITIAL at a '<', as the rules make it.
struct TagStep {
  enum Kind : unsigned char {
    kUnknown,    // not decided here: the automaton matches it
    kCopy,       // copied unchanged (rule 72's '<', rules 9 and 10)
    kDrop,       // written nowhere (rule 8)
    kAnchorEnd,  // rule 42: the pending icon, then copy
  };
  Kind kind = kUnknown;
  std::size_t length = 0;  // bytes of the lexeme
};

class TagStretch {
 public:
  // Forgets the stretch: a new file begins.
  void reset() { *this = TagStretch(); }

  // The match of INITIAL at p, a '<' at offset in the file; end is the end of
  // the bytes read so far, input_ended whether the input has no more. kUnknown
  // where p opens none of these rules, where the bytes read cannot tell, and
  // where the match enters WEBBOT (rule 13, which leaves INITIAL beyond the
  // stretch, so the automaton reads it once for it).
  TagStep step(const char* p, const char* end, std::uint64_t offset, bool input_ended);

  // The attributes that end an opener, in the order of kAttributes.
  static constexpr std::size_t kAttributeCount = 1;

 private:
  // Reads on from the frontier, among the bytes read so far, for the '>' and
  // the attributes; false while neither a '>' nor the end of the input is found.
  bool learn(const char* p, const char* end, std::uint64_t offset, bool input_ended);
  // Notes the attribute, if any, whose '=' and '"' end before quote.
  void note_attribute(const char* p, const char* quote, std::uint64_t offset);

  std::uint64_t frontier_ = 0;  // offset of the first byte not yet looked at
  bool known_ = false;          // the stretch's end is found: a '>', or the end of the input
  bool closed_ = false;         // it ends at a '>', at offset close_
  std::uint64_t close_ = 0;
  std::uint64_t dashes_ = 0;    // offset of a "--" just before the '>'; 0 if none
  // Offset of the last occurrence of each attribute (name, '=', '"') looked
  // at; 0 if none. An opener ends there when it begins after the opener.
  std::array<std::uint64_t, kAttributeCount> last_{};
};

}  // namespace pelmo
