#include "walk/unreached.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "state/run_state.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

TEST(UnreachedLines, SortedWithFrontPageFoldersSummedUp) {
  static const struct {
    const char* label;
    std::vector<std::string> paths;
    std::vector<std::string> lines;
  } kCases[] = {
      {"nothing left", {}, {}},
      {"the list's order: letters folded to lower case, so '_' comes before them",
       {"b.htm", "A.htm", "a.gif", "Z/x.gif", "_x.htm", "a.htm"},
       {"_x.htm", "a.gif", "A.htm", "a.htm", "b.htm", "Z/x.gif"}},
      {"one line per folder where its first file stands",
       {"_vti_cnf/index.htm", "index.gif", "_vti_cnf/a.htm", "_private/f.htm", "zz.htm"},
       {"_private/ (1 file)", "_vti_cnf/ (2 files)", "index.gif", "zz.htm"}},
      {"folders at every depth, any case, the outermost counts",
       {"news/_VTI_CNF/a.htm", "news/_vti_cnf/b.htm", "news/a.htm", "_themes/x/_vti_cnf/t.css",
        "_themes/x/t.css", "_derived/a.gif", "_borders/top.htm", "_overlay/o.gif",
        "_vti_pvt/service.cnf"},
       {"_borders/ (1 file)", "_derived/ (1 file)", "_overlay/ (1 file)", "_themes/ (2 files)",
        "_vti_pvt/ (1 file)", "news/_VTI_CNF/ (1 file)", "news/_vti_cnf/ (1 file)", "news/a.htm"}},
      {"names that only look like them", {"_vti.htm", "_private.htm", "my_themes/a.gif", "_vti_x"},
       {"_private.htm", "_vti.htm", "_vti_x", "my_themes/a.gif"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(unreached_lines(c.paths), c.lines) << c.label;
}

// A record's target is found by its name read as a path of the target ('.',
// '..' and empty steps and '\\' as the walk joins them, letters in any case);
// every other file is stale, and a folder goes with its stale files unless
// a file that was read lies in it.
TEST(StaleTargets, RecordsMatchByTheirNamesAsPaths) {
  TempDir dir;
  for (const char* name : {"out/a/b.htm", "out/c/d.htm", "out/x/y.htm", "out/f.htm", "out/G.htm",
                           "out/stale.htm", "out/old/z.gif", "out/keep/w.gif"}) {
    dir.write(name, "x");
  }
  std::unique_ptr<Host> host = make_native_host();
  testing::CaptureConsole console;
  RunState state(*host, console);
  state.options.web_out_root = (dir.path() / "out").string() + "\\";
  host->set_root(state.options.web_out_root, RootKind::kTarget);
  for (const char* name : {"a/./b.htm", "c\\d.htm", "x//y.htm", "e/../f.htm", "g.htm", "Keep/none.gif"}) {
    state.files.add_site_file(name, "index.htm");
  }
  state.files.add_site_file("old/gone.gif", "index.htm")->unreadable = true;
  const StaleTargets stale = find_stale_targets(state);
  EXPECT_EQ(stale.files, (std::vector<std::string>{"keep/w.gif", "old/z.gif", "stale.htm"}));
  EXPECT_EQ(stale.folders, (std::vector<std::string>{"old/"}));
  EXPECT_EQ(stale.bytes, 3);
}

class Unreached : public ::testing::Test {
 protected:
  // A web of linked and left-behind files; index.htm links three in other case.
  void SetUp() override {
    dir_.write("web/index.htm", "<a href=\"A.HTM\">a</a><img src=\"Sub/Pic.gif\"><img src=\"gone.gif\">\n");
    dir_.write("web/a.htm", "<a href=\"index.htm\">home</a>\n");
    dir_.write("web/sub/pic.gif", "GIF89a");
    dir_.write("web/orphan.htm", "nobody links me\n");
    dir_.write("web/sub/old.gif", "GIF89a");
    dir_.write("web/_vti_cnf/index.htm", "vti\n");
    dir_.write("web/_vti_cnf/a.htm", "vti\n");
    dir_.write("web/sub/_vti_cnf/pic.gif", "vti\n");
    dir_.write("web/_private/footer.htm", "footer\n");
    dir_.write("web/.git/config", "not the web's\n");
  }
  RunResult run(const std::vector<std::string>& args, const fs::path& cwd) {
    return testing::run_binary(PELMO_BINARY, cwd, args);
  }

  TempDir dir_;
  const std::string listed_ =
      "_private/ (1 file)\n"
      "_vti_cnf/ (2 files)\n"
      "orphan.htm\n"
      "sub/_vti_cnf/ (1 file)\n"
      "sub/old.gif\n";
  const std::string said_ = "  Files that no link reached: 6, listed in \"pelmo_unreached.txt\".\n\n";
};

TEST_F(Unreached, ListedBesideTheLogAndCountedOnTheConsole) {
  const RunResult r = run({"web/index.htm", "out", "-UNREACHED"}, dir_.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir_.read("pelmo_unreached.txt"), listed_);
  // The line ends the statistics, before the verdict.
  EXPECT_NE(r.out.find("saved space on webhost.\n" + said_), std::string::npos) << r.out;

  // Without the option nothing is listed, and the console is as it was.
  fs::remove(dir_.path() / "pelmo_unreached.txt");
  const RunResult plain = run({"web/index.htm", "out"}, dir_.path());
  EXPECT_FALSE(fs::exists(dir_.path() / "pelmo_unreached.txt"));
  EXPECT_EQ(plain.out.find("no link reached"), std::string::npos);
}

// Run from inside the web, into a target inside it: the log, the list and the
// target are the run's own, no part of the web.
TEST_F(Unreached, TheRunsOwnFilesAreNoPartOfTheWeb) {
  const fs::path web = dir_.path() / "web";
  RunResult r = run({"index.htm", "out", "-unreached"}, web);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(testing::read_file(web / "pelmo_unreached.txt"), listed_);
  // A second run finds the list of the first and writes it anew.
  r = run({"index.htm", "out", "-unreached"}, web);
  EXPECT_EQ(testing::read_file(web / "pelmo_unreached.txt"), listed_);
  // The overwrite form has no target: a folder of copies in the web is part of it.
  r = run({"-overwrite", "index.htm", "-unreached"}, web);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::read_file(web / "pelmo_unreached.txt"),
            "_private/ (1 file)\n_vti_cnf/ (2 files)\norphan.htm\nout/A.HTM\nout/index.htm\n"
            "out/Sub/Pic.gif\nsub/_vti_cnf/ (1 file)\nsub/old.gif\n");
}

// A link planted under the list's name is replaced, never written through.
TEST_F(Unreached, ALinkInTheListsPlaceIsReplaced) {
  dir_.write("outside.txt", "kept");
  fs::create_symlink(dir_.path() / "outside.txt", dir_.path() / "pelmo_unreached.txt");
  const RunResult r = run({"web/index.htm", "out", "-unreached"}, dir_.path());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir_.read("outside.txt"), "kept");
  EXPECT_FALSE(fs::is_symlink(dir_.path() / "pelmo_unreached.txt"));
  EXPECT_EQ(dir_.read("pelmo_unreached.txt"), listed_);
}

TEST_F(Unreached, ListThatCannotBeWrittenIsReported) {
  fs::create_directory(dir_.path() / "pelmo_unreached.txt");
  const RunResult r = run({"web/index.htm", "out", "-unreached"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: The list of unreached files could not be written to \"pelmo_unreached.txt\".\n");
}

}  // namespace
}  // namespace pelmo
