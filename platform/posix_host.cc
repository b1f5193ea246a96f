#include "platform/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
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

#include "common/names.h"
#include "platform/path_rules.h"
#include "platform/posix_file.h"
#include "platform/step_table.h"

namespace pelmo {
namespace {

// "nul" names the null device; the services that change an entry refuse it,
// so the device node itself is never stamped, removed or renamed.
constexpr char kNullDevicePath[] = "/dev/null";

// What an exact-spelling attempt fails with when the text names nothing.
bool names_nothing(int error) { return error == ENOENT || error == ENOTDIR; }

bool lstat_ok(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// dir followed by name; "" is the current directory.
std::string append(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(fold_ascii(static_cast<unsigned char>(c)));
  return key;
}

// Hash and equality of names ignoring ASCII case, for lists keyed by name.
struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return hash_name(name); }
};
struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return names_equal(a, b); }
};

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

// The first eight bytes of name as a number that orders as the bytes do
// (unsigned, the first one highest); a shorter name reads zeros past its end.
std::uint64_t name_head(std::string_view name) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint64_t byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    head = (head << 8) | byte;
  }
  return head;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

// The names of a directory as numbers (hash_name, which ignores ASCII case),
// in an open table of 4 bytes a slot: a number that is not there belongs to
// no name of the directory, while one that is there may belong to any.
class NameNumbers {
 public:
  void insert(std::string_view name) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    if (place(number(name))) ++used_;
  }
  bool may_hold(std::string_view name) const {
    if (slots_.empty()) return false;
    const std::uint32_t n = number(name);
    for (std::size_t i = start(n);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == n) return true;
      if (slots_[i] == 0) return false;
    }
  }

 private:
  // Never 0, which marks a free slot.
  static std::uint32_t number(std::string_view name) {
    const auto n = static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(hash_name(name)) * 0x9E3779B97F4A7C15u) >> 32);
    return n == 0 ? 1 : n;
  }
  std::size_t start(std::uint32_t n) const { return n & (slots_.size() - 1); }
  // Puts n in its slot; false when it was there.
  bool place(std::uint32_t n) {
    for (std::size_t i = start(n);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == n) return false;
      if (slots_[i] == 0) {
        slots_[i] = n;
        return true;
      }
    }
  }
  void grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
    for (const std::uint32_t n : old) {
      if (n != 0) place(n);
    }
  }

  std::vector<std::uint32_t> slots_;  // a power of two long, at most half used
  std::size_t used_ = 0;
};

// The entries of the directories read so far, by name folded to lower case.
// A directory's entry list is kept only while the kernel reports every change
// to it (inotify): creations, removals and renames, made through this host or
// by anyone else, are applied before the list is used again. Where the
// kernel cannot watch, every miss reads the directory anew. Kept for the run
// (the way of systems without such reports), a list is brought up to date
// with this host's own changes only: what others change in a directory
// already read is not seen.
//
// Within a step of a walk the reports are read only once, at the step's first
// lookup, and the path of each directory is watched only once; the host's own
// changes are applied to the lists as it makes them, so they are seen at once.
// Their reports, read later, apply again without harm: a name's last report
// decides whether it is there, whatever the list held before.
//
// Only names with a capital letter are kept: a name without one is its own
// folded spelling, which the resolver tries on disk. Target directories, whose
// names pelmo writes, mostly hold none, so their lists stay empty. A watched
// list also keeps every name as a number (NameNumbers): a name whose number
// is not there is known to be missing in every letter case, without a look
// at the disk (the new targets of a first run).
class DirectoryCache {
 public:
  // The kept names, by any spelling that equals them ignoring case.
  using Names = std::unordered_map<std::string, std::vector<std::string>, FoldedHash, FoldedEqual>;
  using Similar = std::vector<std::string>;  // kept names equal to one ignoring case
  // A watched directory's list.
  struct Watched {
    Names names;          // with a capital letter
    NameNumbers numbers;  // every name
  };

  explicit DirectoryCache(Listings listings)
      : trusting_(listings == Listings::kKept), unavailable_(listings != Listings::kWatched) {}
  ~DirectoryCache() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryCache(const DirectoryCache&) = delete;
  DirectoryCache& operator=(const DirectoryCache&) = delete;

