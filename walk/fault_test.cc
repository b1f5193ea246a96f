// The walk's answers to failures of the host, run in process over the fault-injecting
// host: each failure gives its message, its halt code and a tree in which nothing
// truncated is taken for finished.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::int64_t kSourceTime = 1000000000;
constexpr std::int64_t kOldTime = 900000000;

std::string halted(int code) {
  return "\nERROR: Pelmo halted (" + std::to_string(code) +
         "). Details maybe in \"pelmo_log.log\".\n\n";
}

// True when the native host writes new files without a name (Linux).
bool makes_unnamed_files(const TempDir& dir) {
  return make_native_host()->open_unnamed((dir.path() / "probe").string(), OpenMode::kWriteBinary) != nullptr;
}

class WalkFaults : public ::testing::Test {
 protected:
  void web(const std::string& relative, std::string_view bytes) {
    testing::set_mtime(dir_.write("web/" + relative, bytes), kSourceTime);
  }
  RunResult run(const std::vector<std::string>& args) {
    return testing::run_in_process(faults_, dir_.path(), args);
  }
  std::string log() const { return dir_.read("pelmo_log.log"); }
  bool exists(const std::string& relative) const { return fs::exists(dir_.path() / relative); }

  TempDir dir_;
  std::unique_ptr<Host> native_ = make_native_host();
  FaultHost faults_{*native_};
};

TEST_F(WalkFaults, LogCannotBeCreated) {
  web("index.htm", "page\n");
  faults_.fail_call(Service::kOpenWrite, 1);
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.err, "ERROR: LOG file in current directory could not be openend for writting.\n");
  EXPECT_FALSE(exists("out"));
}

TEST_F(WalkFaults, FailedLogWriteIsNamedAfterTheVerdict) {
  web("index.htm", "<img src=\"missing.gif\">\n");
  faults_.fail_path(Service::kWrite, "pelmo_log.log");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.err, "ERROR: The log file could not be written completely; messages are missing from it.\n");
  // The run went on to its end; only the line that points to the log is left out.
  EXPECT_TRUE(r.out.ends_with("  THIS RESULT COULD BE WRONG BECAUSE Errors & Warnings WERE ISSUED!\n"
                              "\nThe copy is in \"out\": 1 file written, 0 up to date.\n"))
      << r.out;
  EXPECT_EQ(dir_.read("out/index.htm"), "<img src=\"missing.gif\">\r\n");
}

