// The tree sums of the STATISTICS section take the sizes the walk measured
// instead of asking the host: every directory they list is listed again
// without those sizes, and the two listings must agree entry by entry.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "testing/fault_host.h"
#include "testing/corpus.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

// Hands on the answers of another lookup and counts those that gave a size.
class CountingLookup final : public SizeLookup {
 public:
  explicit CountingLookup(const SizeLookup& inner) : inner_(inner) {}
  std::optional<std::int64_t> known_size(std::string_view dir, std::string_view name,
                                         std::uint64_t inode) const override {
    std::optional<std::int64_t> size = inner_.known_size(dir, name, inode);
    if (size) ++hits;
    return size;
  }
  mutable std::size_t hits = 0;

 private:
  const SizeLookup& inner_;
};

// Lists a directory that is listed with known sizes once more without them.
class CheckingHost final : public testing::FaultHost {
 public:
  using FaultHost::FaultHost;
  std::optional<std::vector<DirEntry>> list_directory(std::string_view path,
                                                      const SizeLookup* known = nullptr) override {
    if (known == nullptr) return FaultHost::list_directory(path);
    const std::optional<std::vector<DirEntry>> plain = FaultHost::list_directory(path);
    CountingLookup counting(*known);
    std::optional<std::vector<DirEntry>> listed = FaultHost::list_directory(path, &counting);
    hits += counting.hits;
    if (plain.has_value() != listed.has_value()) {
      mismatches.push_back(std::string(path) + ": listed only once");
    } else if (plain && plain->size() != listed->size()) {
      mismatches.push_back(std::string(path) + ": entry counts differ");
    } else if (plain) {
      for (std::size_t i = 0; i < plain->size(); ++i) {
        const DirEntry& a = (*plain)[i];
        const DirEntry& b = (*listed)[i];
        if (a.name != b.name || a.size != b.size || a.is_directory != b.is_directory) {
          mismatches.push_back(std::string(path) + a.name + ": " + std::to_string(a.size) +
                               " by status, " + std::to_string(b.size) + " known");
        }
      }
    }
    return listed;
  }

  std::size_t hits = 0;                 // sizes that the lookup gave
  std::vector<std::string> mismatches;  // entries listed differently
};

// A run over a checking host.
struct CheckedRun {
  bool trees = false;  // the tree sums were printed
  std::size_t hits = 0;
  std::vector<std::string> mismatches;
};

