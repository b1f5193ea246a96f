#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#if defined(__linux__) && defined(SYS_openat2)
#include <linux/openat2.h>
#define PELMO_HAVE_OPENAT2 1
#endif

namespace pelmo {
namespace {

// Handles kept per root; beyond this the least recently used is closed.
constexpr std::size_t kKeptHandles = 256;
// Symbolic links followed in one resolution, as the kernel allows.
constexpr int kMaxLinks = 40;

bool steps_forced = false;

#if defined(PELMO_HAVE_OPENAT2)
// 1 while openat2 works, 0 once the kernel (or a filter) has refused it.
int openat2_works = 1;

int call_openat2(int dir, const char* path, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    // A rename elsewhere during a resolution that meets '..' is retried.
    if (fd < 0 && errno == EAGAIN && tries < 8) continue;
    return static_cast<int>(fd);
  }
}
#endif

// The text of the symbolic link name in the folder dir; false with errno.
bool read_link(int dir, const std::string& name, std::string& text) {
  text.resize(256);
  for (;;) {
    const ssize_t got = ::readlinkat(dir, name.c_str(), text.data(), text.size());
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      return true;
    }
    text.resize(text.size() * 2);
  }
}

// Pushes the components of path onto todo, the first one last (the next taken).
void push_components(std::string_view path, std::vector<std::string>& todo) {
  std::size_t end = path.size();
  for (;;) {
    const std::size_t cut = path.rfind('/', end == 0 ? 0 : end - 1);
    const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    if (end > start) todo.emplace_back(path.substr(start, end - start));
    if (cut == std::string_view::npos || cut == 0) return;
    end = cut;
  }
}

}  // namespace

Beneath::Beneath(Locate locate, bool follow_inside)
    : locate_(std::move(locate)), follow_inside_(follow_inside) {}

FolderHandle::~FolderHandle() { ::close(fd_); }

Beneath::~Beneath() = default;

void Beneath::force_component_steps(bool on) { steps_forced = on; }

int Beneath::root() {
  if (root_fd_ >= 0) return root_fd_;
  const std::optional<std::string> text = locate_();
  if (!text) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::open(text->empty() ? "." : text->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  root_handle_ = std::make_shared<FolderHandle>(fd);
  root_fd_ = fd;
  root_there_ = step_;
  located_ = text;
  return root_fd_;
}

bool Beneath::kept(std::string_view dir) const {
  return dir.empty() ? root_fd_ >= 0 : kept_.find(dir) != kept_.end();
}

int Beneath::folder(std::string_view dir) {
  if (dir.empty()) return root();
  if (last_ != nullptr && last_->first == dir) {
    last_->second.used = ++clock_;
    return last_->second.fd;
  }
  if (const auto it = kept_.find(dir); it != kept_.end()) {
    it->second.used = ++clock_;
    last_ = &*it;
    return it->second.fd;
  }
  // One step from the parent's handle; a link there (or anything but a
  // folder) is resolved whole from the root.
  const std::size_t cut = dir.rfind('/');
  const int parent = folder(cut == std::string_view::npos ? std::string_view() : dir.substr(0, cut));
  if (parent < 0) return -1;
  const std::string name(cut == std::string_view::npos ? dir : dir.substr(cut + 1));
  int fd = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) fd = resolve(dir, 0);
  if (fd < 0) return -1;
  keep(dir, fd);
  return fd;
}

std::shared_ptr<const FolderHandle> Beneath::hold(std::string_view dir) {
  if (folder(dir) < 0) return nullptr;
  if (dir.empty()) return root_handle_;
  return last_->second.handle;  // folder() leaves the handle it gave in last_
}