  // The names with a capital letter in dir that equal wanted ignoring case;
  // empty when dir is no directory that can be read.
  std::optional<Similar> similar(std::string_view dir_text, std::string_view wanted) {
    const std::string dir(dir_text);
    if (trusting_) {
      auto it = trusted_.find(dir);
      if (it == trusted_.end()) {
        std::optional<Names> names = read_names(dir);
        if (!names) return std::nullopt;
        it = trusted_.emplace(dir, std::move(*names)).first;
      }
      return pick(it->second, wanted);
    }
    if (watching()) {
      const int wd = watch(dir);
      if (wd == kMissing) return std::nullopt;
      if (wd >= 0) {
        if (listings_.find(wd) == listings_.end()) {
          NameNumbers numbers;
          std::optional<Names> names = read_names(dir, &numbers);
          if (!names) return std::nullopt;
          listings_.emplace(wd, Watched{std::move(*names), std::move(numbers)});
          if (made_paths_.erase(path_number(dir)) != 0) listed_paths_[path_number(dir)] = wd;
          drain();  // changes made while the directory was being read
        }
        const auto it = listings_.find(wd);
        if (it != listings_.end()) return pick(it->second.names, wanted);
      }
    }
    const std::optional<Names> names = read_names(dir);
    if (!names) return std::nullopt;
    return pick(*names, wanted);
  }

  // Within a step that has read the reports: similar() from dir's kept list,
  // with no system call; empty when the list is not known to be current.
  std::optional<Similar> known_similar(std::string_view dir, std::string_view wanted) {
    if (trusting_) {
      const auto it = trusted_.find(std::string(dir));
      if (it == trusted_.end()) return std::nullopt;
      return pick(it->second, wanted);
    }
    if (!stepping_ || !polled_) return std::nullopt;
    const int* watched = step_watches_.find(dir);
    if (watched == nullptr) return std::nullopt;
    const auto it = listings_.find(*watched);
    if (it == listings_.end()) return std::nullopt;
    return pick(it->second.names, wanted);
  }

  // The host itself has added (or removed) the entry name in dir.
  void changed(std::string_view dir, std::string_view name, bool added) {
    if (trusting_) {
      const auto it = trusted_.find(std::string(dir));
      if (it != trusted_.end()) {
        if (added) {
          add(it->second, name);
        } else {
          drop(it->second, name);
        }
      }
      // The entry may be a directory, made, removed or moved: its lists and
      // those below it are read again when needed.
      std::string below = dir == "." ? std::string() : std::string(dir);
      if (!below.empty() && below.back() != '/') below += '/';
      below += name;
      trusted_.erase(below);
      trusted_.erase(trusted_.lower_bound(below + '/'), trusted_.lower_bound(below + char('/' + 1)));
      return;
    }
    if (!stepping_ || !polled_) return;  // the next lookup reads the reports anyway
    const int* watched = step_watches_.find(dir);
    if (watched == nullptr) {
      polled_ = false;  // a list kept under another path may hold dir: read the reports
      return;
    }
    const auto it = listings_.find(*watched);
    if (it == listings_.end()) return;
    if (added) {
      add(it->second, name);
    } else {
      drop(it->second.names, name);
    }
  }

  // The host itself has made the directory under the path: its list, once
  // read, tells the names missing in it (the targets of a first run).
  void made_directory(std::string_view path) { made_paths_.insert(path_number(path)); }

  // Within a step: true when dir's watched list, brought up to date with the
  // reports, holds no name equal to name ignoring case. Only a directory this
  // host has made and listed in an earlier step is asked about (its path is
  // watched again for that, once a step); for any other the answer is false.
  bool known_absent(std::string_view dir, std::string_view name) {
    if (trusting_ || !stepping_ || fd_ < 0) return false;
    const int* watched = polled_ ? step_watches_.find(dir) : nullptr;
    int wd = watched ? *watched : -1;
    if (watched == nullptr) {
      const auto listed = listed_paths_.find(path_number(dir));
      if (listed == listed_paths_.end() || listings_.find(listed->second) == listings_.end()) {
        return false;
      }
      if (!watching()) return false;
      wd = watch(std::string(dir));
    }
    const auto it = listings_.find(wd);
    return it != listings_.end() && !it->second.numbers.may_hold(name);
  }

  // A directory may have moved: paths are watched anew.
  void forget_paths() { step_watches_.clear(); }

  void begin_step() {
    stepping_ = true;
    polled_ = false;
    step_watches_.clear();
  }

  void end_steps() {
    stepping_ = false;
    polled_ = false;
    step_watches_.clear();
  }

  std::uint64_t reads() const { return reads_; }

 private:
  static constexpr std::uint32_t kWatchMask =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;
  static constexpr std::size_t kEventBufferSize = 65536;
  static constexpr int kMissing = -2;  // watch(): no directory under the path
  static constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;

  // True when the reports are to be read at this lookup.
  bool must_poll() const { return !stepping_ || !polled_; }

