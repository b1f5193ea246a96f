// Runs killed at many moments: a completed re-run must leave the target tree
// exactly as a clean run makes it, and the overwrite form must lose no page.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/child.h"
#include "testing/fault_host.h"
#include "testing/run_pelmo.h"
#include "reliability/tree.h"
#include "testing/temp_dir.h"

namespace pelmo::reliability {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

constexpr int kSections = 10;
constexpr int kPagesPerSection = 11;
constexpr int kKillPoints = 24;  // kills that land inside a run, per test

// Bytes that look like an image and do not compress: a small linear generator.
std::string noise(std::uint32_t seed, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return "GIF89a" + bytes;
}

std::string page(const std::string& title, const std::vector<std::string>& links, int filler) {
  std::string html =
      "<html>\r\n<head>\r\n<meta name=\"GENERATOR\" content=\"Microsoft FrontPage 4.0\">\r\n"
      "<meta name=\"ProgId\" content=\"FrontPage.Editor.Document\">\r\n<title>" + title +
      "</title>\r\n</head>\r\n<body>\r\n<!-- a comment the rewrite drops -->\r\n";
  for (const std::string& link : links) {
    html += "<p><a href=\"" + link + "\">" + link + "</a>   and <img src=\"" + link + "\"></p>\r\n";
  }
  for (int i = 0; i < filler; ++i) {
    html += "<p>Caf\xe9   text    line " + std::to_string(i) + " of " + title + ",\t\tsome   spaces.</p>\r\n";
  }
  return html + "</body>\r\n</html>\r\n";
}

// A web of 121 pages and 220 images below dir/web, every file stamped with a
// whole second in the past; image_size 0 gives tiny images.
void build_web(const TempDir& dir, std::size_t image_size) {
  std::vector<std::string> sections;
  for (int s = 0; s < kSections; ++s) {
    const std::string sec = "sec" + std::to_string(s) + "/";
    sections.push_back(sec + "index.htm");
    std::vector<std::string> pages;
    for (int p = 0; p < kPagesPerSection; ++p) {
      const std::string name = "page" + std::to_string(p) + ".htm";
      const std::string img1 = "img/a" + std::to_string(p) + ".gif";
      const std::string img2 = "img/b" + std::to_string(p) + ".gif";
      pages.push_back(name);
      const std::string next = "page" + std::to_string((p + 1) % kPagesPerSection) + ".htm";
      dir.write("web/" + sec + name, page(sec + name, {img1, img2, next, "../index.htm"}, 40 + 7 * p));
      dir.write("web/" + sec + img1, noise(s * 100 + p, image_size + 17 * p));
      dir.write("web/" + sec + img2, noise(s * 100 + p + 50, image_size / 2 + 31 * p));
    }
    dir.write("web/" + sec + "index.htm", page(sec, pages, 20));
  }
  dir.write("web/index.htm", page("home", sections, 60));
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "web")) {
    if (e.is_regular_file()) stamp_days_ago(e.path(), 30, n++);
  }
}

// Kill moments spread over a run's duration (a golden-ratio sequence covers
// it evenly however many are taken). A run that ends before its kill shows
// the run is faster than measured, so later moments come earlier.
class KillSchedule {
 public:
  explicit KillSchedule(double run_seconds) : seconds_(run_seconds) {}
  // True until enough kills have landed inside a run, or too many tries failed to.
  bool more() const { return hits_ < kKillPoints && tries_ < 3 * kKillPoints; }
  std::chrono::microseconds next() {
    const double fraction = std::fmod(0.5 + 0.6180339887 * tries_++, 1.0);
    return std::chrono::microseconds(static_cast<long long>(0.95 * fraction * seconds_ * 1e6));
  }
  void record(const ChildRun& run) {
    if (run.signal == SIGKILL) {
      ++hits_;
    } else {
      seconds_ = std::min(seconds_, run.seconds);
    }
  }
  int hits() const { return hits_; }
  int tries() const { return tries_; }

 private:
  double seconds_;
  int hits_ = 0;
  int tries_ = 0;
};

// The fastest of two clean runs into target, which is left complete.
ChildRun clean_run(const TempDir& dir, const std::vector<std::string>& args, const std::string& target) {
  ChildRun first = run_child(args, dir.path());
  fs::remove_all(dir.path() / target);
  ChildRun second = run_child(args, dir.path());
  if (first.seconds < second.seconds) second.seconds = first.seconds;
  return second;
}

