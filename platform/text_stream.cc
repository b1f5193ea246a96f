#include "platform/text_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/grow_buffer.h"

namespace pelmo {
namespace {

constexpr char kEndOfText = 0x1A;

class TextReader final : public File {
 public:
  explicit TextReader(std::unique_ptr<File> inner)
      : inner_(std::move(inner)), raw_(kTextBlockSize) {}

  std::size_t read(char* buf, std::size_t n) override {
    std::size_t done = 0;
    while (done < n && !at_end_) {
      if (pos_ == len_ && !refill(0)) break;
      done += translate(buf + done, n - done);
    }
    return done;
  }
  std::size_t write(const char*, std::size_t) override {
    failed_ = true;
    return 0;
  }
  bool at_end() const override { return at_end_; }
  bool failed() const override { return failed_ || inner_->failed(); }
  bool close() override { return inner_->close(); }

 private:
  // Reads the next block of inner after the first keep bytes of raw_; false at its end.
  // Each block is twice the last, up to kTextBlockSize.
  bool refill(std::size_t keep) {
    if (raw_.can_grow()) raw_.grow(keep);
    const std::size_t got = inner_->read(raw_.data() + keep, raw_.capacity() - keep);
    pos_ = 0;
    len_ = keep + got;
    const void* eot = std::memchr(raw_.data(), kEndOfText, len_);
    eot_ = eot ? static_cast<std::size_t>(static_cast<const char*>(eot) - raw_.data()) : len_;
    if (got == 0) {
      if (keep == 0) at_end_ = true;
      return false;
    }
    return true;
  }

  // Moves translated bytes from raw_ to out; returns how many were stored.
  std::size_t translate(char* out, std::size_t room) {
    std::size_t stored = 0;
    while (stored < room && pos_ < len_) {
      if (pos_ == eot_) {
        pos_ = len_;
        at_end_ = true;
        break;
      }
      const char* from = raw_.data() + pos_;
      const std::size_t avail = std::min(room - stored, eot_ - pos_);
      const void* cr = std::memchr(from, '\r', avail);
      const std::size_t run = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from) : avail;
      std::memcpy(out + stored, from, run);
      stored += run;
      pos_ += run;
      if (!cr) continue;
      // A CR: its follower decides; when it is the block's last byte, read on.
      if (pos_ + 1 == len_) {
        raw_.data()[0] = '\r';
        if (!refill(1)) {
          out[stored++] = '\r';
          pos_ = len_;
          continue;
        }
      }
      const bool pair = raw_.data()[pos_ + 1] == '\n';
      out[stored++] = pair ? '\n' : '\r';
      pos_ += pair ? 2 : 1;
    }
    return stored;
  }

  std::unique_ptr<File> inner_;
  GrowBuffer raw_;          // bytes of inner not yet handed on: [pos_, len_)
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::size_t eot_ = 0;     // where the first 0x1A of raw_ is; len_ when it has none
  bool at_end_ = false;
  bool failed_ = false;
};

class TextWriter final : public File {
 public:
  explicit TextWriter(std::unique_ptr<File> inner)
      : inner_(std::move(inner)), out_(kTextBlockSize + 2) {}
  ~TextWriter() override { flush(); }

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
          out_.grow(used_);
        } else if (!flush()) {
          return pos == 0 ? 0 : pos - 1;
        }
      }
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
  bool failed() const override { return failed_ || inner_->failed(); }
  bool close() override {
    const bool flushed = flush();
    return inner_->close() && flushed;
  }
  std::optional<std::int64_t> finish(std::optional<std::int64_t> time) override {
    if (!flush()) return std::nullopt;
    return inner_->finish(time);
  }

 private:
  // Hands the buffer to inner; false once any of it could not be written.
  bool flush() {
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

}  // namespace pelmo