  // The watch descriptor of dir; kMissing when no directory is there, -1 when
  // it cannot be watched. Reads the reports when the lookup must.
  int watch(const std::string& dir) {
    if (!must_poll()) {
      if (const int* watched = step_watches_.find(dir)) return *watched;
    }
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
    if (wd < 0) return names_nothing(errno) ? kMissing : -1;
    if (must_poll()) {
      drain();
      polled_ = true;
    }
    if (stepping_) step_watches_.set(dir, wd);
    return wd;
  }

  // True when changes can be watched. A forked child shares the parent's
  // queue, so it drops what it inherited and watches on its own; a step that
  // has read the reports was begun in this process.
  bool watching() {
    if (fd_ >= 0 && must_poll() && owner_.foreign()) {
      ::close(fd_);
      fd_ = -1;
      listings_.clear();
      step_watches_.clear();
      unavailable_ = false;  // the parent could watch, so this process can try
    }
    if (fd_ < 0 && !unavailable_) {
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      unavailable_ = fd_ < 0;
      owner_.arm();
      events_.resize(kEventBufferSize);
    }
    return fd_ >= 0;
  }

  // Applies every change reported so far.
  void drain() {
    for (;;) {
      const ssize_t got = ::read(fd_, events_.data(), events_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      std::size_t pos = 0;
      while (pos + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
        inotify_event event;
        std::memcpy(&event, events_.data() + pos, sizeof event);
        const char* name = events_.data() + pos + sizeof event;
        apply(event, event.len ? std::string_view(name, ::strnlen(name, event.len)) : "");
        pos += sizeof event + event.len;
      }
      // Room was left for another report, so the queue is empty.
      if (static_cast<std::size_t>(got) + kLargestEvent <= events_.size()) return;
    }
  }

  void apply(const inotify_event& event, std::string_view name) {
    if (event.mask & IN_Q_OVERFLOW) {
      listings_.clear();  // changes were lost: every list is read anew
      return;
    }
    if (event.mask & IN_IGNORED) {
      step_watches_.erase_if([&](int wd) { return wd == event.wd; });
    }
    const auto it = listings_.find(event.wd);
    if (it == listings_.end()) return;
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF)) {
      listings_.erase(it);
    } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      add(it->second, name);
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      drop(it->second.names, name);
    }
  }

  static void add(Names& names, std::string_view name) {
    if (!has_capital(name)) return;
    std::vector<std::string>& same = names.try_emplace(std::string(name)).first->second;
    if (std::find(same.begin(), same.end(), name) == same.end()) same.emplace_back(name);
  }

  // A name that leaves keeps its number: that only sends a later lookup to the disk.
  static void add(Watched& watched, std::string_view name) {
    watched.numbers.insert(name);
    add(watched.names, name);
  }

  static void drop(Names& names, std::string_view name) {
    if (!has_capital(name)) return;
    const auto key = names.find(name);
    if (key == names.end()) return;
    std::erase(key->second, name);
    if (key->second.empty()) names.erase(key);
  }

  // The names with a capital letter in dir; numbers, when given, gets every name.
  std::optional<Names> read_names(const std::string& dir, NameNumbers* numbers = nullptr) {
    DirHandle handle(::opendir(dir.c_str()));
    if (!handle) return std::nullopt;
    ++reads_;
    Names names;
    while (const dirent* entry = ::readdir(handle.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (numbers != nullptr) numbers->insert(name);
      if (!has_capital(name)) continue;
      names.try_emplace(std::string(name)).first->second.emplace_back(name);
    }
    return names;
  }

  static Similar pick(const Names& names, std::string_view wanted) {
    const auto it = names.find(wanted);
    return it == names.end() ? Similar() : it->second;
  }

  bool trusting_;                        // lists are kept for the run without reports
  std::map<std::string, Names> trusted_;  // by directory path (sorted: a subtree is a range), while trusting_
  int fd_ = -1;                          // the inotify instance, made at the first miss
  ForkMark owner_;                       // knows the process that made it
  bool unavailable_ = false;             // not wanted, or the kernel refused an instance
  bool stepping_ = false;                // between begin_step() and end_steps()
  bool polled_ = false;                  // this step has read the reports
  std::vector<char> events_;             // room for one read of events
  std::unordered_map<int, Watched> listings_;  // by watch descriptor
  // Directories this host has made, by the number of their path: made and not
  // yet listed, and listed (with the watch it was read under). A number shared
  // by two paths costs at most a watch in vain: the answer is that of the
  // directory the path leads to now.
  static std::uint64_t path_number(std::string_view path) { return std::hash<std::string_view>{}(path); }
  std::unordered_set<std::uint64_t> made_paths_;
  std::unordered_map<std::uint64_t, int> listed_paths_;
  StepTable<int> step_watches_;          // paths watched in this step
  std::uint64_t reads_ = 0;              // directories read
};

