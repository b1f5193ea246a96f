// The emulation of Windows names that every host on a case-sensitive file
// system needs, written once on a few system calls (NameCalls). Each program
// path is normalised by text and then resolved component by component: the
// exact spelling first (no directory is read for it), and only on a miss the
// directory's entries for one equal ignoring ASCII case, the smallest in byte
// order winning; a name in Windows-1252 that names nothing is looked for once
// more as its UTF-8 text. Answers are kept for one step of a walk, and
// directory listings as the host's way of keeping them says (Listings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_cache.h"
#include "platform/path_rules.h"
#include "platform/step_table.h"

namespace pelmo {

// A program path prepared for the host: the host text of its normal form,
// which is tried first as the exact spelling.
using Lookup = HostPath;

// dir followed by name; "" is the current directory.
std::string join_host_text(std::string_view dir, std::string_view name);

// Where a path leads on disk.
struct Resolved {
  std::string dir;     // host text of the directory that holds the entry; "" is the current one
  std::string name;    // stored name of the entry, or the spelling a new one gets
  bool found = false;  // an entry is there
  bool transcoded = false;  // found as the UTF-8 text of a name in Windows-1252
  std::string path() const { return join_host_text(dir, name); }
};

class Resolver {
 public:
  // Looks at the disk through calls.
  Resolver(Listings listings, std::unique_ptr<NameCalls> calls);

  // The prepared path; null when the text names nothing (empty, too long, NUL
  // byte). It is kept in one of two places (a service uses two paths at most),
  // valid until the next preparation in that place; their texts keep their memory.
  const Lookup* prepare(std::string_view path, std::size_t place = 0);
  // Resolves each component, the exact spelling first; empty when a directory
  // on the way is missing or the path has no last component. exact_missed
  // tells that the caller has just tried the exact text and found nothing.
  std::optional<Resolved> resolve(const Lookup& look, bool exact_missed = false);
  // Within a step: where a path leads, when the entries of its directory as
  // spelt are known without a system call; empty otherwise.
  std::optional<Resolved> resolve_known(const Lookup& look, bool exact_missed);
  // Within a step: true when the kept list of look's directory shows that no
  // entry equal to its name ignoring case is there, so the disk need not be asked.
  bool known_missing(const Lookup& look);
  // True when look's directory is one this host made and its kept list holds
  // no entry equal to its name ignoring case: resolve_known(look, true) then
  // gives the name as spelt in the directory as spelt, found nowhere, and so
  // it does until made_changes() moves. No system call is made.
  bool made_free(const Lookup& look);
  // Counts the changes to the lists of the directories this host made.
  std::uint64_t made_changes() const { return cache_.made_changes(); }
  // True when an entry is stored under exactly this host text; the answer
  // holds for the rest of a step, until this host changes an entry.
  bool exact_exists(const std::string& text);

  // An entry is stored under exactly this host text; file_size: it leads to a
  // regular file of that size.
  void saw(std::string_view text, std::optional<std::int64_t> file_size = std::nullopt);
  // This host has created an entry under the host text path.
  void created(const std::string& path);
  // This host has made a directory under the host text path.
  void made_directory(const std::string& path);
  // This host has removed the entry under the host text path.
  void removed(const std::string& path);
  // This host has renamed the entry from one host text to another.
  void moved(const std::string& from, const std::string& to);

  // Marks the start of one step of a walk (see Host::begin_step).
  void begin_step();
  // Ends the steps: every lookup sees every change again.
  void end_steps();
  // How many times a directory's entries were read to match a name ignoring case.
  std::uint64_t directory_reads() const { return cache_.reads(); }

 private:
  enum class Fact { kMissing, kThere, kFile };
  struct Known {
    Fact fact = Fact::kMissing;
    std::int64_t size = 0;  // of a regular file (kFile)
  };

  static std::string_view here(std::string_view dir) { return dir.empty() ? "." : dir; }
  // The last component of look in its parent as spelt; found when the exact
  // text is there, which is tried unless the caller has just done so.
  Resolved as_spelt(const Lookup& look, bool exact_missed);
  // Tells the cache about a change of the entry under the host text path.
  void changed(const std::string& path, bool added);
  // Turns r, whose exact spelling was tried, into the entry that stands for
  // its name: one of the similar names kept, or the folded spelling on disk.
  void settle(Resolved& r, DirectoryCache::Similar names);
  // settle() ignoring ASCII case only.
  void settle_case(Resolved& r, DirectoryCache::Similar names);
  // The host text of every component but the last, each resolved in turn.
  std::optional<std::string> walk(const Lookup& look);
  // The length of the longest leading part of look's parent whose text is
  // stored exactly as spelt (0 when none is).
  std::size_t spelt_prefix(const Lookup& look);

  std::unique_ptr<NameCalls> calls_;              // the system's calls (outlives cache_)
  DirectoryCache cache_;
  Lookup prepared_[2];                            // the paths of the service at work
  bool stepping_ = false;                         // between begin_step() and end_steps()
  StepTable<Known> facts_;                        // answers of this step, by host text
  std::vector<std::size_t> ends_;                 // spelt_prefix: where each component ends
  std::string probe_;                             // spelt_prefix: the part being tried
};

// Runs op on the host text of the entry that look names: the exact spelling
// first, then, when missed() tells that the exact text named nothing, the
// entry found ignoring case.
template <typename Op, typename Missed>
bool on_entry(Resolver& resolver, const Lookup& look, Op op, Missed missed) {
  if (op(look.text)) return true;
  if (!missed()) return false;
  const std::optional<Resolved> r = resolver.resolve(look, true);
  if (!r || !r->found) return false;
  const std::string path = r->path();
  return path != look.text && op(path);
}

}  // namespace pelmo
