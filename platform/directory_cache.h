// The entries of directories as the search for a name ignoring case needs
// them, kept between lookups, and the few system calls that the emulation of
// Windows names stands on (NameCalls): each host gives those for its system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/names.h"
#include "platform/step_table.h"

namespace pelmo {

// How the entries of a directory read for a miss are kept.
enum class Listings {
  kReadAnew,  // not kept: every miss reads the directory anew
  kWatched,   // kept while the system reports their changes (else read anew)
  kKept,      // kept for the run, brought up to date with this host's own changes only
};

// A callable that is not owned, handed down for the length of one call; it
// never allocates, whatever the callable holds.
template <typename Arg>
class Callback {
 public:
  template <typename F>
  Callback(const F& f)  // NOLINT: implicit, so that a lambda passes as it is
      : target_(&f), call_([](const void* target, Arg arg) { (*static_cast<const F*>(target))(arg); }) {}
  void operator()(Arg arg) const { call_(target_, arg); }

 private:
  const void* target_;
  void (*call_)(const void*, Arg);
};

// The system calls of a host that the emulation of Windows names uses. Texts
// are host texts ('/' between components, "" for the current directory).
class NameCalls {
 public:
  // What a look at one exact text finds.
  enum class Presence {
    kThere,    // an entry is stored under exactly this text
    kMissing,  // the text names nothing
    kUnknown,  // the look failed otherwise (permission, an I/O error)
  };
  // A change that the system reports in a watched directory.
  struct Change {
    enum Kind {
      kAdded,      // an entry came in (made, or renamed into it)
      kRemoved,    // an entry left (removed, or renamed out of it)
      kGone,       // the directory itself was removed
      kUnwatched,  // the watch has ended
      kLost,       // reports were lost: nothing kept can be trusted
    };
    Kind kind = kLost;
    int watch = -1;         // the watch it belongs to
    std::string_view name;  // the entry that came or left
  };
  static constexpr int kNoDirectory = -2;  // watch(): no directory under the text

  virtual ~NameCalls() = default;
  // Whether an entry is stored under exactly this text; a symbolic link is
  // the entry itself, never what it leads to.
  virtual Presence look(const std::string& text) = 0;
  // Hands each name stored in the directory but "." and ".." to take; false
  // when it cannot be read.
  virtual bool read_names(const std::string& dir, Callback<std::string_view> take) = 0;

  // The change reports, where the system makes them; by default it makes none.
  // True while reports are being made.
  virtual bool reporting() const { return false; }
  // Starts the reports; false when the system refuses.
  virtual bool start_reports() { return false; }
  // Ends reports that this process only inherited (a child forked since they
  // were started shares its parent's); true when it did: every watch is gone.
  virtual bool end_inherited_reports() { return false; }
  // Watches the directory dir: the watch's number; kNoDirectory when no
  // directory is there, -1 when it cannot be watched.
  virtual int watch(const std::string& dir) {
    static_cast<void>(dir);
    return -1;
  }
  // Hands every change reported since the last call to take.
  virtual void read_changes(Callback<const Change&> take) { static_cast<void>(take); }
};

// Hash and equality of names ignoring ASCII case, for lists keyed by name.
struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return hash_name(name); }
};
struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return names_equal(a, b); }
};

// The names of a directory as numbers (hash_name, which ignores ASCII case),
// in an open table of 4 bytes a slot: a number that is not there belongs to
// no name of the directory, while one that is there may belong to any.
class NameNumbers {
 public:
  void insert(std::string_view name);
  bool may_hold(std::string_view name) const;

 private:
  // Never 0, which marks a free slot.
  static std::uint32_t number(std::string_view name);
  std::size_t start(std::uint32_t n) const { return n & (slots_.size() - 1); }
  // Puts n in its slot; false when it was there.
  bool place(std::uint32_t n);
  void grow();

  std::vector<std::uint32_t> slots_;  // a power of two long, at most half used
  std::size_t used_ = 0;
};

// The entries of the directories read so far, by name folded to lower case.
// A directory's entry list is kept only while the system reports every change
// to it (NameCalls::watch): creations, removals and renames, made through this
// host or by anyone else, are applied before the list is used again. Where
// the system cannot watch, every miss reads the directory anew. Kept for the
// run (the way of systems without such reports), a list is brought up to date
// with this host's own changes only: what others change in a directory
// already read is not seen.
//
// Within a step of a walk the reports are read only once, at the step's first
// lookup, and the path of each directory is watched only once; the host's own
// changes are applied to the lists as it makes them, so they are seen at once.
// Their reports, read later, apply again without harm: a name's last report
// decides whether it is there, whatever the list held before.
//
// A directory that this host has made in this run (the targets of a first
// run) is not watched: its list starts empty when the host makes it and is
// kept, by its path, the way a list kept for the run is, brought up to date
// with this host's own changes. So the kernel reports none of our own
// creations there, and no step watches its path again or reads reports for
// it. The price: what another process puts into such a directory during the
// run is not seen: where it puts a case variant of a name we then write
// ("P.HTM" beside our "p.htm"), we make a new file beside it instead of
// writing into it. An entry of the exact name is met by the system itself (a
// link, or an exclusive creation, fails on any existing entry), so nothing is
// ever written through a link or outside the roots because of it. A forked
// child keeps the lists it inherited, which hold no kernel state. When the
// host itself removes or renames a made directory, or one above it, its list
// is dropped, and the directory under its new path is read and watched as any
// other.
//
// Only names with a capital letter are kept: a name without one is its own
// folded spelling, which the resolver tries on disk. Target directories, whose
// names pelmo writes, mostly hold none, so their lists stay empty. A watched
// or made list also keeps every name as a number (NameNumbers): a name whose
// number is not there is known to be missing in every letter case, without a
// look at the disk (the new targets of a first run).
class DirectoryCache {
 public:
  // The kept names, by any spelling that equals them ignoring case.
  using Names = std::unordered_map<std::string, std::vector<std::string>, FoldedHash, FoldedEqual>;
  using Similar = std::vector<std::string>;  // kept names equal to one ignoring case
  // A watched or made directory's list.
  struct Watched {
    Names names;          // with a capital letter
    NameNumbers numbers;  // every name
  };