TEST(Interrupt, KilledRunThenCompletedRunEqualsCleanRun) {
  TempDir dir;
  build_web(dir, 40000);
  const ChildRun clean = clean_run(dir, {"web/index.htm", "clean"}, "clean");
  ASSERT_EQ(clean.signal, 0);
  ASSERT_TRUE(clean.status == 0 || clean.status == 1) << clean.err;
  const Tree want = snapshot(dir.path() / "clean");
  ASSERT_GE(want.size(), 341u);

  KillSchedule kills(clean.seconds);
  while (kills.more()) {
    const auto delay = kills.next();
    const std::string target = "k" + std::to_string(kills.tries());
    const std::string label = target + " killed after " + std::to_string(delay.count()) + " us";
    const ChildRun killed = run_child({"web/index.htm", target}, dir.path(), delay);
    kills.record(killed);
    // What a killed run leaves is each target whole or absent, plus temporary files.
    for (const auto& [name, entry] : snapshot(dir.path() / target)) {
      if (entry.kind != 'f' || name.ends_with(".pelmo-part")) continue;
      auto it = want.find(name);
      ASSERT_NE(it, want.end()) << label << ": unexpected " << name;
      EXPECT_TRUE(it->second == entry) << label << ": partial or unstamped target " << name << " ("
                                       << entry.bytes.size() << " bytes, stamp " << entry.mtime << ")";
    }
    const ChildRun rerun = run_child({"web/index.htm", target}, dir.path());
    ASSERT_EQ(rerun.signal, 0) << label;
    EXPECT_EQ(rerun.status, clean.status) << label << "\n" << rerun.err;
    EXPECT_EQ(tree_difference(want, snapshot(dir.path() / target)), "") << label;
    fs::remove_all(dir.path() / target);
  }
  // The kills must land inside the run, or the test proves nothing.
  EXPECT_GE(kills.hits(), kKillPoints) << "clean run took " << clean.seconds << " s";
  RecordProperty("kill_points_hit", kills.hits());
  std::printf("[ kills   ] normal form: %d points, %d inside the run (clean run %.3f s)\n", kills.tries(),
              kills.hits(), clean.seconds);
}

TEST(Interrupt, RepeatedKillsIntoOneTargetThenCompletedRun) {
  TempDir dir;
  build_web(dir, 40000);
  const ChildRun clean = clean_run(dir, {"web/index.htm", "clean"}, "clean");
  ASSERT_EQ(clean.signal, 0);
  // Each killed run gets further, since what the last one finished is up to date.
  KillSchedule kills(clean.seconds);
  while (kills.tries() < kKillPoints) kills.record(run_child({"web/index.htm", "out"}, dir.path(), kills.next()));
  std::printf("[ kills   ] repeated into one target: %d points, %d inside a run\n", kills.tries(), kills.hits());
  const ChildRun rerun = run_child({"web/index.htm", "out"}, dir.path());
  EXPECT_EQ(rerun.status, clean.status) << rerun.err;
  EXPECT_EQ(tree_difference(snapshot(dir.path() / "clean"), snapshot(dir.path() / "out")), "");
}