// A program path prepared for the host: the host text of its normal form,
// which is tried first as the exact spelling.
using Lookup = HostPath;

// Where a path leads on disk.
struct Resolved {
  std::string dir;     // host text of the directory that holds the entry; "" is the current one
  std::string name;    // stored name of the entry, or the spelling a new one gets
  bool found = false;  // an entry is there
  bool transcoded = false;  // found as the UTF-8 text of a name in Windows-1252
  std::string path() const { return append(dir, name); }
};

class Resolver {
 public:
  explicit Resolver(Listings listings) : cache_(listings) {}

  // The prepared path; null when the text names nothing (empty, too long, NUL
  // byte). It is kept in one of two places (a service uses two paths at most),
  // valid until the next preparation in that place; their texts keep their memory.
  const Lookup* prepare(std::string_view path, std::size_t place = 0) {
    if (is_null_device(path)) path = kNullDevicePath;
    Lookup& look = prepared_[place];
    return normal_host_path(path, look) ? &look : nullptr;
  }

  // Resolves each component, the exact spelling first; empty when a directory
  // on the way is missing or the path has no last component. exact_missed
  // tells that the caller has just tried the exact text and found nothing.
  std::optional<Resolved> resolve(const Lookup& look, bool exact_missed = false) {
    if (std::optional<Resolved> known = resolve_known(look, exact_missed)) return known;
    if (look.count == 0) return std::nullopt;
    Resolved r = as_spelt(look, exact_missed);
    if (r.found || r.name == "..") return r;
    // Mostly only the last component is missing, so the parent is tried as
    // spelt first; only when it is not there is each component resolved.
    std::optional<DirectoryCache::Similar> similar = cache_.similar(here(r.dir), r.name);
    if (!similar && look.count > 1) {
      std::optional<std::string> walked = walk(look);
      if (!walked) return std::nullopt;
      if (*walked != r.dir) {
        // A directory on the way is stored in other case: the name as spelt
        // is looked for in it before any other spelling.
        r.dir = std::move(*walked);
        if (exact_exists(r.path())) {
          r.found = true;
          return r;
        }
      }
      similar = cache_.similar(here(r.dir), r.name);
    }
    if (!similar) return std::nullopt;
    if (!r.dir.empty()) saw(r.dir);  // it was listed or watched, so it is there
    settle(r, std::move(*similar));
    return r;
  }

  // Within a step: where a path leads, when the entries of its directory as
  // spelt are known without a system call; empty otherwise.
  std::optional<Resolved> resolve_known(const Lookup& look, bool exact_missed) {
    if (look.count == 0 || look.name() == "..") return std::nullopt;
    std::optional<DirectoryCache::Similar> similar =
        cache_.known_similar(here(look.parent()), look.name());
    if (!similar) return std::nullopt;
    Resolved r = as_spelt(look, exact_missed);
    if (!r.found) settle(r, std::move(*similar));
    return r;
  }

  // Within a step: true when the kept list of look's directory shows that no
  // entry equal to its name ignoring case is there, so the disk need not be asked.
  bool known_missing(const Lookup& look) {
    if (!stepping_ || look.count == 0 || look.name() == ".." || needs_windows1252_step(look.name())) {
      return false;
    }
    if (!cache_.known_absent(here(look.parent()), look.name())) return false;
    // The directory is watched, so it is there.
    if (!look.parent().empty()) saw(std::string(look.parent()));
    return true;
  }

  // The last component of look in its parent as spelt; found when the exact
  // text is there, which is tried unless the caller has just done so.
  Resolved as_spelt(const Lookup& look, bool exact_missed) {
    Resolved r;
    r.name = look.name();
    r.dir = look.parent();
    r.found = !exact_missed && exact_exists(look.text);
    return r;
  }

  // True when an entry is stored under exactly this host text (lstat); the
  // answer holds for the rest of a step, until this host changes an entry.
  bool exact_exists(const std::string& text) {
    if (stepping_) {
      if (const Known* known = facts_.find(text)) return known->fact != Fact::kMissing;
    }
    struct stat st;
    const bool there = ::lstat(text.c_str(), &st) == 0;
    if (stepping_ && (there || names_nothing(errno))) {
      facts_.set(text, {there ? Fact::kThere : Fact::kMissing});
    }
    return there;
  }

