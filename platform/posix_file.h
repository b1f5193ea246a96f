// A binary stream over a POSIX file descriptor with a user-space buffer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/grow_buffer.h"
#include "platform/host.h"

namespace pelmo {

// The process's umask.
mode_t process_umask();

class PosixFile final : public File {
 public:
  // Takes ownership of fd, open for reading or for writing. emptied: fd is a
  // regular file that was created or emptied for this stream, so its size is
  // what the stream has written.
  PosixFile(int fd, bool writing, bool emptied = false);
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::size_t read(char* buf, std::size_t n) override;
  std::size_t write(const char* buf, std::size_t n) override;
  bool at_end() const override { return at_end_; }
  bool failed() const override { return failed_; }
  bool close() override;
  // Writes the buffer out; false once any of it could not be written.
  bool flush() override;
  std::optional<std::int64_t> finish(std::optional<FileTime> time) override;
  bool set_permissions(std::uint32_t permissions) override;
  bool link(std::string_view path) override;

  // Gives a name to the file of a stream being written, with its descriptor
  // (the host's service behind link); false when it could not.
  using Linker = std::function<bool(int fd, std::string_view path)>;
  // For a stream onto an unnamed file: how link() names it.
  void set_linker(Linker linker) { linker_ = std::move(linker); }

  // For reading a regular file: its size as a status of it gave just before.
  // A read that returns less than asked and reaches that size ends the input,
  // which spares the read that would find nothing more.
  void expect_size(std::int64_t size) { expected_ = size; }

 private:
  // Writes all n bytes to the descriptor; returns how many went out.
  std::size_t write_through(const char* buf, std::size_t n);

  int fd_;
  bool writing_;
  GrowBuffer buf_;                // grows with the calls that use it
  std::size_t pos_ = 0;           // reading: next byte of buf_ to hand on
  std::size_t len_ = 0;           // bytes held in buf_
  bool at_end_ = false;
  bool failed_ = false;
  bool emptied_;                  // the file holds exactly what went through write_through
  std::int64_t written_ = 0;      // bytes written to the descriptor
  std::int64_t read_ = 0;         // bytes read from the descriptor
  std::optional<std::int64_t> expected_;  // the size the file is known to have
  bool exhausted_ = false;        // nothing more to read: at_end_ once buf_ is drained
  Linker linker_;                 // names an unnamed file; empty for any other stream
};

}  // namespace pelmo
