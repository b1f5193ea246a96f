// The folders below one root folder, reached from the root's handle without
// ever leaving it (POSIX): where the kernel has openat2, with RESOLVE_BENEATH
// (and RESOLVE_NO_SYMLINKS where the root follows no links); elsewhere one
// O_NOFOLLOW step per component, a symbolic link on the way read and followed
// by this code. A handle per folder is opened once and kept, so a folder that
// someone swaps for a link later is never followed: what is written there goes
// into the folder that was reached.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pelmo {

// A folder's handle, closed when the last holder lets go of it: a thread
// that holds one may use it while the walk drops the folder from its keeping.
class FolderHandle {
 public:
  explicit FolderHandle(int fd) : fd_(fd) {}
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class Beneath {
 public:
  // Where the root is now: its host text as stored on disk ("" is the current
  // directory); empty while it is not there.
  using Locate = std::function<std::optional<std::string>()>;
  // follow_inside: a symbolic link on the way is followed while it stays below
  // the root (the web), else no link is ever followed (the target). The root's
  // own handle is opened at the first need, as locate finds it (a target root
  // may be made by the run), and kept.
  Beneath(Locate locate, bool follow_inside);
  ~Beneath();
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;

  bool follows_inside() const { return follow_inside_; }
  // The root's host text as it was found when its handle was opened; empty before.
  const std::optional<std::string>& located() const { return located_; }

  // The handle of the folder dir (host text below the root, "" the root itself),
  // kept for later calls; -1 with errno on failure: EXDEV where a symbolic link
  // on the way leads out of the root (an absolute one always counts so), ELOOP
  // where the root follows no links and one is on the way.
  int folder(std::string_view dir);
  // folder(dir) as a handle that stays open while it is held; null with errno on failure.
  std::shared_ptr<const FolderHandle> hold(std::string_view dir);
  // True when a handle of the folder dir is kept (no system call).
  bool kept(std::string_view dir) const;
  // Drops the kept handle of dir and those of the folders below it.
  void forget(std::string_view dir);
  // Drops the kept handles of dir and of the folders above it that someone has
  // removed since (a folder made anew under the name is reached anew); true
  // when any was dropped, and then highest, when given, is the part of dir
  // that names the highest of them ("" the root itself).
  bool drop_removed(std::string_view dir, std::string_view* highest = nullptr);
  // Opens rest (host text below the root) with flags, a symbolic link at its
  // end followed while it stays below the root; -1 with errno as folder() sets it.
  int open_following(std::string_view rest, int flags);

  // Marks the start of one step of a walk (see Host::begin_step).
  void begin_step() { ++step_; }
  // An entry of the folder dir was just reached through its kept handle (or
  // the handle was opened, or found not removed): the folder is there for the
  // rest of the step. No system call.
  void found_there(std::string_view dir);
  // True when the folder dir was found there in this step: drop_removed()
  // need not ask again until the next step. No system call.
  bool known_there(std::string_view dir) const;

  // Tests: every resolution goes one component at a time, as without openat2.
  static void force_component_steps(bool on);

 private:
  struct Kept {
    std::shared_ptr<FolderHandle> handle;
    int fd = -1;             // handle's
    std::uint64_t used = 0;  // when it was last asked for
    std::uint64_t there = 0; // the step in which its folder was last found there
  };
  // Folders are looked up by the text the caller holds, without a copy of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // The root's own handle, opened at the first need (the root may be made late).
  int root();
  // Resolves path below the root from its handle: a folder (flags 0), or the
  // entry opened with flags; -1 with errno.
  int resolve(std::string_view path, int flags);
  // resolve() without openat2: one step per component.
  int resolve_in_steps(std::string_view path, int flags);
  // Keeps fd as dir's handle, dropping the least recently used beyond the bound.
  void keep(std::string_view dir, int fd);

  Locate locate_;
  std::optional<std::string> located_;
  bool follow_inside_;
  std::shared_ptr<FolderHandle> root_handle_;
  int root_fd_ = -1;         // root_handle_'s; -1 while there is none
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> kept_;
  // The handle folder() gave last, asked again for most entries of a folder in turn; null once any is dropped.
  std::pair<const std::string, Kept>* last_ = nullptr;
  std::uint64_t clock_ = 0;
  std::uint64_t step_ = 1;        // the step at work (begin_step)
  std::uint64_t root_there_ = 0;  // the step in which the root was last found there
};

}  // namespace pelmo
