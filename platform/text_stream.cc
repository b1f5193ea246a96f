#include "platform/text_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/grow_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pelmo {
namespace {

constexpr char kEndOfText = 0x1A;

// Reads straight into the caller's buffer and closes the gaps of the CR LF
// pairs there: no block of its own, no second copy. A CR that ends a read
// waits, as carry_, for the byte after it.
class TextReader final : public File {
 public:
  explicit TextReader(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}

  std::size_t read(char* buf, std::size_t n) override {
    if (n == 0) return 0;
    if (pending_) {
      buf[0] = *pending_;
      pending_.reset();
      return 1;
    }
    std::size_t stored = 0;
    // A read that yields only a waiting CR yields nothing yet: read on.
    while (stored == 0 && !at_end_) stored = n == 1 ? read_one(buf) : read_block(buf, n);
    return stored;
  }
  std::size_t write(const char*, std::size_t) override {
    failed_ = true;
    return 0;
  }
  bool at_end() const override { return at_end_; }
  bool failed() const override { return failed_ || inner_->failed(); }
  bool close() override { return inner_->close(); }
  std::optional<std::int64_t> end_of_text() const override { return end_of_text_; }

 private:
  // One read of inner into buf (after the waiting CR, if any), translated in place.
  std::size_t read_block(char* buf, std::size_t n) {
    std::size_t have = 0;
    if (carry_) {
      buf[have++] = '\r';
      carry_ = false;
    }
    const std::size_t carried = have;
    const std::int64_t base = raw_;  // the file offset of buf[carried]
    const std::size_t got = inner_->read(buf + have, n - have);
    if (got == 0) at_end_ = true;  // a waiting CR was the last byte: it stays
    raw_ += static_cast<std::int64_t>(got);
    have += got;
    if (const void* eot = std::memchr(buf, kEndOfText, have)) {
      have = static_cast<std::size_t>(static_cast<const char*>(eot) - buf);
      end_of_text_ = base + static_cast<std::int64_t>(have - carried);
      at_end_ = true;
    }
    return close_pairs(buf, have);
  }

  // A read of one byte: the waiting CR is decided by the byte after it.
  std::size_t read_one(char* buf) {
    char c = 0;
    const bool got = inner_->read(&c, 1) == 1;
    if (got && c == kEndOfText) end_of_text_ = raw_;
    if (got) ++raw_;
    if (!got || c == kEndOfText) {
      at_end_ = true;
      if (!carry_) return 0;
      carry_ = false;
      buf[0] = '\r';
      return 1;
    }
    if (carry_) {
      if (c == '\n') {
        carry_ = false;
        buf[0] = '\n';
        return 1;
      }
      buf[0] = '\r';  // a lone CR; a second CR waits in its place, another byte comes next
      carry_ = c == '\r';
      if (!carry_) pending_ = c;
      return 1;
    }
    if (c == '\r') {
      carry_ = true;
      return 0;
    }
    buf[0] = c;
    return 1;
  }

  // Turns each CR LF pair of buf[0, have) into LF in place; a CR at the end
  // waits for the next read unless the input ends there. The new length.
  std::size_t close_pairs(char* buf, std::size_t have) {
    char* const end = buf + have;
    char* cr = static_cast<char*>(std::memchr(buf, '\r', have));
    if (!cr) return have;
    char* to = cr;
    char* from = cr;
    while (from != end) {
      // from is at a CR.
      if (from + 1 == end) {
        if (at_end_) {
          *to++ = '\r';
        } else {
          carry_ = true;
        }
        break;
      }
      const bool pair = from[1] == '\n';
      *to++ = pair ? '\n' : '\r';
      from += pair ? 2 : 1;
      char* next = static_cast<char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
      if (!next) next = end;
      std::memmove(to, from, static_cast<std::size_t>(next - from));
      to += next - from;
      from = next;
    }
    return static_cast<std::size_t>(to - buf);
  }

  std::unique_ptr<File> inner_;
  bool carry_ = false;    // a CR ended the last read and waits for its follower
  std::int64_t raw_ = 0;  // bytes read from inner so far
  std::optional<std::int64_t> end_of_text_;  // where a 0x1A ended the input
  std::optional<char> pending_;  // a byte of inner read after a lone CR, not yet handed on
  bool at_end_ = false;
  bool failed_ = false;
};

class TextWriter final : public File {
 public:
  explicit TextWriter(std::unique_ptr<File> inner)
      : inner_(std::move(inner)), out_(kTextBlockSize + 2) {}
  ~TextWriter() override { drain(); }

