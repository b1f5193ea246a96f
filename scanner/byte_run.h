// The block step of the scanner's fast paths: a run of bytes that no rule of
// its start condition begins with, taken on from where the automaton's match
// of its first byte ends, sixteen or thirty-two bytes at a time where the
// processor allows.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmo {

// The run a fast path of rules.l takes on from the bytes its match ends
// before: every byte but the stop bytes (a letter stops in both cases) and
// those from high_from up; where joins_blanks is set, a single blank between
// two of them; and, given by with_openers, an opener ('<') before a byte
// that is not one of open_stops and the opener and its second byte ("</")
// before one that is not one of close_stops (stops of the same kind): the
// end tags that no rule reads ('</td>'), or in a comment the dashes that
// begin no "-->". The automaton matches the first element of the run, the
// action the rest.
class ByteRun {
  // Declared first: the constant tables of rules.l are made with them.
  static constexpr unsigned char kTake = 1;   // the byte itself belongs to the run
  static constexpr unsigned char kBlank = 2;  // a blank that joins when a taken byte follows
  static constexpr unsigned char kOpen = 4;   // the opener ('<'), taken when what follows allows
  // Rows of follows_, which judge the second byte after the opener, chosen
  // by the first; row 0 takes nothing, so opens_ alone decides.
  static constexpr unsigned char kAfterSlash = 1;  // "</" (the opener's second byte): the close stops stop

  static constexpr unsigned byte(char c) { return static_cast<unsigned char>(c); }
  static constexpr unsigned other_case(unsigned c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    return c;
  }
  template <typename Table, typename Value>
  static constexpr void set_both_cases(Table& table, char s, Value value) {
    table[byte(s)] = value;
    table[other_case(byte(s))] = value;
  }

 public:
  constexpr ByteRun(std::string_view stops, unsigned high_from, bool joins_blanks)
      : high_from_(high_from), joins_blanks_(joins_blanks) {
    for (unsigned c = 0; c < 256; ++c) kind_[c] = c < high_from ? kTake : 0;
    for (const char s : stops) {
      set_both_cases(kind_, s, 0);
      for (const unsigned c : {byte(s), other_case(byte(s))}) {
        if (std::find(stops_.begin(), stops_.begin() + stop_count_, c) == stops_.begin() + stop_count_) {
          stop_blocks_[stop_count_].fill(static_cast<unsigned char>(c));
          stops_[stop_count_++] = static_cast<unsigned char>(c);
        }
      }
    }
    if (joins_blanks) kind_[' '] = kBlank;
  }
  // This run, in which openers (tag openers, by default) are taken as well;
  // opener is a stop byte of the run.
  constexpr ByteRun with_openers(std::string_view open_stops, std::string_view close_stops, char opener = '<',
                                 char second = '/') const {
    ByteRun run = *this;
    run.openers_ = true;
    run.kind_[byte(opener)] = kOpen;
    for (unsigned c = 0; c < 256; ++c) run.opens_[c] = run.follows_[kAfterSlash][c] = kind_[c] == kTake;
    for (const char s : open_stops) set_both_cases(run.opens_, s, false);
    for (const char s : close_stops) set_both_cases(run.follows_[kAfterSlash], s, false);
    run.follow_row_[byte(second)] = kAfterSlash;
    return run;
  }
  // True when the byte c belongs to the run for itself, whatever follows it.
  bool takes(char c) const { return (kind_[byte(c)] & kTake) != 0; }
  // The end of the run from p on, never beyond end (the bytes read so far).
  // Blocks of bytes are judged at once where the processor allows; a byte
  // the block step leaves open ('<', or the last of a block) is judged with
  // the two after it, without a branch for each case: the loop leaves once
  // a run, not once a word.
  [[gnu::always_inline]] char* extend(char* p, const char* end) const {
    for (;;) {
      p = skip_blocks(p, end);
      if (end - p <= 2) return tail(p, end);
      if (!takes_at(p)) return p;
      ++p;
    }
  }
  // The same for a run that is most often short (ordinary text between
  // tags): its first bytes are judged one by one, the rest as extend does.
  [[gnu::always_inline]] char* extend_short(char* p, const char* end) const {
    for (int n = 0; n < 16; ++n) {
      if (end - p <= 2) return tail(p, end);
      if ((kind_[byte(*p)] & kTake) == 0 && !takes_at(p)) return p;
      ++p;
    }
    return extend(p, end);
  }

