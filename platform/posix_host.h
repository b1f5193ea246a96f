// The Host of a POSIX machine. Each program path is normalised by text and
// then resolved component by component: the exact spelling first (no
// directory is read for it), and only on a miss the directory's entries for
// one equal ignoring ASCII case, the smallest in byte order winning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace pelmo {

// Size of the user-space buffer of each open file.
inline constexpr std::size_t kFileBufferSize = 65536;

class Resolver;

class PosixHost final : public Host {
 public:
  // watch: keep the entries of directories read for a miss while the kernel
  // reports their changes; without it every miss reads the directory anew.
  explicit PosixHost(bool watch = true);
  ~PosixHost() override;

  std::unique_ptr<File> open_binary(std::string_view path, bool for_writing) override;
  std::optional<FileStatus> status(std::string_view path) override;
  bool set_times(std::string_view path, std::int64_t time) override;
  bool exists(std::string_view path) override;
  bool make_directory(std::string_view path) override;
  bool remove(std::string_view path) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  std::optional<std::string> stored_name(std::string_view path) override;
  std::optional<std::vector<DirEntry>> list_directory(std::string_view path) override;
  std::optional<FileIdentity> identity(std::string_view path) override;
  void begin_step() override;
  void end_steps() override;

  // How many times a directory's entries were read to match a name ignoring case.
  std::uint64_t directory_reads() const;

 private:
  std::unique_ptr<Resolver> resolver_;
};

}  // namespace pelmo
