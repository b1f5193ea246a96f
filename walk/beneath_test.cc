// Every file of a run is reached from its root folder without leaving it: a
// symbolic link in the web is followed only while it stays inside (#25
// otherwise), a link in the target is replaced where the run writes, and a
// folder swapped for a link while the run goes on is never followed. Each runs
// with the kernel's resolution beneath a folder and with one step a component.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/host.h"
#include "testing/fault_host.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::FaultHost;
using testing::RunResult;
using testing::Service;
using testing::TempDir;
using testing::Tree;

constexpr std::int64_t kSourceTime = 1000000000;

std::string page(const std::vector<std::string>& links) {
  std::string text = "<html><body>\n";
  for (const std::string& link : links) text += "<a href=\"" + link + "\">x</a>\n";
  return text + "</body></html>\n";
}

std::string leads_out(const std::string& name) {
  return "WARNING #25: \"" + name + "\" is a symbolic link that leads out of the web; it is not published.\n";
}

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> lines;
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.insert(text.substr(start, nl - start + 1));
  }
  return lines;
}

// The names of the regular files below root.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& [name, entry] : testing::snapshot_tree(root)) {
    if (!entry.is_directory) names.insert(name);
  }
  return names;
}

class BeneathRoots : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { pelmo::Beneath::force_component_steps(GetParam()); }
  void TearDown() override { pelmo::Beneath::force_component_steps(false); }

  fs::path at(const std::string& relative) const { return dir_.path() / relative; }
  void web(const std::string& relative, const std::string& bytes) {
    testing::set_mtime(dir_.write("web/" + relative, bytes), kSourceTime);
  }
  RunResult run(const std::vector<std::string>& args) { return testing::run_in_process(faults_, dir_.path(), args); }
  std::string log() const { return dir_.read("pelmo_log.log"); }

  TempDir dir_;
  std::unique_ptr<Host> native_ = make_native_host();
  FaultHost faults_{*native_};
};

// A web whose links lead inside and outside, by files and by folders.
void links_in_and_out(const TempDir& dir) {
  dir.write("outside/secret.txt", "secret\n");
  dir.write("outside/page.htm", "<p>a page kept outside</p>\n");
  dir.write("outside/inner.htm", "<p>inner outside</p>\n");
  fs::create_symlink("../outside/secret.txt", dir.path() / "web/p.txt");
  fs::create_symlink((dir.path() / "outside/secret.txt").string(), dir.path() / "web/absolute.txt");
  fs::create_symlink("../outside/page.htm", dir.path() / "web/out.htm");
  fs::create_symlink("sub/page.htm", dir.path() / "web/alias.htm");
  fs::create_directory_symlink("../outside", dir.path() / "web/ext");
  fs::create_directory_symlink("sub", dir.path() / "web/in");
  fs::create_directory_symlink("..", dir.path() / "web/sub/up");
  fs::create_directory_symlink("../..", dir.path() / "web/sub/up2");
}

const std::vector<std::string> kLinks = {"p.txt",          "absolute.txt",      "out.htm",         "alias.htm",
                                         "ext/inner.htm",  "in/page.htm",       "sub/up/pic.gif",  "sub/up2/secret.txt",
                                         "sub/page.htm"};

