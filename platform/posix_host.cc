#include "platform/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/inotify.h>
#else
// A host without inotify: no instance can be made, so the directory cache
// watches nothing and every miss reads the directory anew.
namespace {
struct inotify_event {
  int wd;
  std::uint32_t mask;
  std::uint32_t cookie;
  std::uint32_t len;
};
constexpr std::uint32_t IN_CREATE = 0x100, IN_DELETE = 0x200, IN_DELETE_SELF = 0x400;
constexpr std::uint32_t IN_MOVED_FROM = 0x40, IN_MOVED_TO = 0x80, IN_ONLYDIR = 0x01000000;
constexpr std::uint32_t IN_IGNORED = 0x8000, IN_Q_OVERFLOW = 0x4000;
constexpr int IN_NONBLOCK = 0, IN_CLOEXEC = 0;
int inotify_init1(int) {
  errno = ENOSYS;
  return -1;
}
int inotify_add_watch(int, const char*, std::uint32_t) {
  errno = ENOSYS;
  return -1;
}
}  // namespace
#endif

#include "platform/name_resolver.h"
#include "platform/path_rules.h"
#include "platform/posix_file.h"

namespace pelmo {
namespace {

// What an exact-spelling attempt fails with when the text names nothing.
bool names_nothing(int error) { return error == ENOENT || error == ENOTDIR; }

bool lstat_ok(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Tells whether the process is the one that armed the mark, or a child forked
// since. The kernel clears the mark's page in a child (MADV_WIPEONFORK), so
// the question costs no system call; where it cannot, the process id is asked.
class ForkMark {
 public:
  ForkMark() {
#if defined(MADV_WIPEONFORK)
    void* page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    if (::madvise(page, kPage, MADV_WIPEONFORK) != 0) {
      ::munmap(page, kPage);
      return;
    }
    mark_ = static_cast<volatile char*>(page);
#endif
  }
  ~ForkMark() {
    if (mark_ != nullptr) ::munmap(const_cast<char*>(mark_), kPage);
  }
  ForkMark(const ForkMark&) = delete;
  ForkMark& operator=(const ForkMark&) = delete;

  // Makes this process the owner.
  void arm() {
    if (mark_ != nullptr) *mark_ = 1;
    owner_ = ::getpid();
  }
  // True when this process has not armed the mark: a child forked since.
  bool foreign() const {
    if (mark_ != nullptr) return *mark_ != 1;
    return owner_ != ::getpid();
  }

 private:
  static constexpr std::size_t kPage = 4096;
  volatile char* mark_ = nullptr;  // 1 in the process that armed it, 0 in a child
  pid_t owner_ = 0;                // the process that armed it
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The system calls of the emulation of Windows names on POSIX: lstat for the
// exact spelling, readdir for a directory's names, inotify for the reports of
// changes.
class PosixNameCalls final : public NameCalls {
 public:
  PosixNameCalls() = default;
  ~PosixNameCalls() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixNameCalls(const PosixNameCalls&) = delete;
  PosixNameCalls& operator=(const PosixNameCalls&) = delete;

  Presence look(const std::string& text) override {
    struct stat st;
    if (::lstat(text.c_str(), &st) == 0) return Presence::kThere;
    return names_nothing(errno) ? Presence::kMissing : Presence::kUnknown;
  }

  bool read_names(const std::string& dir, Callback<std::string_view> take) override {
    DirHandle handle(::opendir(dir.c_str()));
    if (!handle) return false;
    while (const dirent* entry = ::readdir(handle.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      take(name);
    }
    return true;
  }

  bool reporting() const override { return fd_ >= 0; }

  bool start_reports() override {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    owner_.arm();
    events_.resize(kEventBufferSize);
    return fd_ >= 0;
  }

  // A forked child shares the parent's queue.
  bool end_inherited_reports() override {
    if (fd_ < 0 || !owner_.foreign()) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
  }

  int watch(const std::string& dir) override {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
    if (wd < 0) return names_nothing(errno) ? kNoDirectory : -1;
    return wd;
  }

  void read_changes(Callback<const Change&> take) override {
    for (;;) {
      const ssize_t got = ::read(fd_, events_.data(), events_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      std::size_t pos = 0;
      while (pos + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
        inotify_event event;
        std::memcpy(&event, events_.data() + pos, sizeof event);
        const char* name = events_.data() + pos + sizeof event;
        Change change;
        if (kind_of(event.mask, change.kind)) {
          change.watch = event.wd;
          if (event.len) change.name = std::string_view(name, ::strnlen(name, event.len));
          take(change);
        }
        pos += sizeof event + event.len;
      }
      // Room was left for another report, so the queue is empty.
      if (static_cast<std::size_t>(got) + kLargestEvent <= events_.size()) return;
    }
  }

 private:
  static constexpr std::uint32_t kWatchMask =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
  static constexpr std::size_t kEventBufferSize = 65536;
  static constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;

  // What an event's mask reports; false for an event of no interest.
  static bool kind_of(std::uint32_t mask, Change::Kind& kind) {
    if (mask & IN_Q_OVERFLOW) {
      kind = Change::kLost;
    } else if (mask & IN_IGNORED) {
      kind = Change::kUnwatched;
    } else if (mask & IN_DELETE_SELF) {
      kind = Change::kGone;
    } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
      kind = Change::kAdded;
    } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
      kind = Change::kRemoved;
    } else {
      return false;
    }
    return true;
  }

  int fd_ = -1;               // the inotify instance, made at the first miss
  ForkMark owner_;            // knows the process that made it
  std::vector<char> events_;  // room for one read of events
};

// on_entry where the system call sets errno: ENOENT or ENOTDIR tells that
// the exact text named nothing.
template <typename Op>
bool on_entry(Resolver& resolver, const Lookup& look, Op op) {
  return pelmo::on_entry(resolver, look, op, [] { return names_nothing(errno); });
}

// The part of a host text below its root ("" for the root itself); the whole
// text where it lies below none.
std::string_view below(const Rooted& root, std::string_view text) {
  if (!root.beneath) return text;
  std::size_t pos = root.absolute ? 1 : 0;
  for (std::size_t i = 0; i < root.count; ++i) {
    const std::size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) return {};
    pos = slash + 1;
  }
  return text.substr(std::min(pos, text.size()));
}

// Where a system call reaches an entry: the handle of its folder and its name
// there; the current directory and the whole text where it lies below no root.
struct Place {
  int dir = AT_FDCWD;        // -1 (errno set) when the folder cannot be reached
  const char* name = "";     // NUL-terminated: the text's own end
  std::string_view rest;     // the text below the root
};

// The place of the entry under the host text, reached from its root's handle.
Place place(const Rooted& root, const std::string& text) {
  Place p;
  p.name = text.c_str();
  if (!root.beneath) return p;
  p.rest = below(root, text);
  const std::size_t cut = p.rest.rfind('/');
  p.name = text.c_str() + (text.size() - p.rest.size()) + (cut == std::string_view::npos ? 0 : cut + 1);
  p.dir = root.beneath->folder(cut == std::string_view::npos ? std::string_view() : p.rest.substr(0, cut));
  // The root as the text spells it must be the one on disk: a text in other
  // case names nothing as spelt, so that the host's lookups resolve it.
  if (p.dir != -1 && root.count != 0) {
    const std::string& found = *root.beneath->located();
    const std::size_t head = text.size() - p.rest.size();
    if (head == 0 || found.size() != head - 1 || text.compare(0, head - 1, found) != 0) {
      p.dir = -1;
      errno = ENOENT;
    }
  }
  return p;
}

// The folder of p's entry, below its root.
std::string_view folder_of(const Place& p) {
  const std::size_t cut = p.rest.rfind('/');
  return cut == std::string_view::npos ? std::string_view() : p.rest.substr(0, cut);
}

// Drops the kept handles of the folder dir below root (part of the host text
// text) and of those above it that someone has removed since; the resolver
// then forgets what it knew of the highest of them and all below, which this
// host may have made itself. True when any was dropped.
bool drop_removed(Resolver& resolver, const Rooted& root, std::string_view text, std::string_view dir) {
  std::string_view highest;
  if (!root.beneath->drop_removed(dir, &highest)) return false;
  // Where the root itself is gone, its own text without the separator after it.
  const std::size_t head = text.size() - below(root, text).size();
  const std::size_t end = highest.empty() ? (head == 0 ? 0 : head - 1) : head + highest.size();
  if (end != 0 && text.substr(0, end) != "/") resolver.removed(std::string(text.substr(0, end)));
  return true;
}

// on_entry below a root: where the entry's folder, kept from earlier, has been
// removed since (and perhaps made anew), the folder is reached anew once.
template <typename Op>
bool on_entry(Resolver& resolver, const Rooted& root, const Lookup& look, Op op) {
  int tries = 0;
  int exact_error = 0;  // what the exact spelling failed with
  const auto tried = [&](const std::string& path) {
    const bool done = op(path);
    if (tries++ == 0 && !done) exact_error = errno;
    return done;
  };
  if (on_entry(resolver, look, tried)) return true;
  // Where no other spelling was tried, the search for one has left its own error.
  if (tries == 1) errno = exact_error;
  if (errno != ENOENT || !root.beneath) return false;
  const std::string_view rest = below(root, look.text);
  const std::size_t cut = rest.rfind('/');
  const std::string_view dir = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
  // A folder found there in this step is taken to stay so until the next one.
  if (root.beneath->known_there(dir) || !drop_removed(resolver, root, look.text, dir)) {
    errno = ENOENT;
    return false;
  }
  return on_entry(resolver, look, op);
}

// True when the entry at p is a symbolic link.
bool is_link_at(const Place& p) {
  struct stat st;
  return p.dir != -1 && ::fstatat(p.dir, p.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the entry under the host text with flags: below a root never through a
// link, except one at its end that stays below a web root.
int open_at(const Rooted& root, const std::string& text, int flags, mode_t mode = 0) {
  if (!root.beneath) return ::open(text.c_str(), flags, mode);
  const Place p = place(root, text);
  if (p.dir == -1) return -1;
  const int fd = ::openat(p.dir, p.name, flags | O_NOFOLLOW, mode);
  if (fd >= 0) root.beneath->found_there(folder_of(p));
  if (fd >= 0 || errno != ELOOP || !root.beneath->follows_inside() || (flags & O_CREAT)) return fd;
  return root.beneath->open_following(p.rest, flags);
}

// The status of the entry under the host text; with link given, whether it is
// a symbolic link, and then the status of what it leads to. Below a web root a
// link is followed while it stays below (EXDEV where it leads out); below a
// target root it is never followed, and the status is the link's own.
bool stat_at(const Rooted& root, const std::string& text, struct stat& st, bool* link) {
  if (!root.beneath) {
    if (link != nullptr) {
      if (::lstat(text.c_str(), &st) != 0) return false;
      *link = S_ISLNK(st.st_mode);
      return !*link || ::stat(text.c_str(), &st) == 0;
    }
    return ::stat(text.c_str(), &st) == 0;
  }
  const Place p = place(root, text);
  if (p.dir == -1 || ::fstatat(p.dir, p.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  root.beneath->found_there(folder_of(p));
  const bool is_link = S_ISLNK(st.st_mode);
  if (link != nullptr) *link = is_link;
  if (!is_link || !root.beneath->follows_inside()) return true;
  const int fd = root.beneath->open_following(p.rest, O_PATH);
  if (fd < 0) return false;
  const bool done = ::fstat(fd, &st) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return done;
}

// A read stream of the file open on fd (taken over) when it is a regular
// file; otherwise fd is closed and the result null. O_NONBLOCK changes
// nothing in the reads of a regular file.
std::unique_ptr<File> regular_source(int fd) {
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  auto file = std::make_unique<PosixFile>(fd, false);
  file->expect_size(static_cast<std::int64_t>(st.st_size));
  return file;
}

std::unique_ptr<File> open_fd(Resolver& resolver, const Rooted& root, const Lookup& look, bool for_writing) {
  int fd = -1;
  if (!for_writing) {
    // Only a regular file is read: a FIFO would block the open and every read,
    // a device such as /dev/zero never ends. The open itself must not wait for
    // a FIFO's writer, so it does not block; the file is then asked what it is.
    on_entry(resolver, root, look, [&](const std::string& path) {
      fd = open_at(root, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      return fd >= 0;
    });
    return regular_source(fd);
  } else {
    constexpr int kFlags = O_WRONLY | O_TRUNC | O_CLOEXEC;
    constexpr int kCreate = kFlags | O_CREAT | O_EXCL;
    std::string made;  // the host text of a file created here
    // Where the directory's entries are known, a new file is created at once.
    const std::optional<Resolved> known = resolver.resolve_known(look, true);
    if (known && !known->found) {
      std::string path = known->path();
      fd = open_at(root, path, kCreate, 0666);
      if (fd >= 0) made = std::move(path);
    }
    if (fd < 0) fd = open_at(root, look.text, kFlags);
    if (fd < 0 && names_nothing(errno)) {
      // An entry in other case is written; with none, the last component as given is created.
      const std::optional<Resolved> r = resolver.resolve(look, true);
      if (r && r->found) fd = open_at(root, r->path(), kFlags);
      if (r && !r->found) {
        std::string path = r->path();
        fd = open_at(root, path, kCreate, 0666);
        if (fd >= 0) made = std::move(path);
      }
    }
    if (!made.empty()) {
      // A file just created is no directory.
      resolver.created(made);
      return std::make_unique<PosixFile>(fd, true, true);
    }
  }
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);  // a directory is not a file
    return nullptr;
  }
  // Opened for writing with O_TRUNC: a regular file holds only what the stream writes.
  return std::make_unique<PosixFile>(fd, for_writing, for_writing && S_ISREG(st.st_mode));
}

// The status of what the entry leads to. With link given, the entry itself is
// looked at first (one call where it is no symbolic link), and link tells
// whether it is one.
bool stat_entry(Resolver& resolver, const Rooted& root, const Lookup& look, struct stat& st,
                bool* link = nullptr) {
  if (resolver.known_missing(look)) {
    errno = ENOENT;
    return false;
  }
  return on_entry(resolver, root, look, [&](const std::string& path) {
    if (!stat_at(root, path, st, link)) return false;
    std::optional<std::int64_t> file_size;
    if (S_ISREG(st.st_mode)) file_size = static_cast<std::int64_t>(st.st_size);
    resolver.saw(path, file_size);
    return true;
  });
}

}  // namespace

PosixHost::PosixHost(Listings listings)
    : resolver_(std::make_unique<Resolver>(listings, std::make_unique<PosixNameCalls>())) {}
PosixHost::~PosixHost() = default;

std::uint64_t PosixHost::directory_reads() const { return resolver_->directory_reads(); }

void PosixHost::set_root(std::string_view path, RootKind kind) {
  // A web root starts the roots of a new run.
  if (kind == RootKind::kWeb) roots_.clear();
  Root root;
  HostPath host;
  // The empty text is the current directory, whose normal form has no components.
  if (!path.empty() && !normal_host_path(path, host)) return;
  if (!path.empty()) {
    root.text = host.text;
    root.count = host.count;
    root.absolute = host.absolute;
  }
  root.path = host;
  const std::size_t index = roots_.size();
  // The root as the disk spells it, each component found as any path's is.
  Beneath::Locate locate = [this, index]() -> std::optional<std::string> {
    const Root& r = roots_[index];
    if (r.count == 0) return r.text;
    const std::optional<Resolved> found = resolver_->resolve(r.path);
    if (!found || !found->found) return std::nullopt;
    return found->path();
  };
  root.beneath = std::make_unique<Beneath>(std::move(locate), kind == RootKind::kWeb);
  roots_.push_back(std::move(root));
}

Rooted PosixHost::root_of(const HostPath& look) const {
  Rooted found;
  if (look.count == 0) return found;
  for (const Root& root : roots_) {
    if (found.beneath && root.count <= found.count) continue;
    if (root.absolute != look.absolute || look.count <= root.count) continue;
    if (root.count == 0) {
      // The current directory holds every relative path that does not climb out of it.
      if (!root.absolute && (look.text == ".." || look.text.starts_with("../"))) continue;
    } else if (!look.text.starts_with(root.text) || look.text[root.text.size()] != '/') {
      continue;
    }
    found = Rooted{root.beneath.get(), root.count, root.absolute};
  }
  return found;
}

void PosixHost::begin_step() {
  resolver_->begin_step();
  for (const Root& root : roots_) root.beneath->begin_step();
}
void PosixHost::end_steps() { resolver_->end_steps(); }

std::unique_ptr<File> PosixHost::open_binary(std::string_view path, bool for_writing) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return nullptr;
  return open_fd(*resolver_, root_of(*look), *look, for_writing);
}

#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
namespace {
// The flags of a new unnamed file.
constexpr int kUnnamedFlags = O_WRONLY | O_TMPFILE | O_CLOEXEC;

// Gives the unnamed file open on fd the name in dir: by its descriptor, or,
// where naming a descriptor needs a privilege that naming its entry in /proc
// does not, by that entry; refused says that the first was refused before, and
// is set once it is. False when the name could not be given.
bool link_descriptor(int fd, int dir, const char* name, bool& refused) {
  if (!refused && ::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  if (!refused && errno != ENOENT && errno != EPERM) return false;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dir, name, AT_SYMLINK_FOLLOW) != 0) return false;
  refused = true;
  return true;
}
}  // namespace
#endif

std::unique_ptr<File> PosixHost::open_unnamed_binary(std::string_view path,
                                                     std::optional<std::uint32_t> permissions) {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
  const Lookup* look = resolver_->prepare(path);
  if (unnamed_refused_.load(std::memory_order_relaxed) || !look || look->count == 0) return nullptr;
  // Only the directory matters here; the name is judged when the file gets it.
  Unnamed unnamed;
  std::string dir_text;
  unnamed.free_known = resolver_->made_free(*look);
  if (unnamed.free_known) {
    // What resolve_known() would give, without its copies; kept for the link.
    unnamed.free_path.assign(path);
    dir_text.assign(look->parent());
    unnamed.free_text = join_host_text(dir_text, look->name());
    unnamed.free_changes = resolver_->made_changes();
  } else {
    std::optional<Resolved> r = resolver_->resolve_known(*look, true);
    if (!r) r = resolver_->resolve(*look, true);
    if (!r || r->name == "..") return nullptr;
    dir_text = std::move(r->dir);
  }
  // The kernel takes the umask off the bits, as for any file it creates.
  const mode_t bits = permissions ? static_cast<mode_t>(*permissions & 0777) : 0666;
  unnamed.root = root_of(*look);
  int fd = -1;
  if (unnamed.root.beneath) {
    const int dir = unnamed.root.beneath->folder(below(unnamed.root, dir_text));
    if (dir == -1) return nullptr;
    fd = ::openat(dir, ".", kUnnamedFlags, bits);
  } else {
    fd = ::open(dir_text.empty() ? "." : dir_text.c_str(), kUnnamedFlags, bits);
  }
  if (fd < 0) {
    unnamed_failed();
    return nullptr;
  }
  return unnamed_file(fd, std::move(unnamed));
#else
  static_cast<void>(path);
  static_cast<void>(permissions);
  return nullptr;
#endif
}

void PosixHost::unnamed_failed() {
  // A file system (or a kernel) without unnamed files: the run writes named ones.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    unnamed_refused_.store(true, std::memory_order_relaxed);
  }
}

std::unique_ptr<File> PosixHost::unnamed_file(int fd, Unnamed unnamed) {
  auto file = std::make_unique<PosixFile>(fd, true, true);
  file->set_linker([this, unnamed = std::move(unnamed)](int named, std::string_view to) mutable {
    return link_unnamed(named, to, unnamed);
  });
  return file;
}

bool PosixHost::link_unnamed(int fd, std::string_view path, Unnamed& unnamed) {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
  // The link itself fails where the exact name is there; another spelling is looked for here.
  std::string to;
  Rooted root = unnamed.root;
  if (unnamed.ahead && unnamed.ahead->named) {
    // Named ahead under the target's own name: only the lists learn of it.
    if (!unnamed.free_known || path != unnamed.free_path || unnamed.ahead->kept) return false;
    unnamed.ahead->kept = true;
    resolver_->created(unnamed.free_text);
    return true;
  }
  if (unnamed.free_known && path == unnamed.free_path && resolver_->made_changes() == unnamed.free_changes) {
    // Still free in the same made directory: resolved as when the file was opened.
    to = std::move(unnamed.free_text);
    unnamed.free_known = false;
  } else {
    const Lookup* look = resolver_->prepare(path);
    if (!look || look->count == 0) return false;
    std::optional<Resolved> r = resolver_->resolve_known(*look, true);
    if (!r) r = resolver_->resolve(*look, true);
    if (!r || r->found || r->name == "..") return false;
    to = r->path();
    root = root_of(*look);
  }
  const Place at = place(root, to);
  if (at.dir == -1 || !link_descriptor(fd, at.dir, at.name, descriptor_links_refused_)) return false;
  resolver_->created(to);
  return true;
#else
  static_cast<void>(fd);
  static_cast<void>(path);
  static_cast<void>(unnamed);
  return false;
#endif
}

// A page's file work for another thread: only system calls on the handles of
// the source's and the target's folders, which it holds, so that the walk may
// let go of them meanwhile; no lookup of the host's.
class PosixHost::Work final : public FileWork {
 public:
  explicit Work(PosixHost& host) : host_(host) {}
  // A name given ahead that the walk never took goes with the work.
  ~Work() override {
    if (ahead_ && ahead_->named && !ahead_->kept) unname_target();
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  std::unique_ptr<File> open_source() override {
    if (!has_source_) return nullptr;
    // As open_binary opens it: never a FIFO's wait, only a regular file; a
    // symbolic link at its end is left to the walk, which follows it while it stays below.
    const int fd = ::openat(source_dir_ ? source_dir_->fd() : AT_FDCWD, source_name_.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    return regular_source(fd);
  }

  std::unique_ptr<File> open_target(std::optional<std::uint32_t> permissions) override {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
    if (!has_target_ || host_.unnamed_refused_.load(std::memory_order_relaxed)) return nullptr;
    const mode_t bits = permissions ? static_cast<mode_t>(*permissions & 0777) : 0666;
    const int fd = target_dir_ ? ::openat(target_dir_->fd(), ".", kUnnamedFlags, bits)
                               : ::open(target_text_.empty() ? "." : target_text_.c_str(), kUnnamedFlags, bits);
    if (fd < 0) {
      host_.unnamed_failed();
      return nullptr;
    }
    // Only a file born in a folder the host made, under a name free there, is named ahead.
    made_fd_ = -1;
    ahead_.reset();
    Unnamed unnamed = unnamed_;
    if (unnamed.free_known && target_dir_ && !target_name_.empty()) {
      made_fd_ = fd;
      ahead_ = std::make_shared<Unnamed::Ahead>();
      unnamed.ahead = ahead_;
    }
    return host_.unnamed_file(fd, std::move(unnamed));
#else
    static_cast<void>(permissions);
    return nullptr;
#endif
  }

  bool holds_target() const override { return has_target_; }

  bool name_target() override {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
    if (made_fd_ < 0 || !ahead_ || ahead_->named) return false;
    // The host's own note of refused descriptor links is the walk's: this thread finds out for itself.
    bool refused = false;
    if (!link_descriptor(made_fd_, target_dir_->fd(), target_name_.c_str(), refused)) return false;
    struct stat st;
    if (::fstat(made_fd_, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
    ahead_->named = true;
    return true;
#else
    return false;
#endif
  }

  void unname_target() override {
    if (!ahead_ || !ahead_->named || ahead_->kept) return;
    ahead_->named = false;
    // Only the file it named: the folder is one that only this run writes into.
    struct stat st;
    const int dir = target_dir_->fd();
    if (::fstatat(dir, target_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_) {
      ::unlinkat(dir, target_name_.c_str(), 0);
    }
  }

 private:
  friend class PosixHost;
  PosixHost& host_;
  bool has_source_ = false;
  std::shared_ptr<const FolderHandle> source_dir_;  // null: source_name_ is from the current directory
  std::string source_name_;
  bool has_target_ = false;
  std::shared_ptr<const FolderHandle> target_dir_;  // null: the folder is target_text_
  std::string target_text_;
  std::string target_name_;      // the target's entry in target_dir_
  Unnamed unnamed_;
  int made_fd_ = -1;             // the file open_target made last, where it may be named ahead
  std::shared_ptr<Unnamed::Ahead> ahead_;
  dev_t device_ = 0;             // the file it named
  ino_t inode_ = 0;
};

std::unique_ptr<FileWork> PosixHost::prepare_work(std::string_view source, std::string_view target) {
  auto work = std::make_unique<Work>(*this);
  if (const Lookup* look = resolver_->prepare(source); look && look->count != 0) {
    const Rooted root = root_of(*look);
    if (!root.beneath) {
      work->source_name_ = look->text;
      work->has_source_ = true;
    } else if (const Place at = place(root, look->text); at.dir != -1) {
      const std::size_t cut = at.rest.rfind('/');
      work->source_dir_ = root.beneath->hold(cut == std::string_view::npos ? std::string_view() : at.rest.substr(0, cut));
      work->source_name_ = at.name;
      work->has_source_ = work->source_dir_ != nullptr;
    }
  }
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
  if (target.empty() || unnamed_refused_.load(std::memory_order_relaxed)) return work;
  const Lookup* look = resolver_->prepare(target, 1);
  if (!look || look->count == 0) return work;
  Unnamed& unnamed = work->unnamed_;
  unnamed.free_known = resolver_->made_free(*look);
  if (!unnamed.free_known && !resolver_->known_missing(*look)) return work;
  if (unnamed.free_known) {
    unnamed.free_path.assign(target);
    unnamed.free_text.assign(look->text);
    unnamed.free_changes = resolver_->made_changes();
  }
  unnamed.root = root_of(*look);
  const std::string_view dir = look->parent();
  if (unnamed.root.beneath) {
    work->target_dir_ = unnamed.root.beneath->hold(below(unnamed.root, dir));
    work->has_target_ = work->target_dir_ != nullptr;
    if (unnamed.free_known) work->target_name_ = look->name();
  } else {
    work->target_text_ = dir;
    work->has_target_ = true;
  }
#endif
  return work;
}

std::unique_ptr<File> PosixHost::open_locked(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || look->count == 0) return nullptr;
  const std::optional<Resolved> r = resolver_->resolve(*look);
  if (!r || r->name == "..") return nullptr;
  const std::string host_path = r->path();
  // Not through a link; a FIFO opens at once (or fails) rather than waiting for a reader.
  const int fd =
      ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  // Emptied only once it is known to be a regular file that no other run holds.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!r->found) resolver_->created(host_path);
  return std::make_unique<PosixFile>(fd, true, true);
}

std::unique_ptr<File> PosixHost::create_new_binary(std::string_view path,
                                                   std::optional<std::uint32_t> permissions,
                                                   InTheWay in_the_way) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || look->count == 0) return nullptr;
  const std::optional<Resolved> r = resolver_->resolve(*look);
  if (!r || r->name == "..") return nullptr;
  if (r->found && in_the_way == InTheWay::kKept) return nullptr;
  const Rooted root = root_of(*look);
  if (r->found) {
    // unlink() removes a link itself; a directory of that name stays, and the creation fails.
    const std::string old_path = r->path();
    const Place old_at = place(root, old_path);
    if (old_at.dir == -1 || (::unlinkat(old_at.dir, old_at.name, 0) != 0 && !names_nothing(errno))) {
      return nullptr;
    }
    resolver_->removed(old_path);
  }
  // O_EXCL fails on any entry, a link that leads nowhere included: nothing is written through one.
  const std::string new_path = join_host_text(r->dir, look->name());
  const Place at = place(root, new_path);
  if (at.dir == -1) return nullptr;
  // Born readable by its owner only, so that nobody else can open it before it
  // has its bits: a page that only its owner may read is never open to others.
  const int fd = ::openat(at.dir, at.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  resolver_->created(new_path);
  const mode_t bits = permissions ? static_cast<mode_t>(*permissions & 07777) : 0666 & ~process_umask();
  if (::fchmod(fd, bits) != 0) {
    ::close(fd);
    ::unlinkat(at.dir, at.name, 0);
    resolver_->removed(new_path);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, true, true);
}

std::optional<FileStatus> PosixHost::status(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return std::nullopt;
  struct stat st;
  bool link = false;
  const Rooted root = root_of(*look);
  if (!stat_entry(*resolver_, root, *look, st, &link)) {
    if (errno != EXDEV || !root.beneath) return std::nullopt;
    FileStatus out;
    out.is_link = true;
    out.leads_out = true;
    return out;
  }
  FileStatus status;
  status.is_link = link;
  // A link below a target root is told as itself: it is never followed there.
  const bool own_link = S_ISLNK(st.st_mode);
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_special = !S_ISREG(st.st_mode) && !status.is_directory && !own_link;
  status.size = status.is_directory || own_link ? 0 : static_cast<std::int64_t>(st.st_size);
  status.mtime = FileTime(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int32_t>(st.st_mtim.tv_nsec));
  status.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  return status;
}

bool PosixHost::set_times(std::string_view path, FileTime time) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time.seconds);
  times[0].tv_nsec = time.nanoseconds;
  times[1] = times[0];
  const Rooted root = root_of(*look);
  return on_entry(*resolver_, root, *look, [&](const std::string& p) {
    const Place at = place(root, p);
    return at.dir != -1 && ::utimensat(at.dir, at.name, times, root.beneath ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  });
}

bool PosixHost::exists(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return false;
  if (look->count == 0) return lstat_ok(look->text);
  const Rooted root = root_of(*look);
  if (root.beneath && !root.beneath->follows_inside()) {
    // Below a target root only what is reached without a link is there: a link
    // on the way or in the entry's place is replaced where the walk writes.
    return on_entry(*resolver_, root, *look, [&](const std::string& p) {
      // A folder reached so, unless it has been removed since.
      const std::string_view rest = below(root, p);
      if (root.beneath->kept(rest) && !drop_removed(*resolver_, root, p, rest)) return true;
      const Place at = place(root, p);
      struct stat st;
      if (at.dir == -1 || ::fstatat(at.dir, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      errno = EEXIST;  // a link is there: no other spelling is looked for
      return !S_ISLNK(st.st_mode);
    });
  }
  // The exact spelling is what resolve() tries first; only a miss needs the rest.
  if (resolver_->exact_exists(look->text)) return true;
  const std::optional<Resolved> r = resolver_->resolve(*look, true);
  return r && r->found;
}

bool PosixHost::make_directory(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return false;
  const std::optional<Resolved> r = resolver_->resolve(*look);
  if (!r) return false;
  const std::string made = r->path();
  const Rooted root = root_of(*look);
  const Place at = place(root, made);
  if (at.dir == -1) return false;
  if (r->found) {
    // An entry in any letter case counts as existing; below a target root a
    // link there is replaced by the folder, never followed.
    if (!root.beneath || root.beneath->follows_inside() || !is_link_at(at)) return false;
    if (::unlinkat(at.dir, at.name, 0) != 0) return false;
    resolver_->removed(made);
  }
  if (::mkdirat(at.dir, at.name, 0777) != 0) return false;
  resolver_->made_directory(made);
  return true;
}

bool PosixHost::remove(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return false;
  const Rooted root = root_of(*look);
  return on_entry(*resolver_, root, *look, [&](const std::string& p) {
    const Place at = place(root, p);
    if (at.dir == -1 || ::unlinkat(at.dir, at.name, 0) != 0) return false;
    resolver_->removed(p);
    return true;
  });
}

bool PosixHost::remove_directory(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path)) return false;
  const Rooted root = root_of(*look);
  // AT_REMOVEDIR never follows a link in the last component: it fails on one.
  return on_entry(*resolver_, root, *look, [&](const std::string& p) {
    const Place at = place(root, p);
    if (at.dir == -1 || ::unlinkat(at.dir, at.name, AT_REMOVEDIR) != 0) return false;
    resolver_->removed(p);
    // A handle kept of the folder would name nothing now.
    if (root.beneath) root.beneath->forget(below(root, p));
    return true;
  });
}

bool PosixHost::rename(std::string_view from, std::string_view to) {
  const Lookup* source = resolver_->prepare(from, 0);
  const Lookup* target = resolver_->prepare(to, 1);
  if (!source || !target) return false;
  const std::optional<Resolved> new_entry = resolver_->resolve(*target);
  if (!new_entry) return false;
  std::string new_path = new_entry->path();
  if (new_entry->found) {
    // Only a change of letter case of the entry itself may meet an existing name.
    const std::optional<Resolved> old_entry = resolver_->resolve(*source);
    if (!old_entry || !old_entry->found || new_path != old_entry->path()) return false;
    new_path = join_host_text(new_entry->dir, target->name());
    if (new_path == old_entry->path()) return true;
  }
  const Rooted from_root = root_of(*source);
  const Place to_at = place(root_of(*target), new_path);
  if (to_at.dir == -1) return false;
  const auto move = [&](const std::string& old_path) {
    const Place from_at = place(from_root, old_path);
    if (from_at.dir == -1) return false;
    bool done = ::renameat2(from_at.dir, from_at.name, to_at.dir, to_at.name, RENAME_NOREPLACE) == 0;
    // A file system without the no-replace flag: the check above has to do.
    if (!done && (errno == EINVAL || errno == ENOSYS)) {
      struct stat st;
      done = ::fstatat(to_at.dir, to_at.name, &st, AT_SYMLINK_NOFOLLOW) != 0 &&
             ::renameat(from_at.dir, from_at.name, to_at.dir, to_at.name) == 0;
    }
    if (done) resolver_->moved(old_path, new_path);
    return done;
  };
  return on_entry(*resolver_, *source, move);
}

bool PosixHost::replace(std::string_view from, std::string_view to) {
  const Lookup* source = resolver_->prepare(from, 0);
  const Lookup* target = resolver_->prepare(to, 1);
  if (!source || !target) return false;
  // The exact spelling is the new path whether or not an entry is there, so
  // a known directory needs no look at it.
  std::optional<Resolved> new_entry = resolver_->resolve_known(*target, true);
  if (!new_entry) new_entry = resolver_->resolve(*target);
  if (!new_entry) return false;
  const std::string new_path = new_entry->path();
  const Rooted from_root = root_of(*source);
  const Place to_at = place(root_of(*target), new_path);
  if (to_at.dir == -1) return false;
  return on_entry(*resolver_, *source, [&](const std::string& old_path) {
    const Place from_at = place(from_root, old_path);
    if (from_at.dir == -1 || ::renameat(from_at.dir, from_at.name, to_at.dir, to_at.name) != 0) return false;
    resolver_->moved(old_path, new_path);
    return true;
  });
}

std::optional<std::string> PosixHost::stored_name(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return std::nullopt;
  // Stored as spelt: resolve() would find the exact spelling first.
  const bool spelt = look->count != 0 && look->name() != "..";
  if (spelt && resolver_->exact_exists(look->text)) return std::string(look->name());
  const std::optional<Resolved> r = resolver_->resolve(*look, spelt);
  if (!r || !r->found || r->name == "..") return std::nullopt;
  // Given back in the caller's encoding, so that only a difference of case shows.
  if (r->transcoded) return utf8_to_windows1252(r->name);
  return r->name;
}

std::optional<std::string> PosixHost::utf8_name(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || !needs_windows1252_step(look->name())) return std::nullopt;
  const std::optional<Resolved> r = resolver_->resolve(*look);
  if (!r || !r->found || !r->transcoded) return std::nullopt;
  return r->name;
}

std::optional<std::vector<DirEntry>> PosixHost::list_directory(std::string_view path,
                                                               const SizeLookup* known) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return std::nullopt;
  DirHandle handle;
  on_entry(*resolver_, *look, [&](const std::string& p) {
    handle.reset(::opendir(p.c_str()));
    return handle != nullptr;
  });
  if (!handle) return std::nullopt;
  const int dir_fd = ::dirfd(handle.get());
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry item;
    item.name = name;
    // The kind the directory itself reports spares a status call where it
    // settles the entry: a real directory, or a regular file of known size.
    if (entry->d_type == DT_DIR) {
      item.is_directory = true;
      entries.push_back(std::move(item));
      continue;
    }
    if (entry->d_type == DT_REG && known != nullptr) {
      if (const std::optional<std::int64_t> size =
              known->known_size(path, name, static_cast<std::uint64_t>(entry->d_ino))) {
        item.size = *size;
        entries.push_back(std::move(item));
        continue;
      }
    }
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) {
        item.is_directory = true;
      } else if (S_ISLNK(st.st_mode)) {
        // A link counts as its file's size, never as a directory: a loop of links ends here.
        struct stat linked;
        if (::fstatat(dir_fd, entry->d_name, &linked, 0) == 0 && S_ISREG(linked.st_mode)) {
          item.size = static_cast<std::int64_t>(linked.st_size);
        }
      } else if (S_ISREG(st.st_mode)) {
        item.size = static_cast<std::int64_t>(st.st_size);
      }
    }
    entries.push_back(std::move(item));
  }
  return in_name_order(std::move(entries));
}