TEST(Interrupt, OverwriteFormLosesNoPage) {
  TempDir dir;
  build_web(dir, 0);
  const Tree original = snapshot(dir.path() / "web");
  fs::copy(dir.path() / "web", dir.path() / "ref", fs::copy_options::recursive);
  fs::copy(dir.path() / "web", dir.path() / "ref2", fs::copy_options::recursive);
  ChildRun clean = run_child({"-overwrite", "ref/index.htm"}, dir.path());
  clean.seconds = std::min(clean.seconds, run_child({"-overwrite", "ref2/index.htm"}, dir.path()).seconds);
  ASSERT_EQ(clean.signal, 0);
  ASSERT_TRUE(clean.status == 0 || clean.status == 1) << clean.err;
  const Tree rewritten = snapshot(dir.path() / "ref");

  KillSchedule kills(clean.seconds);
  while (kills.more()) {
    const auto delay = kills.next();
    const std::string web = "w" + std::to_string(kills.tries());
    const std::string label = web + " killed after " + std::to_string(delay.count()) + " us";
    fs::copy(dir.path() / "web", dir.path() / web, fs::copy_options::recursive);
    kills.record(run_child({"-overwrite", web + "/index.htm"}, dir.path(), delay));
    // The re-run stops at the first page that carries the signature (101).
    const ChildRun rerun = run_child({"-overwrite", web + "/index.htm"}, dir.path());
    ASSERT_EQ(rerun.signal, 0) << label;
    const Tree got = snapshot(dir.path() / web);
    for (const auto& [name, entry] : original) {
      if (!name.ends_with(".htm")) {
        EXPECT_EQ(got.count(name) ? got.at(name).bytes : "<missing>", entry.bytes) << label << ": " << name;
        continue;
      }
      const std::string done = rewritten.at(name).bytes;
      // The swap is one replace: never a page left only as its ".pelmed" file.
      ASSERT_TRUE(got.count(name)) << label << ": " << name << " is lost";
      const std::string& now = got.at(name).bytes;
      EXPECT_TRUE(now == entry.bytes || now == done)
          << label << ": " << name << " is neither the page nor its rewrite (" << now.size() << " bytes)";
    }
    fs::remove_all(dir.path() / web);
  }
  EXPECT_GE(kills.hits(), kKillPoints) << "clean run took " << clean.seconds << " s";
  std::printf("[ kills   ] overwrite form: %d points, %d inside the run (clean run %.3f s)\n", kills.tries(),
              kills.hits(), clean.seconds);
}

// Two overwrite runs started at once in one directory: the second finds the
// log locked and stops before it touches anything (-2), or, started after the
// first has ended, stops at the first page that carries the signature.
// Either way no page is lost or torn, and no temporary file is left.
TEST(Interrupt, TwoOverwriteRunsAtOnceLoseNoPage) {
  TempDir dir;
  std::vector<std::string> pages;
  for (int p = 0; p < 20; ++p) pages.push_back("p" + std::to_string(p) + ".htm");
  for (const std::string& name : pages) dir.write("web/" + name, page(name, {"index.htm"}, 100));
  dir.write("web/index.htm", page("home", pages, 100));
  for (const auto& e : fs::directory_iterator(dir.path() / "web")) stamp_days_ago(e.path(), 30);
  const Tree original = snapshot(dir.path() / "web");
  fs::copy(dir.path() / "web", dir.path() / "ref", fs::copy_options::recursive);
  const ChildRun clean = run_child({"-overwrite", "ref/index.htm"}, dir.path());
  ASSERT_TRUE(clean.status == 0 || clean.status == 1) << clean.err;
  const Tree rewritten = snapshot(dir.path() / "ref");
  constexpr int kTries = 30;
  int overlapped = 0;
  for (int t = 0; t < kTries; ++t) {
    const std::string web = "w" + std::to_string(t);
    fs::copy(dir.path() / "web", dir.path() / web, fs::copy_options::recursive);
    ChildRun runs[2];
    std::thread second([&] { runs[1] = run_child({"-overwrite", web + "/index.htm"}, dir.path()); });
    runs[0] = run_child({"-overwrite", web + "/index.htm"}, dir.path());
    second.join();
    for (const ChildRun& run : runs) {
      ASSERT_EQ(run.signal, 0) << web;
      if (run.status == -2) {
        EXPECT_EQ(run.err, "ERROR: LOG file in current directory could not be openend for writting.\n") << web;
        ++overlapped;
      } else {
        EXPECT_TRUE(run.status == clean.status || run.status == -5) << web << ": status " << run.status << "\n" << run.err;
      }
    }
    const Tree got = snapshot(dir.path() / web);
    for (const auto& [name, entry] : original) {
      ASSERT_TRUE(got.count(name)) << web << ": " << name << " is lost";
      const std::string& now = got.at(name).bytes;
      EXPECT_TRUE(now == entry.bytes || now == rewritten.at(name).bytes)
          << web << ": " << name << " is neither the page nor its rewrite";
    }
    for (const auto& [name, entry] : got) EXPECT_FALSE(name.ends_with(".pelmed")) << web << ": left " << name;
    fs::remove_all(dir.path() / web);
  }
  std::printf("[ kills   ] two overwrite runs at once: %d tries, %d met the other's lock\n", kTries, overlapped);
}