  // Reads and watches through calls, which must outlive the cache.
  DirectoryCache(Listings listings, NameCalls& calls)
      : calls_(calls),
        trusting_(listings == Listings::kKept),
        keeps_made_(listings == Listings::kWatched),
        unavailable_(listings != Listings::kWatched) {}
  DirectoryCache(const DirectoryCache&) = delete;
  DirectoryCache& operator=(const DirectoryCache&) = delete;

  // The names with a capital letter in dir that equal wanted ignoring case;
  // empty when dir is no directory that can be read.
  std::optional<Similar> similar(std::string_view dir_text, std::string_view wanted);
  // Within a step that has read the reports: similar() from dir's kept list,
  // with no system call; empty when the list is not known to be current.
  std::optional<Similar> known_similar(std::string_view dir, std::string_view wanted);
  // The host itself has added (or removed) the entry name in dir.
  void changed(std::string_view dir, std::string_view name, bool added);
  // The host itself has made the directory under the path (a new, empty
  // one): where lists are watched, it is kept without a watch from now on.
  void made_directory(std::string_view path);
  // True when dir's list, kept for a directory this host made or (within a
  // step) watched and brought up to date with the reports, holds no name
  // equal to name ignoring case; no system call is made. For any other
  // directory the answer is false.
  bool known_absent(std::string_view dir, std::string_view name);
  // known_absent() from the list of a directory this host made only; such an
  // answer stands until made_changes() moves.
  bool made_absent(std::string_view dir, std::string_view name);
  // Counts the changes to the lists of the directories this host made.
  std::uint64_t made_changes() const { return made_changes_; }
  // A directory may have moved: paths are watched anew.
  void forget_paths() { step_watches_.clear(); }
  // Marks the start of one step of a walk.
  void begin_step();
  // Ends the steps: every lookup reads the reports again.
  void end_steps();
  // How many directories were read.
  std::uint64_t reads() const { return reads_; }

 private:
  static constexpr int kMissing = NameCalls::kNoDirectory;  // watch(): no directory under the path

  // True when the reports are to be read at this lookup.
  bool must_poll() const { return !stepping_ || !polled_; }
  // The watch of dir; kMissing when no directory is there, -1 when it cannot
  // be watched. Reads the reports when the lookup must.
  int watch(const std::string& dir);
  // True when changes can be watched; drops what a forked child inherited.
  bool watching();
  // Applies every change reported so far.
  void drain();
  void apply(const NameCalls::Change& change);
  static void add(Names& names, std::string_view name);
  static void add(Watched& watched, std::string_view name);
  static void drop(Names& names, std::string_view name);
  // The names with a capital letter in dir; numbers, when given, gets every name.
  std::optional<Names> read_names(const std::string& dir, NameNumbers* numbers = nullptr);
  static Similar pick(const Names& names, std::string_view wanted);

  NameCalls& calls_;                     // the system's reads and reports
  bool trusting_;                        // lists are kept for the run without reports
  bool keeps_made_;                      // the lists of directories made here are kept without watches
  std::map<std::string, Names> trusted_;  // by directory path (sorted: a subtree is a range), while trusting_
  bool unavailable_ = false;             // not wanted, or the system refused reports
  bool stepping_ = false;                // between begin_step() and end_steps()
  bool polled_ = false;                  // this step has read the reports
  std::unordered_map<int, Watched> listings_;  // by watch
  // The list of a directory this host made, kept under dir; null when none is.
  Watched* made_list(std::string_view dir);
  std::map<std::string, Watched, std::less<>> made_;  // by directory path (a subtree is a range), while keeps_made_
  std::pair<const std::string, Watched>* last_made_ = nullptr;  // the list made_list() found last
  std::string last_unmade_;              // the directory made_list() last found none for,
  bool last_unmade_known_ = false;       // while this is true
  std::string below_;                    // changed(): the path of the entry changed
  StepTable<int> step_watches_;          // paths watched in this step
  std::uint64_t reads_ = 0;              // directories read
  std::uint64_t made_changes_ = 0;       // changes to made_ and to the lists it holds
};

}  // namespace pelmo
