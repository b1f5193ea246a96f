// The emulation of Windows names on a file system held in memory: which entry
// a path stands for, and how many system calls finding it costs.
#include "platform/name_resolver.h"
#include "testing/listings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pelmo {
namespace {

// A case-sensitive file system of host texts that counts the calls made on
// it and reports the changes made to it from outside, as a kernel would.
class MemoryCalls final : public NameCalls {
 public:
  explicit MemoryCalls(bool reports) : reports_(reports) {}

  // Adds an entry (a directory when dir) under the host text path.
  void add(const std::string& path, bool dir = false) {
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    entries_.insert(path);
    dirs_[parent].insert(name);
    if (dir) dirs_[path];
    if (const auto watched = watches_.find(parent); watched != watches_.end()) {
      queued_.push_back({Change::kAdded, watched->second, name});
    }
  }
  // Removes the entry under the host text path.
  void remove(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    entries_.erase(path);
    dirs_[parent].erase(name);
    if (const auto watched = watches_.find(parent); watched != watches_.end()) {
      queued_.push_back({Change::kRemoved, watched->second, name});
    }
  }
  // Reports that changes were lost.
  void lose_reports() { queued_.push_back({Change::kLost, -1, ""}); }

  int looks = 0;    // look() calls
  int reads = 0;    // read_names() calls
  int watches = 0;  // watch() calls
  int polls = 0;    // read_changes() calls

  Presence look(const std::string& text) override {
    ++looks;
    return entries_.count(text) != 0 ? Presence::kThere : Presence::kMissing;
  }
  bool read_names(const std::string& dir, Callback<std::string_view> take) override {
    const auto it = dirs_.find(dir);
    if (it == dirs_.end()) return false;
    ++reads;
    for (const std::string& name : it->second) take(name);
    return true;
  }
  bool reporting() const override { return reporting_; }
  bool start_reports() override { return reporting_ = reports_; }
  int watch(const std::string& dir) override {
    ++watches;
    if (dirs_.count(dir) == 0) return kNoDirectory;
    return watches_.try_emplace(dir, static_cast<int>(watches_.size()) + 1).first->second;
  }
  void read_changes(Callback<const Change&> take) override {
    ++polls;
    for (const Queued& q : queued_) take(Change{q.kind, q.watch, q.name});
    queued_.clear();
  }