// A host on which the process kills itself just before, or just after, the
// k-th call that changes an entry (remove, rename, replace): a kill at each
// step of the overwrite form's swap, however short the moment.
class KilledAtStep final : public testing::FaultHost {
 public:
  KilledAtStep(Host& inner, int k, bool after) : FaultHost(inner), k_(k), after_(after) {}
  bool remove(std::string_view path) override { return step([&] { return FaultHost::remove(path); }); }
  bool rename(std::string_view a, std::string_view b) override {
    return step([&] { return FaultHost::rename(a, b); });
  }
  bool replace(std::string_view a, std::string_view b) override {
    return step([&] { return FaultHost::replace(a, b); });
  }
  int steps() const { return calls_; }

 private:
  template <typename Op>
  bool step(Op op) {
    const bool here = ++calls_ == k_;
    if (here && !after_) ::raise(SIGKILL);
    const bool done = op();
    if (here && after_) ::raise(SIGKILL);
    return done;
  }
  int k_;
  bool after_;
  int calls_ = 0;
};

TEST(Interrupt, OverwriteFormKilledAtEachStepOfTheSwapLosesNoPage) {
  TempDir dir;
  const std::vector<std::string> pages = {"index.htm", "a.htm", "sub/b.htm"};
  for (const std::string& name : pages) {
    dir.write("ref/" + name, page(name, {"../index.htm", "a.htm", "sub/b.htm"}, 30));
    stamp_days_ago(dir.path() / "ref" / name, 30);
  }
  const Tree original = snapshot(dir.path() / "ref");
  std::unique_ptr<Host> native = make_native_host();
  KilledAtStep counter(*native, 0, false);
  fs::copy(dir.path() / "ref", dir.path() / "clean", fs::copy_options::recursive);
  const int clean_status = testing::run_in_process(counter, dir.path(), {"-overwrite", "clean/index.htm"}).status;
  ASSERT_TRUE(clean_status == 0 || clean_status == 1) << clean_status;
  const Tree rewritten = snapshot(dir.path() / "clean");
  ASSERT_GE(counter.steps(), 3);
  int kills = 0;
  for (int k = 1; k <= counter.steps(); ++k) {
    for (const bool after : {false, true}) {
      const std::string label = "killed " + std::string(after ? "after" : "before") + " step " + std::to_string(k);
      fs::remove_all(dir.path() / "web");
      fs::copy(dir.path() / "ref", dir.path() / "web", fs::copy_options::recursive);
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        std::unique_ptr<Host> host = make_native_host();
        KilledAtStep killing(*host, k, after);
        testing::run_in_process(killing, dir.path(), {"-overwrite", "web/index.htm"});
        _exit(0);
      }
      int raw = 0;
      waitpid(pid, &raw, 0);
      ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) << label << ": the run was not killed";
      ++kills;
      const Tree got = snapshot(dir.path() / "web");
      for (const std::string& name : pages) {
        ASSERT_TRUE(got.count(name)) << label << ": " << name << " is lost";
        EXPECT_TRUE(got.at(name).bytes == original.at(name).bytes || got.at(name).bytes == rewritten.at(name).bytes)
            << label << ": " << name << " is neither the page nor its rewrite";
      }
    }
  }
  std::printf("[ kills   ] overwrite form: killed at each of %d steps, before and after (%d runs)\n",
              counter.steps(), kills);
}

// A run killed (or ended by an unrecoverable error) while it writes a page's
// ".pelmed" file leaves a partial file newer than the page. The next run must
// not take it for a finished rewrite and swap it in.
TEST(Interrupt, OverwriteFormTakesNoPartialTemporaryFile) {
  TempDir dir;
  const std::string original = page("home", {"a.gif"}, 200);
  dir.write("ref/index.htm", original);
  dir.write("web/index.htm", original);
  stamp_days_ago(dir.path() / "ref/index.htm", 30);
  stamp_days_ago(dir.path() / "web/index.htm", 30);
  const ChildRun clean = run_child({"-overwrite", "ref/index.htm"}, dir.path());
  ASSERT_EQ(clean.signal, 0);
  const std::string rewritten = dir.read("ref/index.htm");
  ASSERT_NE(rewritten, original);

  dir.write("web/index.htm.pelmed", rewritten.substr(0, rewritten.size() / 2));  // written just now
  run_child({"-overwrite", "web/index.htm"}, dir.path());
  const std::string now = dir.read("web/index.htm");
  EXPECT_TRUE(now == original || now == rewritten)
      << "index.htm is neither the page nor its rewrite (" << now.size() << " of " << rewritten.size() << " bytes)";
}

}  // namespace
}  // namespace pelmo::reliability