 private:
  // True when the byte at p belongs to the run, as it and the two after it
  // (before the end of the bytes read) show, without a branch for each case.
  [[gnu::always_inline]] bool takes_at(const char* p) const {
    const unsigned k0 = kind_[byte(p[0])];
    const unsigned k1 = kind_[byte(p[1])];
    unsigned taken = (k0 & kTake) | ((k0 >> 1) & k1 & kTake);
    if (openers_) {
      const unsigned opener = opens_[byte(p[1])] | follows_[follow_row_[byte(p[1])]][byte(p[2])];
      taken |= (k0 >> 2) & opener;
    }
    return taken != 0;
  }
  // The last bytes read: a blank or '<' there waits for what follows.
  [[gnu::always_inline]] char* tail(char* p, const char* end) const {
    while (p != end && (kind_[byte(*p)] & kTake)) ++p;
    return p;
  }
#if defined(__SSE2__)
  // Bit i set: byte i of the 16 at p is taken for itself (no stop byte).
  [[gnu::always_inline]] unsigned taken_bits(const char* p) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = _mm_setzero_si128();
    // The count is known where the run is: one compare a stop, no loop.
#pragma GCC unroll 16
    for (int i = 0; i < stop_count_; ++i) {
      const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(stop_blocks_[i].data()));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, s));
    }
    if (high_from_ < 256) {
      const __m128i high = _mm_set1_epi8(static_cast<char>(high_from_));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_max_epu8(v, high), v));
    }
    return ~static_cast<unsigned>(_mm_movemask_epi8(stop)) & 0xFFFFu;
  }
  // Bit i set: byte i of the 16 at p is a blank.
  [[gnu::always_inline]] static unsigned blank_bits(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  }
  // Moves p over the bytes that blocks of 32 decide: taken bytes, and
  // blanks before a taken byte; stops at the first byte they leave open.
  [[gnu::always_inline]] char* skip_blocks(char* p, const char* end) const {
    // A first block of sixteen: most runs end in it.
    if (end - p >= 16) {
      const std::uint32_t taken = taken_bits(p);
      std::uint32_t ok = taken;
      if (joins_blanks_) ok |= blank_bits(p) & (taken >> 1);
      // Byte 15 is decided with byte 16, which the block does not hold.
      const std::uint32_t open = ~ok & 0x7FFFu;
      if (open != 0) return p + std::countr_zero(open);
      p += 15;
    }
    while (end - p >= 32) {
      const std::uint32_t taken = taken_bits(p) | (taken_bits(p + 16) << 16);
      std::uint32_t ok = taken;
      if (joins_blanks_) ok |= (blank_bits(p) | (blank_bits(p + 16) << 16)) & (taken >> 1);
      // Byte 31 is decided with byte 32, which the block does not hold.
      const std::uint32_t open = ~ok & 0x7FFFFFFFu;
      if (open != 0) return p + std::countr_zero(open);
      p += 31;
    }
    return p;
  }
#else
  char* skip_blocks(char* p, const char*) const { return p; }
#endif

  std::array<unsigned char, 256> kind_{};
  std::array<unsigned char, 256> opens_{};
  std::array<unsigned char, 256> follow_row_{};  // the row of follows_ for the byte after '<'
  std::array<std::array<unsigned char, 256>, 2> follows_{};
  std::array<unsigned char, 16> stops_{};  // the stop bytes, both cases of a letter
  // Each stop byte sixteen times, for the block step.
  alignas(16) std::array<std::array<unsigned char, 16>, 16> stop_blocks_{};
  int stop_count_ = 0;
  unsigned high_from_;
  bool joins_blanks_;
  bool openers_ = false;
};

}  // namespace pelmo