  std::size_t read(char*, std::size_t) override {
    failed_ = true;
    return 0;
  }
  std::size_t write(const char* buf, std::size_t n) override {
    if (failed_) return 0;
    std::size_t pos = 0;
    while (pos < n) {
      // Two bytes stay spare for the CR LF that may end a run.
      if (used_ + 2 >= out_.capacity()) {
        if (out_.can_grow()) {
          // Room for the rest even if it were all line ends: one block a file, mostly.
          out_.grow(used_, used_ + 2 * (n - pos) + 2);
        } else if (!drain()) {
          return pos == 0 ? 0 : pos - 1;
        }
      }
      if (expand_blocks(buf, n, pos)) continue;
      // A run up to the next LF or the room left.
      const std::size_t span = std::min(n - pos, out_.capacity() - 2 - used_);
      const void* lf = std::memchr(buf + pos, '\n', span);
      const std::size_t end =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf) : pos + span;
      char* to = out_.data();
      std::memcpy(to + used_, buf + pos, end - pos);
      used_ += end - pos;
      pos = end;
      if (lf) {
        to[used_++] = '\r';
        to[used_++] = '\n';
        ++pos;
      }
    }
    return n;
  }
  bool at_end() const override { return false; }
  bool flush() override { return drain() && inner_->flush(); }
  bool failed() const override { return failed_ || inner_->failed(); }
  bool close() override {
    const bool flushed = drain();
    return inner_->close() && flushed;
  }
  std::optional<std::int64_t> finish(std::optional<FileTime> time) override {
    if (!drain()) return std::nullopt;
    return inner_->finish(time);
  }
  bool set_permissions(std::uint32_t permissions) override {
    return inner_->set_permissions(permissions);
  }
  bool link(std::string_view path) override { return drain() && inner_->link(path); }

 private:
  // Moves buf[pos, n) to the buffer 16 bytes at a time while both have room
  // for a block, with an LF ending a block's copy; false when none was moved.
  bool expand_blocks(const char* buf, std::size_t n, std::size_t& pos) {
#if defined(__SSE2__)
    // Held in locals: the stores into the buffer could otherwise change them.
    const std::size_t start = pos;
    std::size_t at = pos;
    std::size_t used = used_;
    char* const to = out_.data();
    const std::size_t room = out_.capacity();
    const __m128i lf = _mm_set1_epi8('\n');
    // The blocks that both have room for, counted again after each LF.
    for (;;) {
      if (room - used < 18) break;
      std::size_t blocks = std::min((n - at) / 16, (room - used - 2) / 16);
      if (blocks == 0) break;
      for (; blocks != 0; --blocks) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + used), block);
        const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
        if (lfs != 0) {
          // The bytes after the first LF are written again from there.
          const auto before = static_cast<std::size_t>(std::countr_zero(lfs));
          used += before;
          to[used++] = '\r';
          to[used++] = '\n';
          at += before + 1;
          break;
        }
        at += 16;
        used += 16;
      }
    }
    pos = at;
    used_ = used;
    return pos != start;
#else
    static_cast<void>(buf);
    static_cast<void>(n);
    static_cast<void>(pos);
    return false;
#endif
  }

  // Hands the buffer to inner; false once any of it could not be written.
  bool drain() {
    if (used_ != 0 && !failed_ && inner_->write(out_.data(), used_) != used_) failed_ = true;
    used_ = 0;
    return !failed_;
  }

  std::unique_ptr<File> inner_;
  GrowBuffer out_;          // translated bytes not yet handed to inner: [0, used_)
  std::size_t used_ = 0;
  bool failed_ = false;
};

class NullFile final : public File {
 public:
  std::size_t read(char*, std::size_t n) override {
    if (n != 0) at_end_ = true;
    return 0;
  }
  std::size_t write(const char*, std::size_t n) override { return n; }
  bool at_end() const override { return at_end_; }
  bool failed() const override { return false; }
  bool close() override { return true; }

 private:
  bool at_end_ = false;
};

}  // namespace

std::unique_ptr<File> make_text_reader(std::unique_ptr<File> inner) {
  return std::make_unique<TextReader>(std::move(inner));
}

std::unique_ptr<File> make_text_writer(std::unique_ptr<File> inner) {
  return std::make_unique<TextWriter>(std::move(inner));
}

std::unique_ptr<File> make_null_file() { return std::make_unique<NullFile>(); }

bool keeps_nothing(const File& file) { return dynamic_cast<const NullFile*>(&file) != nullptr; }

}  // namespace pelmo
