// Publishing again over an earlier copy: the closing line, the target's files
// that no link reaches any more, -prune, and the sizes of a target inside the web.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;
using testing::Tree;

constexpr std::int64_t kSourceTime = 1000000000;

std::string last_line(const std::string& out) {
  const std::size_t start = out.rfind('\n', out.size() - 2);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

std::string removed(std::string_view path) {
  return "WARNING #26: \"" + std::string(path) +
         "\" in the target directory is no longer reached by any link; it is removed (option "
         "-prune).\n";
}

class Republish : public ::testing::Test {
 protected:
  void SetUp() override {
    web("index.htm", "<img src=\"a.gif\"> <a href=\"sub/p.htm\">p</a>\n");
    web("a.gif", "GIF89a");
    web("sub/p.htm", "<p>p</p>\n");
    ASSERT_EQ(run({"web/index.htm", "out"}).status, 0);
    // The page and its link are gone from the web; the copy still has it, and more
    // that no run of this web wrote, beside what belongs to the owner of the host.
    fs::remove(dir_.path() / "web/sub/p.htm");
    web("index.htm", "<img src=\"a.gif\">\n");
    testing::set_mtime(dir_.path() / "web/index.htm", kSourceTime + 10);
    dir_.write("out/old.htm", "old");
    dir_.write("out/gone/x.gif", "x");
    dir_.write("out/gone/deeper/y.gif", "y");
    dir_.write("out/keep/.hidden", "the owner's");
    dir_.write("out/.htaccess", "the owner's");
    dir_.write("out/.git/config", "the owner's");
    dir_.write("outside/file.gif", "outside");
    fs::create_directories(dir_.path() / "out/empty");
    // Where the system makes no symbolic links (Windows without the right), none are there.
    std::error_code no_links;
    fs::create_symlink("../outside/file.gif", dir_.path() / "out/link.gif", no_links);
    fs::create_directory_symlink("../outside", dir_.path() / "out/linked", no_links);
  }
  void web(const std::string& relative, std::string_view bytes) {
    testing::set_mtime(dir_.write("web/" + relative, bytes), kSourceTime);
  }
  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(PELMO_BINARY, dir_.path(), args);
  }
  std::string log() const { return dir_.read("pelmo_log.log"); }
  Tree everything() const {
    Tree t = testing::snapshot_tree(dir_.path());
    t.erase("pelmo_log.log");
    t.erase("pelmo_unreached.txt");
    return t;
  }

  TempDir dir_;
};

TEST_F(Republish, TheClosingLineNamesWhatNoLinkReaches) {
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(last_line(r.out),
            "The copy is in \"out\": 1 file written, 1 up to date; 4 files in it that no link "
            "reached, listed in \"pelmo_unreached.txt\".\n");
  EXPECT_EQ(dir_.read("pelmo_unreached.txt"),
            "\nFiles in the target directory \"out\\\" that no link reached:\n"
            "gone/deeper/y.gif\ngone/x.gif\nold.htm\nsub/p.htm\n");
  EXPECT_TRUE(fs::exists(dir_.path() / "out/sub/p.htm"));  // listed, not removed
  // With -unreached the web's own files come first, in their section.
  web("unlinked.gif", "GIF89a");
  const RunResult listed = run({"web/index.htm", "out", "-unreached"});
  EXPECT_NE(listed.out.find("  Files that no link reached: 1, listed in \"pelmo_unreached.txt\".\n"),
            std::string::npos)
      << listed.out;
  EXPECT_TRUE(dir_.read("pelmo_unreached.txt")
                  .starts_with("unlinked.gif\n\nFiles in the target directory \"out\\\" that no link reached:\n"));
}

