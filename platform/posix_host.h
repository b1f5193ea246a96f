// The Host of a POSIX machine: the system's calls under the emulation of
// Windows names (platform/name_resolver.h), which finds the entry each
// program path stands for on a file system that tells letter case apart.
#pragma once

#include <cstddef>
#include <atomic>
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
  std::unique_ptr<FileWork> prepare_work(std::string_view source, std::string_view target) override;
  std::optional<DiskRoom> room(std::string_view path) override;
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
  // What naming an unnamed file needs, kept with the file.
  struct Unnamed {
    Rooted root;                 // the root of its folder
    // Where it was opened in a directory this host made, under a name free
    // there: its link needs no resolution while the made lists stay as they were.
    bool free_known = false;     // the three below hold
    std::string free_path;       // the path as given
    std::string free_text;       // host text of the entry it gets
    std::uint64_t free_changes = 0;  // made_changes() when it was opened
    // Set where the file may be named ahead by its work, on another thread,
    // which sets named once it has; the link to free_path then only tells
    // the lists, and sets kept.
    struct Ahead {
      bool named = false;
      bool kept = false;
    };
    std::shared_ptr<Ahead> ahead;
  };
  class Work;

  // The root of the deepest folder that holds look's entry; empty when none does.
  Rooted root_of(const HostPath& look) const;
  // The stream onto the unnamed file open on fd, named as unnamed says.
  std::unique_ptr<File> unnamed_file(int fd, Unnamed unnamed);
  // The folder at path opened for reading (O_DIRECTORY), or -1.
  int open_folder(std::string_view path);
  // Notes a failure to make an unnamed file with errno: where the file system
  // makes none, none are tried again.
  void unnamed_failed();
  // Names the unnamed file open on fd path, unless an entry is there (any case).
  bool link_unnamed(int fd, std::string_view path, Unnamed& unnamed);

  std::vector<Root> roots_;

  std::unique_ptr<Resolver> resolver_;
  // The file system makes no unnamed files: none are tried (set on any thread).
  std::atomic<bool> unnamed_refused_{false};
  bool descriptor_links_refused_ = false;  // unnamed files are named through /proc
};

}  // namespace pelmo