  // An entry is stored under exactly this host text; file_size: it leads to a
  // regular file of that size.
  void saw(const std::string& text, std::optional<std::int64_t> file_size = std::nullopt) {
    if (!stepping_) return;
    facts_.set(text, file_size ? Known{Fact::kFile, *file_size} : Known{Fact::kThere});
    // An entry was reached through its directory, so that is there too.
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string_view parent = std::string_view(text).substr(0, slash);
    const Known* known = facts_.find(parent);
    if (known == nullptr || known->fact == Fact::kMissing) facts_.set(parent, {Fact::kThere});
  }

  // This host has created an entry under the host text path.
  void created(const std::string& path) {
    // Another text may name the same entry through a link: what was missing may be there now.
    facts_.erase_if([](const Known& known) { return known.fact == Fact::kMissing; });
    saw(path);
    changed(path, true);
  }

  // This host has made a directory under the host text path.
  void made_directory(const std::string& path) {
    created(path);
    cache_.made_directory(path);
  }

  // This host has removed the entry under the host text path.
  void removed(const std::string& path) {
    facts_.clear();
    changed(path, false);
  }

  // This host has renamed the entry from one host text to another.
  void moved(const std::string& from, const std::string& to) {
    facts_.clear();
    changed(from, false);
    changed(to, true);
    cache_.forget_paths();  // a directory may have moved, and every path below it
    saw(to);
  }

  void begin_step() {
    stepping_ = true;
    facts_.clear();
    cache_.begin_step();
  }

  void end_steps() {
    stepping_ = false;
    facts_.clear();
    cache_.end_steps();
  }

  std::uint64_t directory_reads() const { return cache_.reads(); }

 private:
  static std::string_view here(std::string_view dir) { return dir.empty() ? "." : dir; }

  // Tells the cache about a change of the entry under the host text path.
  void changed(const std::string& path, bool added) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
      cache_.changed(".", path, added);
    } else {
      const std::string_view text = path;
      cache_.changed(slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1), added);
    }
  }

  // Turns r, whose exact spelling was tried, into the entry that stands for
  // its name: one of the similar names kept, or the folded spelling on disk.
  // When nothing stands for it, a name in Windows-1252 is looked for once
  // more as its UTF-8 text, as Windows reads a program's ANSI path.
  void settle(Resolved& r, DirectoryCache::Similar names) {
    settle_case(r, std::move(names));
    if (r.found || !needs_windows1252_step(r.name)) return;
    Resolved utf8{r.dir, windows1252_to_utf8(r.name), false};
    if (exact_exists(utf8.path())) {
      utf8.found = true;
    } else {
      std::optional<DirectoryCache::Similar> similar = cache_.similar(here(r.dir), utf8.name);
      if (!similar) return;
      settle_case(utf8, std::move(*similar));
      if (!utf8.found) return;
    }
    r.name = std::move(utf8.name);
    r.found = true;
    r.transcoded = true;
  }

  // settle() ignoring ASCII case only.
  void settle_case(Resolved& r, DirectoryCache::Similar names) {
    if (has_capital(r.name)) {
      std::string lower = folded(r.name);
      if (exact_exists(append(r.dir, lower))) names.push_back(std::move(lower));
    }
    if (names.empty()) return;
    // The exact entry wins even where only a stat missed it (a link that leads nowhere).
    if (exact_exists(r.path())) {
      r.found = true;
      return;
    }
    const std::optional<std::string_view> name = choose_name(names, r.name);
    if (!name) return;
    r.name = *name;
    r.found = true;
  }

  // The host text of every component but the last, each resolved in turn.
  std::optional<std::string> walk(const Lookup& look) {
    std::string dir = look.absolute ? "/" : "";
    std::string_view rest = look.parent();
    if (look.absolute) rest.remove_prefix(1);
    if (const std::size_t spelt = spelt_prefix(look); spelt != 0) {
      dir.assign(look.text, 0, spelt);
      rest = spelt == look.parent().size() ? std::string_view() : look.parent().substr(spelt + 1);
    }
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      const std::string exact = append(dir, part);
      if (part == ".." || exact_exists(exact)) {
        dir = exact;
        continue;
      }
      std::optional<DirectoryCache::Similar> similar = cache_.similar(here(dir), part);
      if (!similar) return std::nullopt;
      Resolved r{dir, std::string(part), false};
      settle(r, std::move(*similar));
      if (!r.found) return std::nullopt;
      dir = r.path();
    }
    return dir;
  }

  // The length of the longest leading part of look's parent whose text is
  // stored exactly as spelt (0 when none is). A part is there only when every
  // shorter one is, so it is found by halving, not by a look at each level:
  // a path n directories deep costs about log n looks, not n.
  std::size_t spelt_prefix(const Lookup& look) {
    const std::string_view parent = look.parent();
    ends_.clear();
    for (std::size_t i = look.absolute ? 1 : 0; i <= parent.size(); ++i) {
      if (i == parent.size() || parent[i] == '/') ends_.push_back(i);
    }
    const auto there = [&](std::size_t k) {
      probe_.assign(look.text, 0, ends_[k - 1]);
      return exact_exists(probe_);
    };
    // Components [0, low) are there and [high, n) are not, for the parts tried.
    std::size_t low = 0;
    std::size_t high = ends_.size() + 1;
    // From the deep end, where the missing part mostly is, in growing strides.
    for (std::size_t stride = 1, k = ends_.size(); k > low; stride *= 2) {
      if (there(k)) {
        low = k;
        break;
      }
      high = k;
      k = k > stride ? k - stride : 0;
    }
    while (high - low > 1) {
      const std::size_t mid = low + (high - low) / 2;
      if (there(mid)) {
        low = mid;
      } else {
        high = mid;
      }
    }
    return low == 0 ? 0 : ends_[low - 1];
  }

  enum class Fact { kMissing, kThere, kFile };
  struct Known {
    Fact fact = Fact::kMissing;
    std::int64_t size = 0;  // of a regular file (kFile)
  };

  DirectoryCache cache_;
  Lookup prepared_[2];                            // the paths of the service at work
  bool stepping_ = false;                         // between begin_step() and end_steps()
  StepTable<Known> facts_;                        // answers of this step, by host text
  std::vector<std::size_t> ends_;                 // spelt_prefix: where each component ends
  std::string probe_;                             // spelt_prefix: the part being tried
};