TEST_F(WalkFaults, PruneGoesOnPastAFileThatCannotBeRemoved) {
  web("index.htm", "page\n");
  dir_.write("out/old/a.gif", "a");
  dir_.write("out/old/b.gif", "b");
  faults_.fail_path(Service::kRemove, "a.gif");
  const RunResult r = run({"web/index.htm", "out", "-prune"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: -prune could not remove \"out\\old\\a.gif\"; it stays in the target directory.\n");
  // The other file goes; the folder that keeps one stays, and neither is named as removed.
  EXPECT_EQ(log(), "WARNING #26: \"out\\old\\b.gif\" in the target directory is no longer reached by any "
                   "link; it is removed (option -prune).\n");
  EXPECT_TRUE(exists("out/old/a.gif"));
  EXPECT_FALSE(exists("out/old/b.gif"));
  EXPECT_TRUE(r.out.ends_with("; 1 file in it that no link reached removed, listed in \"pelmo_unreached.txt\", "
                              "1 could not be.\n"))
      << r.out;
}

TEST_F(WalkFaults, PruneRemovesNothingWhereAPageCouldNotBeRead) {
  // The page that links the second one cannot be read: the second page's old copy
  // is not reached, but it would be if the page could be read; nothing goes.
  web("index.htm", "<a href=\"a.htm\">a</a>\n");
  web("a.htm", "<a href=\"b.htm\">b</a>\n");
  web("b.htm", "b\n");
  ASSERT_EQ(run({"web/index.htm", "out"}).status, 0);
  dir_.write("out/stale.htm", "no link reaches it");
  faults_.fail_path(Service::kOpenRead, "a.htm");
  const RunResult r = run({"web/index.htm", "out", "-prune"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "WARNING: -prune removes nothing in this run: 1 file of the web could not be read, so "
            "the walk may not have reached every file their links name.\n");
  EXPECT_TRUE(exists("out/b.htm"));
  EXPECT_TRUE(exists("out/stale.htm"));
  EXPECT_EQ(log().find("#26"), std::string::npos) << log();
  EXPECT_TRUE(r.out.ends_with("; 2 files in it that no link reached, listed in \"pelmo_unreached.txt\".\n"))
      << r.out;
}

TEST_F(WalkFaults, ShortWriteLeavesTheOldTarget) {
  // A binary copy and an HTML rewrite whose writes fall short: the partial output is
  // deleted, the old target stays as it was, and the walk stops with #18.
  static const struct {
    const char* label;
    const char* name;
    Service service;
  } kCases[] = {
      {"binary, short write", "logo.gif", Service::kWrite},
      {"binary, read error", "logo.gif", Service::kRead},
      {"binary, failed close", "logo.gif", Service::kClose},
      {"html, short write", "index.htm", Service::kWrite},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    testing::set_mtime(dir.write(std::string("web/") + c.name, std::string(100000, 'x')),
                       kSourceTime);
    testing::set_mtime(dir.write(std::string("out/") + c.name, "old"), kOldTime);
    std::unique_ptr<Host> native = make_native_host();
    FaultHost host(*native);
    host.fail_path(c.service, c.name);
    const RunResult r =
        testing::run_in_process(host, dir.path(), {std::string("web/") + c.name, "out"});
    EXPECT_EQ(r.status, -5) << c.label;
    EXPECT_EQ(r.err, halted(101)) << c.label;
    EXPECT_EQ(dir.read("pelmo_log.log"),
              "ERROR #18: Non-trivial error while compressing / copying \"web\\" +
                  std::string(c.name) + "\" -- STOP.\n")
        << c.label;
    const testing::Tree out = testing::snapshot_tree(dir.path() / "out");
    ASSERT_EQ(out.size(), 1u) << c.label;  // no ".pelmo-part" left behind
    EXPECT_EQ(out.at(c.name).bytes, "old") << c.label;
    EXPECT_EQ(out.at(c.name).mtime, kOldTime) << c.label;
  }
}

TEST_F(WalkFaults, TargetCannotBeWritten) {
  web("index.htm", "<a href=\"news/today.htm\">n</a>\n");
  web("news/today.htm", "today\n");
  // A failure of a call: the k-th of its service, or every one whose path holds the text.
  struct Failure {
    Service service = Service::kOpenRead;
    const char* path_text = nullptr;
    std::uint64_t call = 0;
  };
  constexpr std::string_view kWrite8 =
      "ERROR #8: Could not write to \"out\\news\\today.htm\". Process is aborted. More files "
      "might be missing in target directory.\n";
  static const struct {
    const char* label;
    std::vector<Failure> failures;
    int code;
    std::string_view message;
  } kCases[] = {
      {"directory not created", {{Service::kMakeDirectory, "news"}}, 2,
       "ERROR #11: Could not create directory structure for \"out\\news\\today.htm\". Entire "
       "process is aborted.\n"},
      // No unnamed file: the output is written under the temporary name and replaces.
      {"temporary file not created",
       {{Service::kOpenUnnamed, "today.htm"}, {Service::kOpenWrite, "today.htm.pelmo-part"}}, 3,
       kWrite8},
      {"temporary file not renamed",
       {{Service::kOpenUnnamed, "today.htm"}, {Service::kReplace, "today.htm"}}, 3, kWrite8},
      // The unnamed file takes neither the target's name nor the temporary one.
      {"new file not named", {{Service::kLink, "today.htm"}}, 3, kWrite8},
      // Named only under the temporary name (the first link is index.htm's), which cannot replace.
      {"new file not in place",
       {{Service::kLink, nullptr, 2}, {Service::kReplace, "today.htm"}}, 3, kWrite8},
  };
  // A host that makes no unnamed files (Windows) never links one: those failures cannot arise.
  const bool unnamed =
      make_native_host()->open_unnamed_binary((dir_.path() / "probe").string(), std::nullopt) != nullptr;
  for (const auto& c : kCases) {
    const bool links = std::any_of(c.failures.begin(), c.failures.end(),
                                   [](const Failure& f) { return f.service == Service::kLink; });
    if (links && !unnamed) continue;
    fs::remove_all(dir_.path() / "out");
    std::unique_ptr<Host> native = make_native_host();
    FaultHost host(*native);
    for (const Failure& f : c.failures) {
      if (f.path_text != nullptr) {
        host.fail_path(f.service, f.path_text);
      } else {
        host.fail_call(f.service, f.call);
      }
    }
    const RunResult r = testing::run_in_process(host, dir_.path(), {"web/index.htm", "out"});
    EXPECT_EQ(r.status, -5) << c.label;
    EXPECT_EQ(r.out, "Pelmo 1.1d  --  https://pelmo.example.org/\n..") << c.label;
    EXPECT_EQ(r.err, halted(c.code)) << c.label;
    EXPECT_EQ(log(), c.message) << c.label;
    EXPECT_TRUE(exists("out/index.htm")) << c.label;
    EXPECT_FALSE(exists("out/news/today.htm")) << c.label;
    EXPECT_FALSE(exists("out/news/today.htm.pelmo-part")) << c.label;
  }
}

TEST_F(WalkFaults, NewTargetTakesThePlaceOfALinkThatLeadsNowhere) {
  // The target's status finds the link itself (it is never followed in the
  // target), so the output takes its place by the temporary name and the
  // replace, and nothing is written through the link.
  web("index.htm", "<img src=\"pic.gif\">\n");
  web("pic.gif", "GIF89a pic");
  fs::create_directories(dir_.path() / "out");
  fs::create_symlink("../outside/none.gif", dir_.path() / "out/pic.gif");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_FALSE(fs::is_symlink(dir_.path() / "out/pic.gif"));
  EXPECT_EQ(dir_.read("out/pic.gif"), "GIF89a pic");
  EXPECT_FALSE(exists("outside"));
  EXPECT_FALSE(exists("out/pic.gif.pelmo-part"));
  if (makes_unnamed_files(dir_)) {
    EXPECT_EQ(faults_.count(Service::kLink), 1u);  // index.htm
    EXPECT_EQ(faults_.count(Service::kReplace), 1u);
  }
}

TEST_F(WalkFaults, FailedStampIsNotExamined) {
  web("index.htm", "page\n");
  faults_.fail_path(Service::kSetTimes, "index.htm");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir_.read("out/index.htm"), "page\r\n");
}

TEST_F(WalkFaults, OverwriteSwapFailures) {
  const std::string page = "<p>page</p>\n";
  const std::string rewritten = "<p>page</p>\r\n";
  web("index.htm", page);
  // The swap is one replace; when it fails, the page is intact and the
  // finished temporary file that #15 names stays beside it.
  faults_.fail_call(Service::kReplace, 1);
  RunResult r = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(r.status, -5);
  EXPECT_EQ(r.err, halted(4));
  EXPECT_EQ(log(),
            "ERROR #15: Failed to rename 'pelmed' HTML \"web\\index.htm.pelmed\" to "
            "\"web\\index.htm\".\n");
  EXPECT_EQ(dir_.read("web/index.htm"), page);
  EXPECT_EQ(dir_.read("web/index.htm.pelmed"), rewritten);
  // A failed delete no longer stands in the swap's way: the run never deletes the page.
  std::unique_ptr<Host> native = make_native_host();
  FaultHost remove_fails(*native);
  remove_fails.fail_path(Service::kRemove, "index.htm");
  r = testing::run_in_process(remove_fails, dir_.path(), {"-overwrite", "web/index.htm"});
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_EQ(dir_.read("web/index.htm"), rewritten);
  // What #15 named stays as it is, as any file under a temporary name in the
  // web: Pelmo cannot tell it from a file of the web's own.
  EXPECT_EQ(dir_.read("web/index.htm.pelmed"), rewritten);
  EXPECT_FALSE(exists("web/index.htm~1.pelmed"));
  EXPECT_EQ(remove_fails.failures(), 0u);
}

TEST_F(WalkFaults, OverwriteStoppedRewriteWhoseTemporaryFileStays) {
  const std::string page =
      "<meta name=\"generator\" content=\"postprocessed by Pelmo 1.1d, see x\">\n";
  web("index.htm", page);
  faults_.fail_call(Service::kRemove, 1);
  const RunResult r = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(r.status, -5);
  EXPECT_EQ(r.err, halted(5));
  EXPECT_EQ(log(),
            "ERROR #17: File \"index.htm\" is already post-processed by Pelmo! Maybe forgot to "
            "Re-Publish. -- STOP.\n"
            "ERROR #16: Something went wrong during the 'Compression'. AND: Failed to delete "
            "'pelmed' HTML \"web\\index.htm.pelmed\".\n");
  EXPECT_EQ(dir_.read("web/index.htm"), page);
}

TEST_F(WalkFaults, OverwriteShortWriteKeepsTheSource) {
  const std::string page = "<p>page</p>\n";
  web("index.htm", page);
  faults_.fail_path(Service::kWrite, "index.htm.pelmed");
  const RunResult r = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(r.status, -5);
  EXPECT_EQ(r.err, halted(101));
  // No message of the scanner explains the stop, so the walk names the file.
  EXPECT_EQ(log(),
            "ERROR #18: Non-trivial error while compressing / copying \"web\\index.htm\" -- "
            "STOP.\n");
  EXPECT_EQ(dir_.read("web/index.htm"), page);
  EXPECT_FALSE(exists("web/index.htm.pelmed"));
}

}  // namespace
}  // namespace pelmo
