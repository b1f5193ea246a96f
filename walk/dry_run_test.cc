// -n / --dry-run: every tree the run could touch is the same before and after,
// to the nanosecond of every time stamp and the file number of every entry,
// and the run reports what the same command without it then does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/corpus.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

// One entry as lstat() shows it: any write, creation, removal, rename, time
// stamp or change of permissions changes one of these (a directory's times
// change with its entries).
struct Stat {
  std::uint64_t inode = 0;
  unsigned mode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const Stat&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Stat& s) {
  return os << "{inode " << s.inode << ", mode " << std::oct << s.mode << std::dec << ", size "
            << s.size << ", mtime " << s.mtime_ns << ", ctime " << s.ctime_ns << "}";
}

// Every entry below root by its relative path; the run's own files in the
// current directory, and so the current directory's own times, are left out.
std::map<std::string, Stat> precise_tree(const fs::path& root) {
  std::map<std::string, Stat> tree;
  const auto add = [&](const fs::path& path, const std::string& name) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    tree[name] = {static_cast<std::uint64_t>(st.st_ino), static_cast<unsigned>(st.st_mode),
                  static_cast<std::int64_t>(st.st_size),
                  st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
  };
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    if (name == "pelmo_log.log" || name == "pelmo_unreached.txt") continue;
    add(it->path(), name);
  }
  return tree;
}

