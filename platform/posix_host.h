// The Host of a POSIX machine: the system's calls under the emulation of
// Windows names (platform/name_resolver.h), which finds the entry each
// program path stands for on a file system that tells letter case apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/beneath.h"
#include "platform/directory_cache.h"
#include "platform/host.h"
#include "platform/path_rules.h"

namespace pelmo {

// Size of the user-space buffer of each open file.
inline constexpr std::size_t kFileBufferSize = 65536;

class Resolver;

// Where a path lies below a root folder of the walk (Host::set_root): the
// root's handles and how many leading components of a host text name the root
// itself. Nothing is below a root when beneath is null.
struct Rooted {
  Beneath* beneath = nullptr;
  std::size_t count = 0;
  bool absolute = false;
};

// The way of a system: watched where the kernel reports changes (Linux), kept elsewhere.
#if defined(__linux__)
inline constexpr Listings kSystemListings = Listings::kWatched;
#else
inline constexpr Listings kSystemListings = Listings::kKept;
#endif

class PosixHost final : public Host {
 public:
  explicit PosixHost(Listings listings = kSystemListings);
  ~PosixHost() override;

  std::unique_ptr<File> open_binary(std::string_view path, bool for_writing) override;
  std::unique_ptr<File> open_unnamed_binary(std::string_view path,
                                            std::optional<std::uint32_t> permissions) override;
  std::unique_ptr<File> open_locked(std::string_view path) override;
  std::unique_ptr<File> create_new_binary(std::string_view path,
                                          std::optional<std::uint32_t> permissions,
                                          InTheWay in_the_way) override;
  std::optional<FileStatus> status(std::string_view path) override;
  bool set_times(std::string_view path, FileTime time) override;
  bool exists(std::string_view path) override;
  bool make_directory(std::string_view path) override;
  bool remove(std::string_view path) override;
  bool remove_directory(std::string_view path) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  std::optional<std::string> stored_name(std::string_view path) override;
  std::optional<std::string> utf8_name(std::string_view path) override;
  std::optional<std::vector<DirEntry>> list_directory(std::string_view path,
                                                      const SizeLookup* known = nullptr) override;
  std::optional<FileIdentity> identity(std::string_view path) override;
  std::optional<std::vector<FileIdentity>> ancestry(std::string_view path) override;
  void set_root(std::string_view path, RootKind kind) override;
  bool reads_on_any_thread() const override { return true; }
  void begin_step() override;
  void end_steps() override;

  // How many times a directory's entries were read to match a name ignoring case.
  std::uint64_t directory_reads() const;

 private:
  // A folder the walk works below (set_root).
  struct Root {
    std::unique_ptr<Beneath> beneath;
    HostPath path;           // its normal form
    std::string text;        // its host text
    std::size_t count = 0;   // its components
    bool absolute = false;
  };
  // The root of the deepest folder that holds look's entry; empty when none does.
  Rooted root_of(const HostPath& look) const;
  // Names the unnamed file open on fd path, unless an entry is there (any case).
  bool link_unnamed(int fd, std::string_view path);

  std::vector<Root> roots_;
  Rooted unnamed_root_;             // the root of the last unnamed file's folder

  std::unique_ptr<Resolver> resolver_;
  bool unnamed_refused_ = false;  // the file system makes no unnamed files: none are tried
  bool descriptor_links_refused_ = false;  // unnamed files are named through /proc
  // The last unnamed file opened in a directory this host made, under a name
  // free there: its link needs no resolution while the made lists stay as they were.
  std::string free_path_;           // the path as given
  std::string free_dir_;            // host text of its directory
  std::string free_text_;           // host text of the entry it gets
  std::uint64_t free_changes_ = 0;  // made_changes() when it was opened
  bool free_known_ = false;         // the three above hold
};

}  // namespace pelmo