 private:
  struct Queued {
    Change::Kind kind;
    int watch;
    std::string name;
  };
  bool reports_;
  bool reporting_ = false;
  std::set<std::string> entries_;                      // every host text that names an entry
  std::map<std::string, std::set<std::string>> dirs_;  // names by directory ("." the current one)
  std::map<std::string, int> watches_;                 // watched directories
  std::vector<Queued> queued_;                         // changes not yet read
};

struct Fixture {
  explicit Fixture(Listings listings) {
    auto owned = std::make_unique<MemoryCalls>(listings == Listings::kWatched);
    calls = owned.get();
    calls->add("Site", true);
    calls->add("Site/Page.htm");
    calls->add("Site/PAGE.htm");
    calls->add("Site/lower.htm");
    calls->add("Site/caf\xC3\xA9.htm");
    resolver = std::make_unique<Resolver>(listings, std::move(owned));
  }
  // Where path leads: "dir|name|found|transcoded", "none" when nowhere.
  std::string resolve(std::string_view path) {
    const Lookup* look = resolver->prepare(path);
    if (look == nullptr) return "none";
    const std::optional<Resolved> r = resolver->resolve(*look);
    if (!r) return "none";
    return r->dir + "|" + r->name + (r->found ? "|found" : "|new") + (r->transcoded ? "|1252" : "");
  }
  MemoryCalls* calls;
  std::unique_ptr<Resolver> resolver;
};

class NameResolverTest : public ::testing::TestWithParam<Listings> {};

TEST_P(NameResolverTest, FindsTheEntryEachPathStandsFor) {
  const std::string too_long(5000, 'a');
  struct Case {
    const char* label;
    std::string_view path;
    const char* want;
  };
  const Case cases[] = {
      {"exact spelling", "Site\\Page.htm", "Site|Page.htm|found"},
      {"smallest name in byte order", "site/page.HTM", "Site|PAGE.htm|found"},
      {"folded spelling, never kept", "Site/LOWER.htm", "Site|lower.htm|found"},
      {"Windows-1252 as UTF-8", "Site/Caf\xE9.htm", "Site|caf\xC3\xA9.htm|found|1252"},
      {"a new entry keeps its spelling", "Site/New.htm", "Site|New.htm|new"},
      {"a missing directory", "Nope/x.htm", "none"},
      {"too long a path", too_long, "none"},
  };
  for (const Case& c : cases) {
    Fixture f(GetParam());
    EXPECT_EQ(f.resolve(c.path), c.want) << c.label;
  }
  Fixture f(GetParam());
  f.resolve("Site/Page.htm");
  EXPECT_EQ(f.calls->looks, 1) << "an exact spelling is one look";
  EXPECT_EQ(f.calls->reads, 0) << "and reads no directory";
}

TEST_P(NameResolverTest, AStepAsksTheSystemOnce) {
  Fixture f(GetParam());
  f.resolver->begin_step();
  const std::string first = f.resolve("site/page.HTM");
  const int looks = f.calls->looks;
  const int reads = f.calls->reads;
  EXPECT_EQ(f.resolve("site/page.HTM"), first);
  EXPECT_EQ(f.calls->looks, looks) << "the step's facts answer the exact spellings";
  // Only a list read anew is read again.
  EXPECT_EQ(f.calls->reads, GetParam() == Listings::kReadAnew ? 2 * reads : reads);
  f.resolver->end_steps();
  f.resolve("Site/Page.htm");
  EXPECT_GT(f.calls->looks, looks) << "past the steps every lookup goes to the system";
}

TEST_P(NameResolverTest, ChangesFromOutsideAreSeenAsTheListingsAllow) {
  Fixture f(GetParam());
  EXPECT_EQ(f.resolve("Site/new.HTM"), "Site|new.HTM|new");
  f.calls->add("Site/New.htm");  // by another process
  const int reads = f.calls->reads;
  // A list kept for the run sees only the host's own changes.
  EXPECT_EQ(f.resolve("Site/new.HTM"),
            GetParam() == Listings::kKept ? "Site|new.HTM|new" : "Site|New.htm|found");
  EXPECT_EQ(f.calls->reads, GetParam() == Listings::kReadAnew ? reads + 1 : reads)
      << "a watched list is brought up to date by the reports";
  f.calls->lose_reports();
  const int before = f.calls->reads;
  f.resolve("Site/new.HTM");
  EXPECT_EQ(f.calls->reads, GetParam() == Listings::kKept ? before : before + 1)
      << "lost reports leave no list to trust";
}

// A directory the host made is known to it as it makes each entry there: a
// host that watches asks the system nothing for a new file in it (no watch, no
// read of reports, no look), and every way sees the host's own creations,
// removals and renames at once.
TEST_P(NameResolverTest, AMadeDirectoryIsKeptWithoutCalls) {
  Fixture f(GetParam());
  f.resolver->begin_step();
  EXPECT_EQ(f.resolve("Site/new.htm"), "Site|new.htm|new");  // Site is read (and watched)
  f.calls->add("Out", true);
  f.resolver->made_directory("Out");
  const MemoryCalls before = *f.calls;
  for (int i = 0; i < 50; ++i) {
    f.resolver->begin_step();
    const std::string name = "Out/Page" + std::to_string(i) + ".htm";
    const Lookup* look = f.resolver->prepare(name);
    ASSERT_NE(look, nullptr);
    if (GetParam() == Listings::kWatched) {
      EXPECT_TRUE(f.resolver->known_missing(*look)) << name;
      const std::optional<Resolved> r = f.resolver->resolve_known(*look, true);
      ASSERT_TRUE(r) << name;
      EXPECT_FALSE(r->found) << name;
      EXPECT_EQ(r->path(), name);
    }
    f.calls->add(name);
    f.resolver->created(name);
  }
  if (GetParam() == Listings::kWatched) {
    EXPECT_EQ(f.calls->looks, before.looks);
    EXPECT_EQ(f.calls->reads, before.reads);
    EXPECT_EQ(f.calls->watches, before.watches);
    EXPECT_EQ(f.calls->polls, before.polls);
  }
  for (const bool stepping : {true, false}) {
    if (!stepping) f.resolver->end_steps();
    EXPECT_EQ(f.resolve("Out/PAGE7.HTM"), "Out|Page7.htm|found") << stepping;
    f.calls->remove("Out/Page" + std::string(stepping ? "3" : "4") + ".htm");
    f.resolver->removed("Out/Page" + std::string(stepping ? "3" : "4") + ".htm");
    EXPECT_EQ(f.resolve(stepping ? "Out/page3.HTM" : "Out/PAGE4.htm"),
              stepping ? "Out|page3.HTM|new" : "Out|PAGE4.htm|new");
    const std::string from = stepping ? "Out/Page5.htm" : "Out/Page6.htm";
    const std::string to = stepping ? "Out/Moved.htm" : "Out/Again.htm";
    f.calls->remove(from);
    f.calls->add(to);
    f.resolver->moved(from, to);
    EXPECT_EQ(f.resolve(stepping ? "Out/MOVED.htm" : "Out/again.HTM"), stepping ? "Out|Moved.htm|found" : "Out|Again.htm|found");
    EXPECT_EQ(f.resolve(from), "Out|" + from.substr(4) + "|new");
  }
  // Another process's entry there is seen only by a lookup that reads anew.
  f.calls->add("Out/Stranger.htm");
  EXPECT_EQ(f.resolve("Out/STRANGER.htm"),
            GetParam() == Listings::kReadAnew ? "Out|Stranger.htm|found" : "Out|STRANGER.htm|new");
}

INSTANTIATE_TEST_SUITE_P(Listings, NameResolverTest, testing::all_listings(), testing::listings_name);

}  // namespace
}  // namespace pelmo