// The last line of a run's standard output.
std::string last_line(const std::string& out) {
  const std::size_t end = out.size() - (out.ends_with('\n') ? 1 : 0);
  const std::size_t start = out.rfind('\n', end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

std::string without_last_line(const std::string& out) {
  return out.substr(0, out.size() - last_line(out).size());
}

// The words of args without the dry-run options.
std::vector<std::string> as_real_run(const std::vector<std::string>& args) {
  std::vector<std::string> real;
  for (const std::string& word : args) {
    if (word != "-n" && word != "-N" && word != "--dry-run" && word != "--DRY-RUN") {
      real.push_back(word);
    }
  }
  return real;
}

// The text between a run's closing line's opening words and the given end.
std::string between(const std::string& line, std::string_view from, std::string_view to) {
  const std::size_t start = line.find(from);
  if (start == std::string::npos) return "";
  const std::size_t end = line.find(to, start + from.size());
  if (end == std::string::npos) return "";
  return line.substr(start + from.size(), end - start - from.size());
}

// Runs args as a dry run, checks that nothing below dir changed, then runs the
// same command for real and compares the two reports.
void dry_run_then_real(const fs::path& dir, const std::vector<std::string>& args,
                       const std::string& label) {
  const std::map<std::string, Stat> before = precise_tree(dir);
  const RunResult dry = testing::run_binary(PELMO_BINARY, dir, args);
  const std::string dry_log = testing::read_file(dir / "pelmo_log.log");
  const std::string dry_list = testing::read_file(dir / "pelmo_unreached.txt");
  EXPECT_EQ(precise_tree(dir), before) << label;
  const std::string line = last_line(dry.out);
  EXPECT_TRUE(line.starts_with("DRY RUN, nothing was changed: a real run would ")) << label << ": " << line;

  fs::remove(dir / "pelmo_log.log");
  fs::remove(dir / "pelmo_unreached.txt");
  const RunResult real = testing::run_binary(PELMO_BINARY, dir, as_real_run(args));
  EXPECT_EQ(dry.status, real.status) << label;
  EXPECT_EQ(dry.err, real.err) << label;
  // The walk, the log, the statistics and the verdict are those of the real run.
  EXPECT_EQ(without_last_line(dry.out), without_last_line(real.out)) << label;
  EXPECT_EQ(dry_log, testing::read_file(dir / "pelmo_log.log")) << label;
  EXPECT_EQ(dry_list, testing::read_file(dir / "pelmo_unreached.txt")) << label;
  // The closing line says what the real run then wrote.
  const std::string done = last_line(real.out);
  if (done.starts_with("Rewritten in place")) {
    const std::string pages = between(done, "\": ", ".");
    EXPECT_NE(line.find("would rewrite " + pages + " in place"), std::string::npos)
        << label << ":\n" << line << "\n" << done;
    return;
  }
  const std::string written = between(done, "\": ", " written");
  const std::string fresh = between(done, " written, ", " up to date");
  ASSERT_FALSE(written.empty()) << label << ": " << done;
  EXPECT_NE(line.find("would write " + written + " into \"out\", " + fresh + " up to date"),
            std::string::npos)
      << label << ":\n" << line << "\n" << done;
  const std::string stale = between(done, "; ", " in it that no link reached");
  if (!stale.empty()) {
    EXPECT_NE(line.find(stale + " in it that no link reached"), std::string::npos)
        << label << ":\n" << line << "\n" << done;
  }
}

// A small web with a bit of everything a walk writes: pages and images in
// folders, a name in other case on disk, a broken link, a private folder.
void small_web(const TempDir& dir) {
  dir.write("web/index.htm",
            "<a href=\"sub/page.html\">p</a> <img src=\"logo.gif\"> <img src=\"Pics/a.gif\">\n"
            "<img src=\"missing.gif\">\n");
  dir.write("web/sub/page.html", "<p>page   one</p>\n");
  dir.write("web/logo.gif", "GIF89a logo");
  dir.write("web/pics/a.gif", "GIF89a a");
  dir.write("web/_vti_cnf/index.htm", "private");
  for (const char* name : {"index.htm", "sub/page.html", "logo.gif", "pics/a.gif"}) {
    testing::set_mtime(dir.path() / "web" / name, 1000000000);
  }
}

// The target as an earlier run left it, then changed: a page edited since, a
// copy stored in other case, files and a folder that no link reaches any more.
void earlier_target(const TempDir& dir) {
  ASSERT_EQ(testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out"}).status, 1);
  fs::remove(dir.path() / "pelmo_log.log");
  testing::set_mtime(dir.path() / "web/index.htm", 1000000500);
  fs::rename(dir.path() / "out/logo.gif", dir.path() / "out/LOGO.GIF");
  dir.write("out/stale.htm", "a page deleted from the web");
  dir.write("out/old/x.gif", "GIF89a old");
  dir.write("out/.htaccess", "the owner's");
}

TEST(DryRun, WritesNothingAndReportsWhatARealRunDoes) {
  static const struct {
    const char* label;
    std::vector<std::string> args;
  } kCases[] = {
      {"-n", {"web/index.htm", "out", "-n"}},
      {"--dry-run with -touch", {"web/index.htm", "out", "--dry-run", "-touch"}},
      {"with -prune", {"web/index.htm", "out", "-n", "-prune"}},
      {"with -fixcase, -icons and -unreached", {"web/index.htm", "out", "-N", "-fixcase", "-icons", "-unreached"}},
      {"with -quiet and -verbose", {"web/index.htm", "out", "-q", "-verbose", "--DRY-RUN"}},
      {"overwrite form", {"-overwrite", "web/index.htm", "--dry-run"}},
      {"overwrite form with -touch", {"-overwrite", "web/index.htm", "-touch", "-n"}},
  };
  for (const auto& c : kCases) {
    for (const bool earlier : {false, true}) {
      const std::string label = std::string(c.label) + (earlier ? ", earlier target" : ", no target");
      if (earlier && c.args[0] == "-overwrite") continue;
      TempDir dir;
      small_web(dir);
      if (earlier) earlier_target(dir);
      dry_run_then_real(dir.path(), c.args, label);
    }
  }
}

TEST(DryRun, NoFolderMadeWhereTheTargetIsMissing) {
  // A target below folders that are not there: a real run makes three folders.
  TempDir dir;
  small_web(dir);
  const RunResult r = testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "a/b/out", "-n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_EQ(last_line(r.out),
            "DRY RUN, nothing was changed: a real run would write 4 files into \"a/b/out\", 0 up "
            "to date, making 5 folders.\n");
}

TEST(DryRun, CorpusWebsUntouched) {
  const fs::path corpus = PELMO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& w : testing::kCorpusWebs) {
    TempDir dir;
    const std::string root = (corpus / w.web / w.root_file).generic_string();
    const std::map<std::string, Stat> source = precise_tree(corpus / w.web);
    // Into a new target, then over the copy a real run made, with every option
    // that makes a run write more.
    dry_run_then_real(dir.path(), {root, "out", "-n", "-unreached"}, w.web);
    dir.write("out/stale/page.htm", "no longer linked");
    dry_run_then_real(dir.path(), {root, "out", "--dry-run", "-touch", "-fixcase", "-prune"},
                      std::string(w.web) + ", over its copy");
    EXPECT_EQ(precise_tree(corpus / w.web), source) << w.web;
  }
}

TEST(DryRun, OverwriteFormOnCorpusCopies) {
  // The overwrite form rewrites its web: it runs on a copy of each corpus web.
  const fs::path corpus = PELMO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& w : testing::kCorpusWebs) {
    TempDir dir;
    fs::copy(corpus / w.web, dir.path() / "web", fs::copy_options::recursive);
    // The copy is the test's own: its folders and files writable, as a web's are.
    fs::permissions(dir.path() / "web", fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "web")) {
      fs::permissions(entry.path(), entry.is_directory() ? fs::perms::owner_all : fs::perms::owner_write,
                      fs::perm_options::add);
    }
    const std::string root = std::string("web/") + w.root_file;
    dry_run_then_real(dir.path(), {"-overwrite", root, "-n"}, w.web);
  }
}

}  // namespace
}  // namespace pelmo