namespace {

// Runs op on the host text of the entry that look names: the exact spelling
// first, then, when that names nothing, the entry found ignoring case.
template <typename Op>
bool on_entry(Resolver& resolver, const Lookup& look, Op op) {
  if (op(look.text)) return true;
  if (!names_nothing(errno)) return false;
  const std::optional<Resolved> r = resolver.resolve(look, true);
  if (!r || !r->found) return false;
  const std::string path = r->path();
  return path != look.text && op(path);
}

std::unique_ptr<File> open_fd(Resolver& resolver, const Lookup& look, bool for_writing) {
  int fd = -1;
  if (!for_writing) {
    // Only a regular file is read: a FIFO would block the open and every read,
    // a device such as /dev/zero never ends. The open itself must not wait for
    // a FIFO's writer, so it does not block; the file is then asked what it is.
    on_entry(resolver, look, [&](const std::string& path) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      return fd >= 0;
    });
    if (fd < 0) return nullptr;
    struct stat st;
    const bool null_device = look.text == kNullDevicePath;
    // O_NONBLOCK changes nothing in the reads of a regular file; only the null
    // device has it taken off.
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || null_device) ||
        (!S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
      ::close(fd);
      return nullptr;
    }
    auto file = std::make_unique<PosixFile>(fd, false);
    if (S_ISREG(st.st_mode)) file->expect_size(static_cast<std::int64_t>(st.st_size));
    return file;
  } else {
    constexpr int kFlags = O_WRONLY | O_TRUNC | O_CLOEXEC;
    constexpr int kCreate = kFlags | O_CREAT | O_EXCL;
    std::string made;  // the host text of a file created here
    // Where the directory's entries are known, a new file is created at once.
    const std::optional<Resolved> known = resolver.resolve_known(look, true);
    if (known && !known->found) {
      std::string path = known->path();
      fd = ::open(path.c_str(), kCreate, 0666);
      if (fd >= 0) made = std::move(path);
    }
    if (fd < 0) fd = ::open(look.text.c_str(), kFlags);
    if (fd < 0 && names_nothing(errno)) {
      // An entry in other case is written; with none, the last component as given is created.
      const std::optional<Resolved> r = resolver.resolve(look, true);
      if (r && r->found) fd = ::open(r->path().c_str(), kFlags);
      if (r && !r->found) {
        std::string path = r->path();
        fd = ::open(path.c_str(), kCreate, 0666);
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

bool stat_entry(Resolver& resolver, const Lookup& look, struct stat& st) {
  if (resolver.known_missing(look)) return false;
  return on_entry(resolver, look, [&](const std::string& path) {
    if (::stat(path.c_str(), &st) != 0) return false;
    std::optional<std::int64_t> file_size;
    if (S_ISREG(st.st_mode)) file_size = static_cast<std::int64_t>(st.st_size);
    resolver.saw(path, file_size);
    return true;
  });
}

}  // namespace

PosixHost::PosixHost(Listings listings) : resolver_(std::make_unique<Resolver>(listings)) {}
PosixHost::~PosixHost() = default;

std::uint64_t PosixHost::directory_reads() const { return resolver_->directory_reads(); }

void PosixHost::begin_step() { resolver_->begin_step(); }
void PosixHost::end_steps() { resolver_->end_steps(); }

std::unique_ptr<File> PosixHost::open_binary(std::string_view path, bool for_writing) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return nullptr;
  return open_fd(*resolver_, *look, for_writing);
}

std::unique_ptr<File> PosixHost::open_unnamed_binary(std::string_view path,
                                                     std::optional<std::uint32_t> permissions) {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
  const Lookup* look = resolver_->prepare(path);
  if (unnamed_refused_ || !look || is_null_device(path) || look->count == 0) return nullptr;
  // Only the directory matters here; the name is judged when the file gets it.
  std::optional<Resolved> r = resolver_->resolve_known(*look, true);
  if (!r) r = resolver_->resolve(*look, true);
  if (!r || r->name == "..") return nullptr;
  // The kernel takes the umask off the bits, as for any file it creates.
  const mode_t bits = permissions ? static_cast<mode_t>(*permissions & 0777) : 0666;
  const int fd = ::open(r->dir.empty() ? "." : r->dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, bits);
  if (fd < 0) {
    // A file system (or a kernel) without unnamed files: the run writes named ones.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) unnamed_refused_ = true;
    return nullptr;
  }
  auto file = std::make_unique<PosixFile>(fd, true, true);
  file->set_linker([this](int unnamed, std::string_view name) { return link_unnamed(unnamed, name); });
  return file;
#else
  static_cast<void>(path);
  static_cast<void>(permissions);
  return nullptr;
#endif
}

bool PosixHost::link_unnamed(int fd, std::string_view path) {
#if defined(O_TMPFILE) && defined(AT_EMPTY_PATH)
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path) || look->count == 0) return false;
  // The link itself fails where the exact name is there; another spelling is looked for here.
  std::optional<Resolved> r = resolver_->resolve_known(*look, true);
  if (!r) r = resolver_->resolve(*look, true);
  if (!r || r->found || r->name == "..") return false;
  const std::string to = r->path();
  if (!descriptor_links_refused_ && ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) {
    resolver_->created(to);
    return true;
  }
  // Naming a descriptor may need a privilege that naming its entry in /proc does not.
  if (!descriptor_links_refused_ && errno != ENOENT && errno != EPERM) return false;
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  descriptor_links_refused_ = true;
  resolver_->created(to);
  return true;