std::optional<FileIdentity> PosixHost::identity(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  struct stat st;
  if (!look || !stat_entry(*resolver_, root_of(*look), *look, st)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

int PosixHost::open_folder(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return -1;
  int fd = -1;
  on_entry(*resolver_, *look, [&](const std::string& p) {
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0;
  });
  return fd;
}

std::optional<std::vector<FileIdentity>> PosixHost::ancestry(std::string_view path) {
  int fd = open_folder(path);
  if (fd < 0) return std::nullopt;
  // Each '..' is taken from the directory itself, so a link on the way is
  // left where the kernel resolved it: these are the real parents.
  std::vector<FileIdentity> chain;
  for (;;) {
    struct stat st;
    if (::fstat(fd, &st) != 0) break;
    const FileIdentity id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (!chain.empty() && chain.back() == id) break;  // the root is its own parent
    chain.push_back(id);
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    if (fd < 0) break;
  }
  if (fd >= 0) ::close(fd);
  if (chain.empty()) return std::nullopt;
  return chain;
}

std::optional<DiskRoom> PosixHost::room(std::string_view path) {
  int fd = open_folder(path);
  if (fd < 0) return std::nullopt;
  struct statvfs vfs;
  const bool ok = ::fstatvfs(fd, &vfs) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  // A file system that keeps no count of file numbers (f_files 0) has no bound on them.
  return DiskRoom{static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize),
                  vfs.f_files == 0 ? UINT64_MAX : static_cast<std::uint64_t>(vfs.f_favail)};
}

std::unique_ptr<Host> make_native_host() {
  // A write past the process's limit on a file's size fails (EFBIG) like one
  // that meets a full disk, and the run ends in order, instead of the signal
  // ending the process in the middle of a file.
  ::signal(SIGXFSZ, SIG_IGN);
  return std::make_unique<PosixHost>();
}

}  // namespace pelmo