TEST_F(Republish, PruneRemovesOnlyWhatNoLinkReachesInsideTheTarget) {
  // A dry run shows the removals and changes nothing.
  const Tree before = everything();
  RunResult r = run({"web/index.htm", "out", "-prune", "-n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(everything(), before);
  const std::string removals = removed("out\\gone\\deeper\\y.gif") + removed("out\\gone\\x.gif") +
                               removed("out\\old.htm") + removed("out\\sub\\p.htm") +
                               removed("out\\gone\\deeper\\") + removed("out\\gone\\") +
                               removed("out\\sub\\");
  EXPECT_EQ(log(), removals);
  EXPECT_EQ(last_line(r.out),
            "DRY RUN, nothing was changed: a real run would write 1 file into \"out\", 1 up to "
            "date; -prune would remove the 4 files in it that no link reached, listed in "
            "\"pelmo_unreached.txt\".\n");

  r = run({"web/index.htm", "out", "-PRUNE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log(), removals);
  EXPECT_NE(r.out.find("\nLOGFILE\n" + removals.substr(0, 74) + "...\n"), std::string::npos) << r.out;
  EXPECT_EQ(last_line(r.out),
            "The copy is in \"out\": 1 file written, 1 up to date; 4 files in it that no link "
            "reached removed, listed in \"pelmo_unreached.txt\".\n");
  Tree expected = before;
  for (const char* gone : {"out/old.htm", "out/gone", "out/gone/x.gif", "out/gone/deeper",
                           "out/gone/deeper/y.gif", "out/sub", "out/sub/p.htm"}) {
    ASSERT_EQ(expected.erase(gone), 1u) << gone;
  }
  Tree after = everything();
  // The page that changed was written anew; the folder that lost entries has new times.
  for (const char* changed : {"out", "out/index.htm"}) {
    ASSERT_EQ(after.count(changed), 1u) << changed;
    after[changed] = expected[changed];
  }
  EXPECT_EQ(after, expected);  // dot-files, dot-folders, links, an empty folder and outside stay

  // Nothing is left to remove.
  r = run({"web/index.htm", "out", "-prune"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(last_line(r.out), "The copy is in \"out\": 0 files written, 2 up to date.\n");
}

TEST_F(Republish, PruneNeverFollowsAFailedRun) {
  // A root file that cannot be read reaches nothing, and a walk that halted did not
  // reach everything: either way the target is left as it is.
  dir_.write("out2/old.htm", "old");
  dir_.write("out2/sub", "a file where the walk needs a folder");
  web("index2.htm", "<a href=\"sub/p2.htm\">p</a>\n");
  web("sub/p2.htm", "p\n");
  static const struct {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* stale;  // a file no link reaches, which stays
  } kCases[] = {
      {"root file missing", {"web/none.htm", "out", "-prune"}, 250, "out/old.htm"},
      {"walk halted", {"web/index2.htm", "out2", "-prune"}, 251, "out2/old.htm"},
  };
  for (const auto& c : kCases) {
    const Tree before = everything();
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out << r.err;
    EXPECT_EQ(everything().at(c.stale), before.at(c.stale)) << c.label;
    EXPECT_EQ(log().find("#26"), std::string::npos) << c.label;
  }

}

TEST_F(Republish, TheRunsOwnFilesInTheTargetStay) {
  // Run from inside the target: the log and the list lie in it.
  dir_.write("out/pelmo_unreached.txt", "an old list");
  const RunResult r = testing::run_binary(PELMO_BINARY, dir_.path() / "out", {"../web/index.htm", ".", "-prune"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(fs::exists(dir_.path() / "out/pelmo_log.log"));
  EXPECT_TRUE(fs::exists(dir_.path() / "out/pelmo_unreached.txt"));
  const std::string log_text = testing::read_file(dir_.path() / "out/pelmo_log.log");
  EXPECT_EQ(log_text.find("pelmo_"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find(removed(".\\old.htm")), std::string::npos) << log_text;
}

TEST(TargetInsideTheWeb, TheWebsSizeLeavesItOut) {
  TempDir dir;
  testing::set_mtime(dir.write("web/index.htm", "<img src=\"a.gif\">\n"), kSourceTime);
  testing::set_mtime(dir.write("web/a.gif", std::string(2000, 'g')), kSourceTime);
  dir.write("web/unlinked.bin", std::string(1000, 'u'));
  const std::string in_line =
      "  The total size of ALL FILES in the input web incl. _vti & stuff was 3 KB,\n"
      "    in the output web only 2 KB, that's 34% less; saved space on webhost.\n";
  // The first run finds no target; the second, third and fourth find the copy in
  // the web, spelt in three ways; the web is counted without it every time.
  for (const char* target : {"web/out", "web/out", "web/./out", "web/OUT/../out"}) {
    const RunResult r = testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", target});
    EXPECT_EQ(r.status, 0) << target << "\n" << r.out;
    EXPECT_NE(r.out.find(in_line), std::string::npos) << target << "\n" << r.out;
  }
}

}  // namespace
}  // namespace pelmo