TEST_P(BeneathRoots, WebLinksAreFollowedOnlyWhileTheyStayInside) {
  web("index.htm", page(kLinks));
  web("sub/page.htm", "<p>sub   page</p>\n");
  web("pic.gif", "GIF89a");
  links_in_and_out(dir_);
  const Tree outside = testing::snapshot_tree(at("outside"));

  const RunResult normal = run({"web/index.htm", "out"});
  EXPECT_EQ(normal.status, 1) << normal.err;
  EXPECT_EQ(lines_of(log()), (std::set<std::string>{leads_out("p.txt"), leads_out("absolute.txt"),
                                                     leads_out("out.htm"), leads_out("ext/inner.htm"),
                                                     leads_out("sub/up2/secret.txt")}));
  EXPECT_EQ(files_below(at("out")), (std::set<std::string>{"index.htm", "alias.htm", "in/page.htm",
                                                           "sub/up/pic.gif", "sub/page.htm"}));
  EXPECT_NE(dir_.read("out/alias.htm").find("<p>sub page</p>"), std::string::npos) << "a link inside is followed";
  EXPECT_EQ(dir_.read("out/sub/up/pic.gif"), "GIF89a");

  // In place: the pages that lead outside are left as they are, links included.
  web("index.htm", page({"out.htm", "ext/inner.htm", "alias.htm"}));
  const RunResult overwrite = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(overwrite.status, 1) << overwrite.err;
  EXPECT_EQ(lines_of(log()), (std::set<std::string>{leads_out("out.htm"), leads_out("ext/inner.htm")}));
  EXPECT_TRUE(fs::is_symlink(at("web/out.htm")));
  EXPECT_NE(dir_.read("web/alias.htm").find("<p>sub page</p>"), std::string::npos);
  EXPECT_EQ(testing::snapshot_tree(at("outside")), outside);
}

// A link in the target where the run writes, to a folder or a file, is replaced
// by the run's own; what it leads to stays as it was.
TEST_P(BeneathRoots, TargetLinksAreReplacedNeverWrittenThrough) {
  web("index.htm", page({"sub/page.htm", "a/b/c.gif", "pic.gif"}));
  web("sub/page.htm", "<p>sub page</p>\n");
  web("a/b/c.gif", "GIF89a c");
  web("pic.gif", "GIF89a pic");
  dir_.write("elsewhere/page.htm", "<p>kept elsewhere</p>\n");
  dir_.write("elsewhere/b/c.gif", "kept");
  dir_.write("elsewhere/pic.gif", "kept");
  fs::create_directories(at("out"));
  fs::create_directory_symlink("../elsewhere", at("out/sub"));
  fs::create_directory_symlink("../elsewhere", at("out/a"));
  fs::create_symlink("../elsewhere/pic.gif", at("out/pic.gif"));
  const Tree elsewhere = testing::snapshot_tree(at("elsewhere"));

  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 0) << r.err << log();
  EXPECT_EQ(testing::snapshot_tree(at("elsewhere")), elsewhere);
  for (const char* folder : {"out/sub", "out/a", "out/a/b"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(at(folder)))) << folder << " is no folder of its own";
  }
  EXPECT_EQ(dir_.read("out/a/b/c.gif"), "GIF89a c");
  EXPECT_EQ(dir_.read("out/pic.gif"), "GIF89a pic");
  EXPECT_FALSE(fs::is_symlink(at("out/pic.gif")));
  EXPECT_EQ(dir_.read("out/sub/page.htm").find("kept"), std::string::npos);
}