#else
  static_cast<void>(fd);
  static_cast<void>(path);
  return false;
#endif
}

std::unique_ptr<File> PosixHost::open_locked(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path) || look->count == 0) return nullptr;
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
                                                   std::optional<std::uint32_t> permissions) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path) || look->count == 0) return nullptr;
  const std::optional<Resolved> r = resolver_->resolve(*look);
  if (!r || r->name == "..") return nullptr;
  if (r->found) {
    // unlink() removes a link itself; a directory of that name stays, and the creation fails.
    const std::string old_path = r->path();
    if (::unlink(old_path.c_str()) != 0 && !names_nothing(errno)) return nullptr;
    resolver_->removed(old_path);
  }
  // O_EXCL fails on any entry, a link that leads nowhere included: nothing is written through one.
  const std::string new_path = append(r->dir, look->name());
  // Born readable by its owner only, so that nobody else can open it before it
  // has its bits: a page that only its owner may read is never open to others.
  const int fd = ::open(new_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  resolver_->created(new_path);
  const mode_t bits = permissions ? static_cast<mode_t>(*permissions & 07777) : 0666 & ~process_umask();
  if (::fchmod(fd, bits) != 0) {
    ::close(fd);
    ::unlink(new_path.c_str());
    resolver_->removed(new_path);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, true, true);
}

std::optional<FileStatus> PosixHost::status(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  struct stat st;
  if (!look || !stat_entry(*resolver_, *look, st)) return std::nullopt;
  FileStatus status;
  status.is_directory = S_ISDIR(st.st_mode);
  // The null device is the host's own "nul", read and written as a file.
  status.is_special = !S_ISREG(st.st_mode) && !status.is_directory && !is_null_device(path);
  status.size = status.is_directory ? 0 : static_cast<std::int64_t>(st.st_size);
  status.mtime = FileTime(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int32_t>(st.st_mtim.tv_nsec));
  status.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  return status;
}

bool PosixHost::set_times(std::string_view path, FileTime time) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path)) return false;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time.seconds);
  times[0].tv_nsec = time.nanoseconds;
  times[1] = times[0];
  return on_entry(*resolver_, *look, [&](const std::string& p) {
    return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
  });
}