// With log_unknown the log's file number cannot be had.
CheckedRun checked_run(const fs::path& cwd, const std::vector<std::string>& args,
                       bool log_unknown = false) {
  std::unique_ptr<Host> native = make_native_host();
  CheckingHost host(*native);
  if (log_unknown) host.fail_path(testing::Service::kIdentity, "pelmo_log.log");
  const RunResult r = testing::run_in_process(host, cwd, args);
  return {r.out.find("ALL FILES") != std::string::npos, host.hits, host.mismatches};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Where the listings on a UNIX host may go wrong: names in other case or in
// Windows-1252, links to files and directories, dangling links, a reached
// dot-folder, unreached files, a name that climbs, a target inside the web
// (whose output replaces a source read before), a log that the web links to,
// and runs that replace what earlier ones wrote.
TEST(TreeSums, KnownSizesAgreeWithTheListing) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows listing gives every size itself";
#else
  TempDir dir;
  dir.write("web/index.htm",
            "<a href=\"Sub/Page.htm\">a</a> <a href=\"img/a.gif\">b</a>"
            " <a href=\"linked.gif\">c</a> <a href=\"linkdir/b.htm\">d</a>"
            " <a href=\"dangling.gif\">e</a> <a href=\"caf\xe9.htm\">f</a>"
            " <a href=\".hidden/x.htm\">g</a> <a href=\"x/../img/c.gif\">h</a>"
            " <a href=\"out/kept.htm\">i</a> <a href=\"pelmo_log.log\">j</a>"
            " <a href=\"out/z.htm\">k</a> <a href=\"z.htm\">l</a> <a href=\"img/twin.gif\">m</a>");
  dir.write("web/sub/page.htm", "<a href=\"../img/a.gif\">up</a>");
  dir.write("web/sub/b.htm", "b page");
  dir.write("web/img/a.gif", std::string(300, 'a'));
  dir.write("web/img/c.gif", std::string(7, 'c'));
  dir.write("web/caf\xc3\xa9.htm", "utf-8 name");
  // Names that only the case or the encoding tell apart from those reached.
  dir.write("web/img/twin.gif", "reached");
  dir.write("web/img/Twin.gif", "never reached");
  dir.write("out/caf\xe9.htm", "a name in Windows-1252 that no run writes");
  dir.write("web/.hidden/x.htm", "in a dot-folder");
  dir.write("web/out/kept.htm", "an old output in the web");
  // Read as a source before the page z.htm is written over it as a target.
  testing::set_mtime(dir.write("web/out/z.htm", "an old output of z.htm, longer than the new one"),
                     1000000000);
  testing::set_mtime(dir.write("web/z.htm", "z"), 1000000001);
  dir.write("web/_vti_cnf/index.htm", "unreached");
  dir.write("web/.git/objects", "unreached, not counted");
  std::error_code no_links;
  fs::create_symlink("img/a.gif", dir.path() / "web/linked.gif", no_links);
  fs::create_directory_symlink("sub", dir.path() / "web/linkdir", no_links);
  fs::create_symlink("gone.gif", dir.path() / "web/dangling.gif", no_links);
  fs::create_directory_symlink("../web/img", dir.path() / "web/img-again", no_links);
  ASSERT_FALSE(no_links) << no_links.message();
  const fs::path top = dir.path();

  static const struct {
    const char* label;
    const char* cwd;  // below the temporary directory
    std::vector<std::string> args;
    bool hits;  // some size is taken from the walk
    bool log_unknown = false;
  } kRuns[] = {
      {"first run", "", {"web/index.htm", "out"}, true},
      {"second run, all up to date", "", {"web/index.htm", "out"}, true},
      {"every target written anew", "", {"web/index.htm", "out", "-touch"}, false},
      {"target inside the web, spelt in other case", "", {"web/index.htm", "web/OUT"}, true},
      {"again, over its own output", "", {"web/index.htm", "web/out"}, true},
      {"the log in the web", "web", {"index.htm", "../out2"}, true},
      {"the log in the web, its file number unknown", "web", {"index.htm", "../out3"}, false, true},
      {"in place", "", {"-overwrite", "web/index.htm"}, false},
  };
  for (const auto& run : kRuns) {
    // A page changed since the last run is written again over its target.
    dir.write("web/sub/b.htm", std::string("b page of ") + run.label);
    const CheckedRun r = checked_run(top / run.cwd, run.args, run.log_unknown);
    EXPECT_TRUE(r.trees) << run.label;
    EXPECT_EQ(joined(r.mismatches), "") << run.label;
    if (run.hits) {
      EXPECT_GT(r.hits, 0u) << run.label;
    }
  }
#endif
}

// A root may be spelt with '/' (an absolute target): the stale targets' scan
// lists below it with '\' throughout, the tree sums as it is given, and both
// take the sizes the walk measured.
TEST(TreeSums, EitherSeparatorOfARootFindsTheMeasuredSizes) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows listing gives every size itself";
#else
  TempDir dir;
  dir.write("web/index.htm", "<a href=\"sub/a.htm\">a</a> <img src=\"sub/b.gif\">");
  dir.write("web/sub/a.htm", "a page");
  dir.write("web/sub/b.gif", "GIF89a");
  std::size_t relative_hits = 0;
  for (const bool absolute : {false, true}) {
    const std::string out = absolute ? (dir.path() / "out-absolute").generic_string() : "out-relative";
    checked_run(dir.path(), {"web/index.htm", out});
    // Every target up to date: the stale targets are looked for too.
    const CheckedRun again = checked_run(dir.path(), {"web/index.htm", out});
    EXPECT_EQ(joined(again.mismatches), "") << out;
    if (absolute) {
      EXPECT_EQ(again.hits, relative_hits) << out;
    } else {
      relative_hits = again.hits;
      EXPECT_GT(relative_hits, 0u);
    }
  }
#endif
}

TEST(TreeSums, CorpusWebsAgreeWithTheListing) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows listing gives every size itself";
#endif
  const fs::path corpus = PELMO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& w : testing::kCorpusWebs) {
    TempDir dir;
    const std::string root = (corpus / w.web / w.root_file).generic_string();
    for (const char* run : {"first run", "second run"}) {
      const CheckedRun r = checked_run(dir.path(), {root, "out"});
      EXPECT_EQ(joined(r.mismatches), "") << w.web << ", " << run;
      // A web that uses the run-time components gets no tree sums.
      if (r.trees) {
        EXPECT_GT(r.hits, 0u) << w.web << ", " << run;
      }
    }
  }
}

}  // namespace
}  // namespace pelmo