// Another process swaps a folder of the web (or of the target) for a link to a
// folder elsewhere at a chosen moment of the run: nothing is written there.
TEST_P(BeneathRoots, AFolderSwappedForALinkIsNotFollowed) {
  static const struct {
    const char* label;
    bool overwrite;
    Service service;
    const char* text;   // the call before which the folder is swapped
    const char* folder; // below the test's directory
  } kCases[] = {
      {"in place, before the page is looked at", true, Service::kStatus, "sub\\page.htm", "web/sub"},
      {"in place, before the page is read", true, Service::kOpenRead, "sub\\page.htm", "web/sub"},
      {"in place, before its temporary file is made", true, Service::kOpenWrite, "page.htm.pelmed", "web/sub"},
      {"in place, before the page is replaced", true, Service::kReplace, "page.htm.pelmed", "web/sub"},
      {"a copy, before the target is looked at", false, Service::kStatus, "out\\sub\\page.htm", "out/sub"},
      {"a copy, before the target is written", false, Service::kOpenWrite, "page.htm.pelmo-part", "out/sub"},
      {"a copy, before the target is replaced", false, Service::kReplace, "page.htm.pelmo-part", "out/sub"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto write = [&](const std::string& relative, const std::string& bytes) {
      testing::set_mtime(dir.write(relative, bytes), kSourceTime);
    };
    write("web/index.htm", page({"sub/page.htm"}));
    write("web/sub/page.htm", "<p>the   web's page</p>\n");
    if (!c.overwrite) testing::set_mtime(dir.write("out/sub/page.htm", "old copy"), kSourceTime - 100);
    dir.write("elsewhere/page.htm", "<p>kept   elsewhere</p>\n");
    dir.write("elsewhere/page.htm.pelmo-part", "kept too");
    const Tree elsewhere = testing::snapshot_tree(dir.path() / "elsewhere");
    const std::unique_ptr<Host> native = make_native_host();
    FaultHost faults(*native);
    const fs::path folder = dir.path() / c.folder;
    bool swapped = false;
    faults.before_call(c.service, c.text, [&] {
      fs::rename(folder, dir.path() / "moved");
      fs::create_directory_symlink(dir.path() / "elsewhere", folder);
      swapped = true;
    });
    const std::vector<std::string> args =
        c.overwrite ? std::vector<std::string>{"-overwrite", "web/index.htm"}
                    : std::vector<std::string>{"web/index.htm", "out"};
    const RunResult r = testing::run_in_process(faults, dir.path(), args);
    EXPECT_TRUE(swapped) << r.out << r.err << dir.read("pelmo_log.log");
    EXPECT_EQ(testing::snapshot_tree(dir.path() / "elsewhere"), elsewhere) << dir.read("pelmo_log.log");
  }
}

// A folder of the target that another program removes during the run, between
// two files or while a file is written, is made anew (or, where that program has
// made it anew itself, written into): every file that goes there is written.
TEST_P(BeneathRoots, ATargetFolderRemovedDuringTheRunIsMadeAnew) {
  static const struct {
    const char* label;
    Service service;
    const char* text;  // the call before which the folder goes
    bool made_anew;    // the other program makes a folder of its own there
  } kCases[] = {
      {"between two files", Service::kStatus, "web\\sub\\b.htm", false},
      {"between two files, made anew by another program", Service::kStatus, "web\\sub\\b.htm", true},
      {"while a file is written", Service::kLink, "out\\sub\\b.htm", false},
      {"while a file is written, made anew by another program", Service::kLink, "out\\sub\\b.htm", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto write = [&](const std::string& relative, const std::string& bytes) {
      testing::set_mtime(dir.write(relative, bytes), kSourceTime);
    };
    write("web/index.htm", page({"sub/a.htm", "sub/b.htm", "sub/c.gif"}));
    write("web/sub/a.htm", "<p>page   a</p>\n");
    write("web/sub/b.htm", "<p>page   b</p>\n");
    write("web/sub/c.gif", "GIF89a c");
    const std::unique_ptr<Host> native = make_native_host();
    FaultHost faults(*native);
    const fs::path folder = dir.path() / "out/sub";
    bool removed = false;
    faults.before_call(c.service, c.text, [&] {
      removed = fs::remove_all(folder) > 0;
      if (c.made_anew) dir.write("out/sub/theirs.txt", "theirs");
    });
    const RunResult r = testing::run_in_process(faults, dir.path(), {"web/index.htm", "out"});
    EXPECT_TRUE(removed) << "the folder was there to be removed";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("pelmo_log.log"), "");
    std::set<std::string> expected = {"index.htm", "sub/b.htm", "sub/c.gif"};
    if (c.made_anew) expected.insert("sub/theirs.txt");
    EXPECT_EQ(files_below(dir.path() / "out"), expected);
    EXPECT_NE(dir.read("out/sub/b.htm").find("<p>page b</p>"), std::string::npos);
    EXPECT_EQ(dir.read("out/sub/c.gif"), "GIF89a c");
  }
}

// A folder below a root that is removed and made anew, by the host or by
// another program, is reached anew, not through the handle kept of the old one.
TEST_P(BeneathRoots, AFolderRemovedAndMadeAnewIsReachedAnew) {
  Host& host = *native_;
  const std::string root = (dir_.path() / "out").string() + "/";
  ASSERT_TRUE(host.make_directory(root));
  host.set_root((dir_.path() / "web").string() + "/", RootKind::kWeb);
  host.set_root(root, RootKind::kTarget);
  const auto write = [&](const std::string& name, std::string_view bytes) {
    std::unique_ptr<File> file = host.open_new(root + name, OpenMode::kWriteBinary);
    return file && file->write(bytes.data(), bytes.size()) == bytes.size() && file->close();
  };
  ASSERT_TRUE(host.make_directory(root + "sub"));
  ASSERT_TRUE(write("sub/page.htm", "first"));
  // By the host itself.
  EXPECT_TRUE(host.remove(root + "sub/page.htm"));
  EXPECT_TRUE(host.remove_directory(root + "sub"));
  EXPECT_FALSE(host.exists(root + "sub"));
  ASSERT_TRUE(host.make_directory(root + "sub"));
  EXPECT_TRUE(write("sub/page.htm", "second"));
  EXPECT_EQ(dir_.read("out/sub/page.htm"), "second");
  // By another program: the host sees the new folder and what it holds.
  fs::remove_all(at("out/sub"));
  dir_.write("out/sub/other.htm", "theirs");
  EXPECT_TRUE(host.exists(root + "sub"));
  const std::optional<FileStatus> theirs = host.status(root + "sub/other.htm");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->size, 6);
  EXPECT_TRUE(write("sub/page.htm", "third"));
  EXPECT_EQ(dir_.read("out/sub/page.htm"), "third");
  fs::remove_all(at("out/sub"));
  EXPECT_FALSE(host.exists(root + "sub"));
  EXPECT_TRUE(host.make_directory(root + "sub"));
  EXPECT_TRUE(write("sub/page.htm", "fourth"));
  EXPECT_EQ(dir_.read("out/sub/page.htm"), "fourth");
}

