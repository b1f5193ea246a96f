#include "platform/posix_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_host.h"

namespace pelmo {

namespace {
// Writes of this many bytes or more skip the buffer when it is empty: the
// whole translation of a small page is one such write, which the buffer would
// only copy (into memory of its own) before the same one system call.
constexpr std::size_t kDirectWrite = 512;
}  // namespace

PosixFile::PosixFile(int fd, bool writing, bool emptied)
    : fd_(fd), writing_(writing), buf_(kFileBufferSize), emptied_(emptied) {}

PosixFile::~PosixFile() { close(); }

std::size_t PosixFile::read(char* buf, std::size_t n) {
  if (writing_ || fd_ < 0) {
    failed_ = true;
    return 0;
  }
  std::size_t done = 0;
  while (done < n) {
    if (pos_ < len_) {
      const std::size_t take = std::min(n - done, len_ - pos_);
      std::memcpy(buf + done, buf_.data() + pos_, take);
      pos_ += take;
      done += take;
      continue;
    }
    if (at_end_ || failed_) break;
    if (exhausted_) {
      at_end_ = true;
      break;
    }
    // A request as large as a buffer fill goes straight into the caller's
    // memory: no copy, and a stream of one small file never allocates a buffer.
    const bool direct = n - done >= std::max(buf_.capacity(), GrowBuffer::kFirstSize);
    if (!direct && buf_.can_grow()) buf_.grow(0);
    char* into = direct ? buf + done : buf_.data();
    const std::size_t asked = direct ? n - done : buf_.capacity();
    const ssize_t got = ::read(fd_, into, asked);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      (got == 0 ? at_end_ : failed_) = true;
      break;
    }
    read_ += got;
    // A short read of a regular file stops at its end: at the size it is
    // known to have, that is all.
    const bool short_read = static_cast<std::size_t>(got) < asked;
    if (short_read && expected_ && read_ == *expected_) exhausted_ = true;
    if (direct) {
      done += static_cast<std::size_t>(got);
    } else {
      pos_ = 0;
      len_ = static_cast<std::size_t>(got);
    }
  }
  return done;
}

std::size_t PosixFile::write(const char* buf, std::size_t n) {
  if (!writing_ || fd_ < 0 || failed_) {
    failed_ = true;
    return 0;
  }
  // A block of some size, with nothing held before it, goes out as it is: a
  // text stream hands over a whole file's translation in one block.
  if (len_ == 0 && n >= kDirectWrite) return write_through(buf, n);
  if (len_ + n > kFileBufferSize) {
    if (!flush()) return 0;
    if (n >= kFileBufferSize) return write_through(buf, n);
  }
  while (len_ + n > buf_.capacity()) buf_.grow(len_);
  std::memcpy(buf_.data() + len_, buf, n);
  len_ += n;
  return n;
}

std::size_t PosixFile::write_through(const char* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = ::write(fd_, buf + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  written_ += static_cast<std::int64_t>(done);
  return done;
}

bool PosixFile::flush() {
  const std::size_t held = len_;
  len_ = 0;
  return held == 0 || write_through(buf_.data(), held) == held;
}

std::optional<std::int64_t> PosixFile::finish(std::optional<FileTime> time) {
  if (!writing_ || fd_ < 0 || failed_ || !flush()) return std::nullopt;
  if (time) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time->seconds);
    times[0].tv_nsec = time->nanoseconds;
    times[1] = times[0];
    if (::futimens(fd_, times) != 0) return std::nullopt;
  }
  if (emptied_) return written_;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

bool PosixFile::link(std::string_view path) {
  if (!writing_ || fd_ < 0 || failed_ || !linker_ || !flush()) return false;
  return linker_(fd_, path);
}

mode_t process_umask() {
  // Read once (setting it is the only way to ask) and put back at once.
  static const mode_t kUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }();
  return kUmask;
}

bool PosixFile::set_permissions(std::uint32_t permissions) {
  struct stat st;
  // Never a device's mode: only a regular file of this stream changes.
  if (!writing_ || fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::fchmod(fd_, static_cast<mode_t>(permissions & 0777) & ~process_umask()) == 0;
}

bool PosixFile::close() {
  if (fd_ < 0) return true;
  bool ok = true;
  if (writing_) ok = flush() && !failed_;
  // A failed close of a written file can mean data that never reached the disk.
  if (::close(fd_) != 0 && writing_) ok = false;
  fd_ = -1;
  return ok;
}

}  // namespace pelmo