bool PosixHost::exists(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look) return false;
  if (look->count == 0) return lstat_ok(look->text);
  const std::optional<Resolved> r = resolver_->resolve(*look);
  return r && r->found;
}

bool PosixHost::make_directory(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path)) return false;
  const std::optional<Resolved> r = resolver_->resolve(*look);
  // An entry in any letter case counts as existing.
  if (!r || r->found || ::mkdir(r->path().c_str(), 0777) != 0) return false;
  resolver_->made_directory(r->path());
  return true;
}

bool PosixHost::remove(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path)) return false;
  return on_entry(*resolver_, *look, [&](const std::string& p) {
    if (::unlink(p.c_str()) != 0) return false;
    resolver_->removed(p);
    return true;
  });
}

bool PosixHost::rename(std::string_view from, std::string_view to) {
  const Lookup* source = resolver_->prepare(from, 0);
  const Lookup* target = resolver_->prepare(to, 1);
  if (!source || !target || is_null_device(from) || is_null_device(to)) return false;
  const std::optional<Resolved> new_entry = resolver_->resolve(*target);
  if (!new_entry) return false;
  std::string new_path = new_entry->path();
  if (new_entry->found) {
    // Only a change of letter case of the entry itself may meet an existing name.
    const std::optional<Resolved> old_entry = resolver_->resolve(*source);
    if (!old_entry || !old_entry->found || new_path != old_entry->path()) return false;
    new_path = append(new_entry->dir, target->name());
    if (new_path == old_entry->path()) return true;
  }
  const auto move = [&](const std::string& old_path) {
    bool done =
        ::renameat2(AT_FDCWD, old_path.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) == 0;
    // A file system without the no-replace flag: the check above has to do.
    if (!done && (errno == EINVAL || errno == ENOSYS)) {
      done = !lstat_ok(new_path) && ::rename(old_path.c_str(), new_path.c_str()) == 0;
    }
    if (done) resolver_->moved(old_path, new_path);
    return done;
  };
  return on_entry(*resolver_, *source, move);
}

bool PosixHost::replace(std::string_view from, std::string_view to) {
  const Lookup* source = resolver_->prepare(from, 0);
  const Lookup* target = resolver_->prepare(to, 1);
  if (!source || !target || is_null_device(from) || is_null_device(to)) return false;
  // The exact spelling is the new path whether or not an entry is there, so
  // a known directory needs no look at it.
  std::optional<Resolved> new_entry = resolver_->resolve_known(*target, true);
  if (!new_entry) new_entry = resolver_->resolve(*target);
  if (!new_entry) return false;
  const std::string new_path = new_entry->path();
  return on_entry(*resolver_, *source, [&](const std::string& old_path) {
    if (::rename(old_path.c_str(), new_path.c_str()) != 0) return false;
    resolver_->moved(old_path, new_path);
    return true;
  });
}

std::optional<std::string> PosixHost::stored_name(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path)) return std::nullopt;
  const std::optional<Resolved> r = resolver_->resolve(*look);
  if (!r || !r->found || r->name == "..") return std::nullopt;
  // Given back in the caller's encoding, so that only a difference of case shows.
  if (r->transcoded) return utf8_to_windows1252(r->name);
  return r->name;
}

std::optional<std::string> PosixHost::utf8_name(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path) || !needs_windows1252_step(look->name())) return std::nullopt;
  const std::optional<Resolved> r = resolver_->resolve(*look);
  if (!r || !r->found || !r->transcoded) return std::nullopt;
  return r->name;
}

std::optional<std::vector<DirEntry>> PosixHost::list_directory(std::string_view path) {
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
  // In byte order of the names. Positions are sorted, so no entry moves more
  // than once, by the first eight bytes of each name as one number, so that
  // most comparisons never reach the texts.
  struct Place {
    std::uint64_t head;  // the name's first eight bytes, big end first, zeros after its end
    std::size_t index;
  };
  std::vector<Place> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = {name_head(entries[i].name), i};
  std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
    if (a.head != b.head) return a.head < b.head;
    return entries[a.index].name < entries[b.index].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const Place& place : order) sorted.push_back(std::move(entries[place.index]));
  return sorted;
}

std::optional<FileIdentity> PosixHost::identity(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  struct stat st;
  if (!look || !stat_entry(*resolver_, *look, st)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::vector<FileIdentity>> PosixHost::ancestry(std::string_view path) {
  const Lookup* look = resolver_->prepare(path);
  if (!look || is_null_device(path)) return std::nullopt;
  int fd = -1;
  on_entry(*resolver_, *look, [&](const std::string& p) {
    fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0;
  });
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

std::unique_ptr<Host> make_native_host() { return std::make_unique<PosixHost>(); }

}  // namespace pelmo