// A folder of the web that another program removes and makes anew is reached
// anew at the next step of the walk at the latest, also after a step in which
// an entry of the old one was found.
TEST_P(BeneathRoots, AWebFolderMadeAnewIsReachedAnewByTheNextStep) {
  Host& host = *native_;
  const std::string root = (dir_.path() / "web").string() + "/";
  web("sub/a.htm", "first");
  host.set_root(root, RootKind::kWeb);
  host.set_root((dir_.path() / "out").string() + "/", RootKind::kTarget);
  for (const bool found_first : {true, false}) {
    SCOPED_TRACE(found_first ? "after an entry of the old folder was found" : "at the step's first look");
    host.begin_step();
    if (found_first) {
      ASSERT_TRUE(host.status(root + "sub/a.htm"));
    }
    fs::remove_all(at("web/sub"));
    web("sub/b.htm", "second");
    if (!found_first) {
      EXPECT_EQ(host.status(root + "sub/b.htm").value_or(FileStatus{}).size, 6);
    }
    host.begin_step();
    EXPECT_EQ(host.status(root + "sub/b.htm").value_or(FileStatus{}).size, 6);
    EXPECT_FALSE(host.status(root + "sub/a.htm"));
    std::unique_ptr<File> read = host.open(root + "sub/b.htm", OpenMode::kReadBinary);
    ASSERT_TRUE(read);
    char bytes[16];
    EXPECT_EQ(std::string(bytes, read->read(bytes, sizeof bytes)), "second");
    // The next round starts from a folder of the old name again.
    read.reset();
    fs::remove_all(at("web/sub"));
    web("sub/a.htm", "first");
  }
  host.end_steps();
}

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathRoots, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ComponentSteps") : std::string("Kernel");
                         });

}  // namespace
}  // namespace pelmo