void Beneath::forget(std::string_view dir) {
  last_ = nullptr;
  for (auto it = kept_.begin(); it != kept_.end();) {
    const std::string& key = it->first;
    if (key.starts_with(dir) && (key.size() == dir.size() || dir.empty() || key[dir.size()] == '/')) {
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

int Beneath::open_following(std::string_view rest, int flags) { return resolve(rest, flags); }

namespace {
// True when the folder open on fd has been removed; there tells that it is
// known not to be.
bool removed(int fd, bool& there) {
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  there = known && st.st_nlink != 0;
  return known && st.st_nlink == 0;
}
}  // namespace

bool Beneath::drop_removed(std::string_view dir, std::string_view* highest) {
  bool dropped = false;
  bool there = false;
  for (;;) {
    if (dir.empty()) {
      if (root_fd_ >= 0 && removed(root_fd_, there)) {
        forget("");
        root_handle_.reset();
        root_fd_ = -1;
        located_.reset();
        dropped = true;
        if (highest != nullptr) *highest = dir;
      }
      if (there) root_there_ = step_;
      return dropped;
    }
    const auto it = kept_.find(dir);
    if (it == kept_.end()) return dropped;
    if (!removed(it->second.fd, there)) {
      if (there) it->second.there = step_;
      return dropped;
    }
    forget(dir);
    dropped = true;
    if (highest != nullptr) *highest = dir;
    const std::size_t cut = dir.rfind('/');
    dir = cut == std::string_view::npos ? std::string_view() : dir.substr(0, cut);
  }
}

void Beneath::keep(std::string_view dir, int fd) {
  if (kept_.size() >= kKeptHandles) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    kept_.erase(oldest);
    last_ = nullptr;
  }
  auto& kept =
      *kept_.insert_or_assign(std::string(dir), Kept{std::make_shared<FolderHandle>(fd), fd, ++clock_, step_}).first;
  last_ = &kept;
}

void Beneath::found_there(std::string_view dir) {
  if (dir.empty()) {
    if (root_fd_ >= 0) root_there_ = step_;
    return;
  }
  if (last_ != nullptr && last_->first == dir) {
    last_->second.there = step_;
  } else if (const auto it = kept_.find(dir); it != kept_.end()) {
    it->second.there = step_;
  }
}

bool Beneath::known_there(std::string_view dir) const {
  if (dir.empty()) return root_fd_ >= 0 && root_there_ == step_;
  if (last_ != nullptr && last_->first == dir) return last_->second.there == step_;
  const auto it = kept_.find(dir);
  return it != kept_.end() && it->second.there == step_;
}

int Beneath::resolve(std::string_view path, int flags) {
  const int top = root();
  if (top < 0) return -1;
#if defined(PELMO_HAVE_OPENAT2)
  if (openat2_works && !steps_forced) {
    const int open_flags = (flags == 0 ? O_PATH | O_DIRECTORY : flags) | O_CLOEXEC;
    const std::uint64_t how = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS |
                              (follow_inside_ ? 0 : RESOLVE_NO_SYMLINKS);
    const std::string text(path);
    const int fd = call_openat2(top, text.c_str(), open_flags, how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EAGAIN)) return fd;
    // A kernel before 5.6, or a filter that refuses the call: the steps do it.
    if (errno != EAGAIN) openat2_works = 0;
  }
#endif
  return resolve_in_steps(path, flags);
}

int Beneath::resolve_in_steps(std::string_view path, int flags) {
  const int top = root();
  if (top < 0) return -1;
  std::vector<int> held;  // the folders below the root on the way, owned
  const auto release = [&held](int error) {
    for (const int fd : held) ::close(fd);
    held.clear();
    errno = error;
    return -1;
  };
  const auto here = [&] { return held.empty() ? top : held.back(); };
  std::vector<std::string> todo;
  push_components(path, todo);
  std::string target;
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (held.empty()) return release(EXDEV);  // above the root
      ::close(held.back());
      held.pop_back();
      continue;
    }
    const int fd = ::openat(here(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return release(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return release(error);
    }
    if (S_ISLNK(st.st_mode)) {
      ::close(fd);
      if (!follow_inside_ || ++links > kMaxLinks) return release(ELOOP);
      if (!read_link(here(), part, target)) return release(errno);
      // An absolute link is never followed: it names the disk, not the root.
      if (target.empty() || target[0] == '/') return release(EXDEV);
      push_components(target, todo);
      continue;
    }
    if (todo.empty() && flags != 0) {
      ::close(fd);
      // Never through a link that took this entry's place meanwhile.
      const int opened = ::openat(here(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
      const int error = errno;
      release(error);
      errno = error;
      return opened;
    }
    if (!S_ISDIR(st.st_mode)) {
      ::close(fd);
      return release(ENOTDIR);
    }
    held.push_back(fd);
  }
  // The path ends at a folder.
  const int fd = flags == 0 ? ::fcntl(here(), F_DUPFD_CLOEXEC, 0)
                            : ::openat(here(), ".", flags | O_CLOEXEC);
  const int error = errno;
  release(error);
  errno = error;
  return fd;
}

}  // namespace pelmo
