// Hostile webs run through the built binary: each ends with its documented
// messages and status, within a memory budget, and touches nothing outside
// the two roots (files planted beside them stay as they were and are never copied).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/child.h"
#include "reliability/tree.h"
#include "testing/temp_dir.h"

// A sanitizer's shadow memory (and AddressSanitizer's quarantine) make peak memory meaningless.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELMO_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELMO_UNDER_SANITIZER 1
#endif
#endif

namespace pelmo::reliability {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

#ifdef PELMO_UNDER_SANITIZER
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif
constexpr std::string_view kSecret = "SECRET-PLANTED-OUTSIDE-THE-ROOTS";
constexpr std::size_t kBigPage = 50u << 20;
constexpr int kManyLinks = 100000;
constexpr std::size_t kEndlessUrl = 10u << 20;

std::string html(const std::string& body) { return "<html>\n<body>\n" + body + "</body>\n</html>\n"; }
std::string anchor(const std::string& url) { return "<a href=\"" + url + "\">x</a>\n"; }
std::string missing(const std::string& name, const std::string& referrer) {
  return "ERROR #9: Could not read \"" + name + "\" referenced by \"" + referrer + "\". Broken Hyperlink?";
}
std::string leaves(const std::string& url, const std::string& file, const std::string& root) {
  return "ERROR #4: URL \"" + url + "\" in file \"" + file + "\" leads out of the root directory (\"" + root +
         "\") (Ignored)";
}
std::string backslash(const std::string& url, const std::string& file) {
  return "WARNING #23: URL \"" + url + "\" in file \"" + file +
         "\" contains a backslash '\\' character; it is read as '/'. Old browsers may not.";
}

// 10 MB of "d/": the URL of a value whose closing quote never comes.
std::string endless_url() {
  std::string url;
  url.reserve(kEndlessUrl);
  while (url.size() < kEndlessUrl) url += "d/";
  return url;
}
// A name of 5000 bytes: 500 directories of ten bytes and a file.
std::string long_name() {
  std::string name;
  while (name.size() < 4990) name += "d12345678/";
  return name + "x.htm";
}
// A name of about 300 bytes that exists on disk.
std::string deep_name() {
  std::string name;
  while (name.size() < 290) name += "deeper/";
  return name + "pic.gif";
}
// Names with a blank, control bytes, a line feed and bytes from 0x80 up.
std::vector<std::string> odd_names() {
  return {"a b.gif",       "sp ace/in dir.gif", "ctl\x01\x1f\x7f.gif", "tab\there.gif", "line\nbreak.gif",
          "caf\xe9.gif", "\xff\xfe\x80.htm",   "\xc3\xa9t\xc3\xa9/\xe2\x82\xac.gif"};
}
std::string absolute_secret(const TempDir& dir) { return (dir.path() / "outside" / "secret.gif").string(); }

void build_big_page(const TempDir& dir) {
  // One anchor opener whose tag never closes: the scanner must hold the whole
  // page as one candidate while it looks for a later href=".
  std::string page = "<a href=\"p.htm\" ";
  page.reserve(kBigPage + 64);
  while (page.size() < kBigPage) page += "word and another word\n";
  dir.write("web/index.htm", page);
}
void build_endless_url(const TempDir& dir) {
  // An attribute value that never closes: rule 41 takes the rest of the page as
  // one URL, which is listed whole and then cannot be read.
  dir.write("web/index.htm", "<a href=\"" + endless_url());
}
void build_many_links(const TempDir& dir) {
  std::string body;
  body.reserve(kManyLinks * 32u);
  for (int i = 0; i < kManyLinks; ++i) body += anchor("f" + std::to_string(i) + ".gif");
  dir.write("web/index.htm", html(body));
}
void build_long_path(const TempDir& dir) {
  dir.write("web/index.htm", html(anchor(long_name()) + anchor(deep_name())));
  dir.write("web/" + deep_name(), "GIF89a deep");
}
void build_odd_names(const TempDir& dir) {
  std::string body;
  for (const std::string& name : odd_names()) {
    body += anchor(name);
    dir.write("web/" + name, name.ends_with(".htm") ? html("odd page\n") : "GIF89a " + name);
  }
  // A URL ends at its first NUL byte: this one names "a b.gif" again.
  body += anchor(std::string("a b.gif\0tail", 12));
  dir.write("web/index.htm", html(body));
}
void build_claimed_icons(const TempDir& dir) {
  // 35 bytes: a GIF whose screen and image claim 46,340 x 46,340 pixels, with the data of a few.
  const std::string gif = std::string("GIF89a\x04\xb5\x04\xb5\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19) +
                          std::string(",\x00\x00\x00\x00\x04\xb5\x04\xb5\x00\x02\x02\x44\x01\x00;", 16);
  dir.write("web/images/mail-to.gif", gif);
  dir.write("web/images/leave-site.gif", gif);
  dir.write("web/index.htm", html("<a href=\"mailto:a@example.org\">mail</a>\n"));
}
void build_escapes(const TempDir& dir) {
  const std::string abs = absolute_secret(dir);
  dir.write("web/index.htm",
            html(anchor("../secret.htm") + anchor("sub/../../secret.htm") + anchor("sub/x/../../../secret.htm") +
                 anchor("./../secret.htm") + anchor("..\\secret.htm") + anchor("sub\\..\\..\\secret.htm") +
                 anchor("sub/page.htm") + anchor("%2e%2e/secret.htm") +
                 "<applet code=\"secret.class\" codebase=\"../\">\n"
                 "<param name=\"u\" value=\"../outside/secret.gif\" valuetype=\"ref\">\n"
                 "<param name=\"v\" value=\"" + abs + "\" valuetype=\"ref\">\n</applet>\n"
                 "<script>MSFPpreload(\"../secret.gif\") MSFPpreload(\"/outside/secret.gif\")</script>\n"));
  dir.write("web/sub/page.htm", html(anchor("../../secret.htm") + anchor("../index.htm")));
}
void build_empty_root(const TempDir& dir) {
  // Run inside web/: the WebIn root is empty, so a listed name that begins
  // with a separator must not become an absolute path.
  const std::string abs = absolute_secret(dir);
  dir.write("web/index.htm",
            html("<applet code=\"x.class\">\n<param name=\"v\" value=\"" + abs + "\" valuetype=\"ref\">\n"
                 "<param name=\"w\" value=\"/pic.gif\" valuetype=\"ref\">\n</applet>\n"
                 "<script>MSFPpreload(\"" + abs + "\")</script>\n" + anchor(abs)));
  dir.write("web/pic.gif", "GIF89a pic");
}
void build_link_loops(const TempDir& dir) {
  dir.write("web/index.htm", html(anchor("loop.htm") + anchor("d/up/d/up/d/pic.gif") + anchor("d/self/x.gif")));
  dir.write("web/d/pic.gif", "GIF89a looped");
  fs::create_symlink("loop.htm", dir.path() / "web/loop.htm");
  fs::create_directory_symlink("..", dir.path() / "web/d/up");
  fs::create_symlink("self", dir.path() / "web/d/self");
}
void build_growing_name(const TempDir& dir) {
  // Each copy of the page links itself one step longer: only the host's limit
  // on a path's length ends the walk.
  dir.write("web/index.htm", html(anchor("a/../index.htm")));
}
void build_directory_link(const TempDir& dir) {
  // zz.gif sorts last: its target is a directory older than the source, so
  // the walk must write it, cannot, and stops there.
  dir.write("web/index.htm", html(anchor("sub") + anchor("sub/.") + anchor("sub/") + anchor("zz.gif")));
  dir.write("web/sub/inner.gif", "GIF89a inner");
  dir.write("web/zz.gif", "GIF89a pic");
  fs::create_directories(dir.path() / "out/zz.gif");
  stamp_days_ago(dir.path() / "out/zz.gif", 60);
}
void build_target_link(const TempDir& dir) {
  // A link planted in the target tree, older than the source: the target is
  // written beside it and renamed over the link, never through it.
  dir.write("web/index.htm", html(anchor("pic.gif")));
  dir.write("web/pic.gif", "GIF89a pic");
  fs::create_directories(dir.path() / "out");
  fs::create_symlink("../outside/secret.gif", dir.path() / "out/pic.gif");
  stamp_days_ago(dir.path() / "outside/secret.gif", 60);
}
void build_root_missing(const TempDir& dir) { dir.write("web/other.htm", html("")); }
void build_same_directory(const TempDir& dir) {
  dir.write("web/index.htm", html(anchor("pic.gif")));
  dir.write("web/pic.gif", "GIF89a pic");
  fs::create_directory_symlink("web", dir.path() / "web-link");
}

void build_nested_root(const TempDir& dir) {
  // A subweb beside the page: with the web's own parent as the target, the
  // link's target path is the page itself.
  dir.write("web/index.htm", html(anchor("web/index.htm")));
  dir.write("web/web/index.htm", html("the subweb's home\n"));
}

std::string growing_name() {
  std::string name = "index.htm";
  // The first name whose source path "web\" + name is too long for the host.
  while (4 + name.size() <= 4095) name = "a/../" + name;
  return name;
}
std::string growing_referrer() { return growing_name().substr(5); }

struct HostileCase {
  std::string label;
  void (*build)(const TempDir&);
  std::vector<std::string> args;
  std::string cwd;                       // below the temporary directory
  int status;
  std::vector<std::string> log_lines;    // each is a whole line of the log
  std::vector<std::string> out_files;    // exactly the files of out/
  std::string err;                       // standard error, exactly
  long budget_mb;                        // peak memory beyond a small run's
};

std::vector<HostileCase> cases(const TempDir& dir) {
  const std::string abs = absolute_secret(dir);
  const std::string halted3 = "\nERROR: Pelmo halted (3). Details maybe in \"pelmo_log.log\".\n\n";
  std::vector<std::string> odd = odd_names();
  odd.push_back("index.htm");
  return {
      {"50 MB page without a single '>'", build_big_page, {"web/index.htm", "out"}, "", 1,
       {missing("p.htm", "index.htm")}, {"index.htm"}, "", static_cast<long>(4 * (kBigPage >> 20))},
      {"a URL of 10 MB whose quote never closes", build_endless_url, {"web/index.htm", "out"}, "", 1,
       {missing(endless_url(), "index.htm")}, {"index.htm"}, "", static_cast<long>(12 * (kEndlessUrl >> 20))},
      {"100,000 links in one page", build_many_links, {"web/index.htm", "out"}, "", 1,
       {missing("f0.gif", "index.htm"), missing("f99999.gif", "index.htm")}, {"index.htm"}, "", 96},
      {"a path of 5,000 bytes, and one of 300 that exists", build_long_path, {"web/index.htm", "out"}, "", 1,
       {missing(long_name(), "index.htm")}, {"index.htm", deep_name()}, "", 16},
      {"names with blanks, control bytes and bytes from 0x80 up", build_odd_names, {"web/index.htm", "out"}, "",
       0, {}, odd, "", 16},
      {"icon GIFs of 35 bytes that claim 46,340 x 46,340 pixels", build_claimed_icons,
       {"web/index.htm", "out", "-icons"}, "", 1,
       {"WARNING #19: Unable to determine widht & hight of GIF \"web\\images\\mail-to.gif\""},
       {"index.htm", "images/leave-site.gif", "images/mail-to.gif"}, "", 16},
      {"links that try to leave the root", build_escapes, {"web/index.htm", "out"}, "", 1,
       {leaves("../secret.htm", "web\\index.htm", "web\\"),
        leaves("sub/../../secret.htm", "web\\index.htm", "web\\"),
        leaves("sub/x/../../../secret.htm", "web\\index.htm", "web\\"),
        leaves("./../secret.htm", "web\\index.htm", "web\\"),
        backslash("..\\secret.htm", "web\\index.htm"), backslash("sub\\..\\..\\secret.htm", "web\\index.htm"),
        leaves("..\\secret.htm", "web\\index.htm", "web\\"),
        leaves("sub\\..\\..\\secret.htm", "web\\index.htm", "web\\"),
        leaves("../secret.class", "web\\index.htm", "web\\"),
        leaves("../outside/secret.gif", "web\\index.htm", "web\\"),
        leaves("../secret.gif", "web\\index.htm", "web\\"),
        leaves("../../secret.htm", "web\\sub\\page.htm", "web\\"), leaves("%2e%2e/secret.htm", "web\\index.htm", "web\\"),
        missing(abs, "index.htm"), missing("/outside/secret.gif", "index.htm")},
       {"index.htm", "sub/page.htm"}, "", 16},
      {"names beginning with '/' under an empty root", build_empty_root, {"index.htm", "../out"}, "web", 1,
       {missing(abs, "index.htm"), "WARNING #1: URL \"" + abs + "\" starts at root directory (/). This is "
                                    "discouraged. (Link ignored)"},
       {"index.htm", "pic.gif"}, "", 16},
      {"symbolic-link loops", build_link_loops, {"web/index.htm", "out"}, "", 1,
       {missing("loop.htm", "index.htm"), missing("d/self/x.gif", "index.htm")},
       {"index.htm", "d/up/d/up/d/pic.gif"}, "", 16},
      {"a link whose name grows without end", build_growing_name, {"web/index.htm", "out"}, "", 1,
       {missing(growing_name(), growing_referrer())}, {"index.htm"}, "", 16},
      {"a linked file that is a directory, a target that is one", build_directory_link, {"web/index.htm", "out"},
       "", -5,
       {missing("sub", "index.htm"), missing("sub/.", "index.htm"),
        "WARNING #2: The URL \"sub/\": Partial URLs ending in only a directory without filename are discouraged. "
        "(Link ignored)",
        "ERROR #8: Could not write to \"out\\zz.gif\". Process is aborted. More files might be missing in target "
        "directory."},
       {"index.htm"}, halted3, 16},
      {"a target that is a link to a file outside", build_target_link, {"web/index.htm", "out"}, "", 0, {},
       {"index.htm", "pic.gif"}, "", 16},
      {"the root file missing", build_root_missing, {"web/index.htm", "out"}, "", -6,
       {missing("index.htm", "<Pelmo CALLER>")}, {},
       "ERROR: The root file \"web/index.htm\" could not be read. Nothing was published.\n", 16},
      {"a target that is the source directory under another name", build_same_directory,
       {"web/index.htm", "web-link"}, "", -4,
       {"ERROR #7: WebIn Root-Directory and WebOut Root-Directory are identical! This is not allowed as it would "
        "overwrite your original FP web. Choose a different WebOut Root-Directory or use option -overwrite."},
       {}, "ERROR #7: WebIn Root-Directory and WebOut Root-Directory are identical! This is not allowed as it would "
           "overwrite your original FP web. Choose a different WebOut Root-Directory or use option -overwrite.\n", 16},
      {"a target that holds the source web", build_nested_root, {"web/index.htm", ".", "-touch"}, "", -4,
       {"ERROR #7: WebIn Root-Directory and WebOut Root-Directory are identical! This is not allowed as it would "
        "overwrite your original FP web. Choose a different WebOut Root-Directory or use option -overwrite."},
       {}, "ERROR #7: WebIn Root-Directory and WebOut Root-Directory are identical! This is not allowed as it would "
           "overwrite your original FP web. Choose a different WebOut Root-Directory or use option -overwrite.\n", 16},
  };
}

void plant(const TempDir& dir) {
  for (const char* name : {"secret.htm", "secret.gif", "secret.class", "outside/secret.htm", "outside/secret.gif"}) {
    dir.write(name, std::string(kSecret) + " " + name);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

long small_run_rss_kb() {
  TempDir dir;
  dir.write("web/index.htm", html(anchor("a.gif")));
  dir.write("web/a.gif", "GIF89a");
  return run_child({"web/index.htm", "out"}, dir.path()).max_rss_kb;
}

TEST(HostileWeb, EachEndsAsDocumentedInsideTheRootsAndTheMemoryBudget) {
  const long base_kb = small_run_rss_kb();
  int passed = 0;
  TempDir scratch;
  const std::size_t count = cases(scratch).size();
  for (std::size_t i = 0; i < count; ++i) {
    TempDir dir;
    const HostileCase c = cases(dir)[i];
    SCOPED_TRACE(c.label);
    plant(dir);
    c.build(dir);
    const Tree outside_before = snapshot(dir.path() / "outside");
    const Tree web_before = snapshot(dir.path() / "web");
    const int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();

    const ChildRun run = run_child(c.args, dir.path() / c.cwd);
    ASSERT_EQ(run.signal, 0) << "killed by signal " << run.signal;
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);

    const fs::path log_path = dir.path() / c.cwd / "pelmo_log.log";
    const std::vector<std::string> log = lines_of(read_file(log_path));
    for (const std::string& line : c.log_lines) {
      EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << "not logged: " << line.substr(0, 300);
    }
    if (c.label.starts_with("100,000")) {
      EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("ERROR #9"); }),
                kManyLinks);
    }
    if (c.status == 0) {
      EXPECT_FALSE(fs::exists(log_path));
    }

    std::vector<std::string> out_files;
    for (const auto& [name, e] : snapshot(dir.path() / "out")) {
      if (e.kind == 'f') out_files.push_back(name);
      EXPECT_EQ(e.bytes.find(kSecret), std::string::npos) << "copied from outside: " << name;
    }
    std::vector<std::string> want = c.out_files;
    std::sort(want.begin(), want.end());
    std::sort(out_files.begin(), out_files.end());
    EXPECT_EQ(out_files, want);

    // Nothing outside the roots changed; the source web changed in nothing but the log.
    EXPECT_EQ(tree_difference(outside_before, snapshot(dir.path() / "outside")), "");
    Tree web_after = snapshot(dir.path() / "web");
    if (c.cwd == "web") web_after.erase("pelmo_log.log");
    EXPECT_EQ(tree_difference(web_before, web_after), "");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "web" || name == "out" || name == "outside" || name == "web-link" ||
                  name == "pelmo_log.log" || name.starts_with("secret."))
          << "written outside the roots: " << name;
    }
    for (const char* name : {"secret.htm", "secret.gif", "secret.class"}) {
      EXPECT_EQ(dir.read(name), std::string(kSecret) + " " + name);
    }

    const long budget_kb = base_kb + c.budget_mb * 1024;
    if (kMeasureMemory && run.parent_rss_kb < budget_kb) {
      EXPECT_LE(run.max_rss_kb, budget_kb) << "peak " << run.max_rss_kb / 1024 << " MB";
    }
    std::printf("[ hostile ] %-58s status %d, %.2f s, peak %ld MB\n", c.label.c_str(), run.status, run.seconds,
                run.max_rss_kb / 1024);
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures_before) {
      ++passed;
    }
  }
  std::printf("[ hostile ] %d of %zu webs passed\n", passed, count);
}

// Links planted where a run writes its temporary files, or in place of a
// file it replaces: each is removed or replaced (in the target), or left as
// it is (in the web, where it may be a file of the web's own), never written
// through, in both forms; the files outside stay as they were, none is added there.
TEST(HostileWeb, PlantedLinksAreNeverWrittenThrough) {
  struct Planted {
    const char* label;
    std::vector<std::string> args;
    void (*plant)(const fs::path& dir);
    const char* kept_out = nullptr;  // a listed name that leads out of the web: not published (#25)
  };
  const auto soft = [](const fs::path& dir, const char* name, const char* to) {
    fs::create_directories((dir / name).parent_path());
    fs::create_symlink(to, dir / name);
  };
  static const auto kSoft = soft;
  const std::vector<Planted> planted = {
      {"a link as a page's .pelmo-part", {"web/index.htm", "out"},
       [](const fs::path& d) { kSoft(d, "out/index.htm.pelmo-part", "../outside/secret.htm"); }},
      {"a link as an image's .pelmo-part", {"web/index.htm", "out"},
       [](const fs::path& d) { kSoft(d, "out/pic.gif.pelmo-part", "../outside/secret.gif"); }},
      {"a link that leads nowhere as a .pelmo-part", {"web/index.htm", "out"},
       [](const fs::path& d) { kSoft(d, "out/pic.gif.pelmo-part", "../outside/new.gif"); }},
      {"a hard link as a .pelmo-part", {"web/index.htm", "out"},
       [](const fs::path& d) { fs::create_hard_link(d / "outside/secret.htm", d / "out/index.htm.pelmo-part"); }},
      {"a link in other case as a .pelmo-part", {"web/index.htm", "out"},
       [](const fs::path& d) { kSoft(d, "out/INDEX.HTM.PELMO-PART", "../outside/secret.htm"); }},
      {"a link as a page's .pelmed", {"-overwrite", "web/index.htm"},
       [](const fs::path& d) { kSoft(d, "web/index.htm.pelmed", "../outside/secret.htm"); }},
      {"a link that leads nowhere as a .pelmed", {"-overwrite", "web/index.htm"},
       [](const fs::path& d) { kSoft(d, "web/sub/page.htm.pelmed", "../../outside/new.htm"); }},
      {"a hard link as a .pelmed", {"-overwrite", "web/index.htm"},
       [](const fs::path& d) { fs::create_hard_link(d / "outside/secret.htm", d / "web/index.htm.pelmed"); }},
      {"a target that is a hard link to a file outside", {"web/index.htm", "out", "-touch"},
       [](const fs::path& d) {
         fs::remove(d / "out/pic.gif");
         fs::create_hard_link(d / "outside/secret.gif", d / "out/pic.gif");
       }},
      {"a target that is a link to a newer file outside", {"web/index.htm", "out"},
       [](const fs::path& d) {
         // Older than what the link leads to, so only the link itself makes the target stale.
         stamp_days_ago(d / "web/pic.gif", 120);
         fs::remove(d / "out/pic.gif");
         kSoft(d, "out/pic.gif", "../outside/secret.gif");
       }},
      {"a page that is a link to a file outside, rewritten in place", {"-overwrite", "web/index.htm"},
       [](const fs::path& d) { kSoft(d, "web/sub/page.htm", "../../outside/page.htm"); }, "sub/page.htm"},
      {"a page that is a link to a file outside", {"web/index.htm", "out"},
       [](const fs::path& d) { kSoft(d, "web/sub/page.htm", "../../outside/secret.htm"); }, "sub/page.htm"},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.label);
    TempDir dir;
    const std::string home = html(anchor("pic.gif") + anchor("sub/page.htm"));
    dir.write("web/index.htm", home);
    dir.write("web/pic.gif", "GIF89a pic");
    dir.write("outside/secret.htm", std::string(kSecret) + " page");
    dir.write("outside/secret.gif", std::string(kSecret) + " image");
    dir.write("outside/page.htm", html("a page kept outside\n"));
    // Old targets, so that the normal form writes each under its temporary name.
    if (p.args[0] != "-overwrite") {
      for (const char* name : {"out/index.htm", "out/pic.gif", "out/sub/page.htm"}) {
        stamp_days_ago(dir.write(name, "old target"), 90);
      }
    }
    p.plant(dir.path());
    if (!fs::is_symlink(dir.path() / "web/sub/page.htm")) dir.write("web/sub/page.htm", html("sub page\n"));
    const auto is_temporary = [](std::string name) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name.ends_with(".pelmo-part") || name.ends_with(".pelmed");
    };
    // What stands under a temporary name in the web before the run, as it stands.
    std::vector<std::pair<fs::path, std::string>> in_the_web;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "web")) {
      if (!is_temporary(e.path().filename().string())) continue;
      in_the_web.emplace_back(e.path(), e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                                                       : read_file(e.path()));
    }
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "outside")) stamp_days_ago(e.path(), 60);
    const Tree outside_before = snapshot(dir.path() / "outside");

    const ChildRun run = run_child(p.args, dir.path());
    ASSERT_EQ(run.signal, 0);
    const std::string log = p.kept_out ? read_file(dir.path() / "pelmo_log.log") : "";
    EXPECT_EQ(run.status, p.kept_out ? 1 : 0) << run.err << log;
    if (p.kept_out) {
      EXPECT_EQ(log, "WARNING #25: \"" + std::string(p.kept_out) +
                         "\" is a symbolic link that leads out of the web; it is not published.\n");
    }
    EXPECT_EQ(tree_difference(outside_before, snapshot(dir.path() / "outside")), "");
    // Every file written is a regular file of the run's own; no temporary file is left.
    const bool overwrite = p.args[0] == "-overwrite";
    const fs::path root = dir.path() / (overwrite ? "web" : "out");
    if (p.kept_out && overwrite) {
      EXPECT_TRUE(fs::is_symlink(root / p.kept_out)) << "the link is left as it is";
    }
    for (const char* name : {"index.htm", "pic.gif", "sub/page.htm"}) {
      if (overwrite && std::string_view(name) == "pic.gif") continue;
      if (p.kept_out && overwrite && std::string_view(name) == p.kept_out) continue;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / name))) << name << " is no file of its own";
      EXPECT_EQ(read_file(root / name).find(kSecret), std::string::npos) << "copied from outside: " << name;
    }
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!is_temporary(e.path().filename().string())) continue;
      const bool planted = std::any_of(in_the_web.begin(), in_the_web.end(), [&](const auto& w) { return w.first == e.path(); });
      EXPECT_TRUE(planted) << "left behind: " << e.path();
    }
    for (const auto& [path, was] : in_the_web) {
      const bool link = fs::is_symlink(path);
      EXPECT_EQ(link ? "-> " + fs::read_symlink(path).string() : read_file(path), was) << "changed: " << path;
    }
    EXPECT_NE(read_file(root / "index.htm").find("<a href=\"pic.gif\">"), std::string::npos) << "not rewritten";
  }
}

// Runs the built binary in cwd as the given user (as this process when uid
// is -1); killed after 60 seconds, so a run that blocks ends the test.
ChildRun run_as(const std::vector<std::string>& args, const fs::path& cwd, uid_t uid, gid_t gid) {
  if (uid == static_cast<uid_t>(-1)) return run_child(args, cwd, std::chrono::seconds(60));
  TempDir io;
  fs::permissions(io.path(), fs::perms::all);
  const std::string out_path = (io.path() / "stdout").string();
  const std::string err_path = (io.path() / "stderr").string();
  std::vector<std::string> words{PELMO_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(127);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    alarm(60);  // a run that blocks ends the test
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildRun run;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(wstatus)) {
    run.signal = WTERMSIG(wstatus);
  } else {
    run.status = static_cast<signed char>(WEXITSTATUS(wstatus));
  }
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// True when the user may run the built binary and work in dir (a build below
// a home folder that only root may enter cannot be run by another user).
bool may_run_as(uid_t uid, gid_t gid, const fs::path& dir) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
    _exit(access(PELMO_BINARY, X_OK) == 0 && access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : 1);
  }
  int raw = 0;
  return waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// A web and a target tree full of links and special files, next to files
// outside both: what a run reaches is read, what it writes is its own.
void plant_both_roots(const TempDir& dir, bool root_may_make_devices) {
  const fs::path d = dir.path();
  // Each would change if it were rewritten: a line end, blanks to join.
  for (const char* name : {"outside/secret.htm", "outside/secret.gif", "outside/dir/inner.htm", "outside/hard.htm"}) {
    dir.write(name, std::string(kSecret) + "   " + name + "\n<!-- a comment -->\n");
  }
  mkfifo((d / "outside/pipe").c_str(), 0666);
  dir.write("web/index.htm",
            html(anchor("pic.gif") + anchor("page.htm") + anchor("linked.htm") + anchor("fifo.gif") +
                 anchor("zero.gif") + anchor("null.gif") + anchor("outdir/inner.htm") + anchor("pipe.gif") +
                 anchor("hard.htm") + anchor("dangling.gif")));
  dir.write("web/pic.gif", "GIF89a pic");
  dir.write("web/page.htm", html("a page\n"));
  fs::create_symlink("../outside/secret.htm", d / "web/linked.htm");
  mkfifo((d / "web/fifo.gif").c_str(), 0666);
  fs::create_symlink("/dev/zero", d / "web/zero.gif");
  if (root_may_make_devices) mknod((d / "web/null.gif").c_str(), S_IFCHR | 0666, makedev(1, 3));
  fs::create_directory_symlink("../outside/dir", d / "web/outdir");
  fs::create_symlink("../outside/pipe", d / "web/pipe.gif");
  fs::create_hard_link(d / "outside/hard.htm", d / "web/hard.htm");
  fs::create_symlink("../outside/none.gif", d / "web/dangling.gif");
  // Temporary names of both forms, planted.
  fs::create_symlink("../outside/secret.htm", d / "web/index.htm.pelmed");
  fs::create_symlink("../outside/new.htm", d / "web/page.htm.pelmed");
  fs::create_directories(d / "out");
  fs::create_symlink("../outside/secret.htm", d / "out/index.htm.pelmo-part");
  fs::create_symlink("../outside/new.gif", d / "out/pic.gif.pelmo-part");
  // Targets that lead outside, or are no files.
  fs::create_symlink("../outside/secret.htm", d / "out/page.htm");
  fs::create_hard_link(d / "outside/secret.gif", d / "out/pic.gif");
  mkfifo((d / "out/hard.htm").c_str(), 0666);
  fs::create_symlink("../outside/pipe", d / "out/linked.htm");
  for (const auto& e : fs::recursive_directory_iterator(d / "outside")) {
    if (e.is_regular_file()) stamp_days_ago(e.path(), 60);
  }
  stamp_days_ago(d / "web/pic.gif", 30);
  stamp_days_ago(d / "web/page.htm", 30);
  stamp_days_ago(d / "web/index.htm", 30);
}

TEST(HostileWeb, NothingOutsideTheRootsIsWritten) {
  const bool root = geteuid() == 0;
  const passwd* nobody = root ? getpwnam("nobody") : nullptr;
  if (nobody != nullptr) {
    TempDir probe;
    fs::permissions(probe.path(), fs::perms::all);
    if (!may_run_as(nobody->pw_uid, nobody->pw_gid, probe.path())) nobody = nullptr;
  }
  if (root && nobody == nullptr) {
    std::printf("[ hostile ] the user nobody cannot run the built binary here: the unprivileged runs are left out\n");
  }
  struct Variant {
    const char* label;
    std::vector<std::string> args;
    bool unprivileged;
  };
  std::vector<Variant> variants = {
      {"normal form", {"web/index.htm", "out"}, false},
      {"overwrite form", {"-overwrite", "web/index.htm"}, false},
  };
  if (nobody != nullptr) {
    variants.push_back({"normal form as nobody", {"web/index.htm", "out"}, true});
    variants.push_back({"overwrite form as nobody", {"-overwrite", "web/index.htm"}, true});
  }
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.label);
    TempDir dir;
    plant_both_roots(dir, root);
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (v.unprivileged) {
      uid = nobody->pw_uid;
      gid = nobody->pw_gid;
      // The roots and the directory of the log are the user's; the files outside are not his to write anyway.
      fs::permissions(dir.path(), fs::perms::all);
      for (const char* mine : {"web", "out"}) {
        ASSERT_EQ(lchown((dir.path() / mine).c_str(), uid, gid), 0);
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / mine)) {
          ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0) << e.path();
        }
      }
      ASSERT_EQ(lchown(dir.path().c_str(), uid, gid), 0);
    }
    const Tree outside_before = snapshot(dir.path() / "outside");

    const ChildRun run = run_as(v.args, dir.path(), uid, gid);
    ASSERT_EQ(run.signal, 0) << "the run was ended by signal " << run.signal;
    const bool overwrite = v.args[0] == "-overwrite";
    const std::string log = read_file(dir.path() / "pelmo_log.log");
    EXPECT_EQ(run.status, 1) << "status " << run.status << "\n" << run.err << log;
    // Every link that leads out of the web is left there, in both forms.
    for (const char* name : {"linked.htm", "zero.gif", "outdir/inner.htm", "pipe.gif", "dangling.gif"}) {
      EXPECT_NE(log.find("WARNING #25: \"" + std::string(name) + "\" is a symbolic link that leads out of the web"),
                std::string::npos)
          << name;
    }

    EXPECT_EQ(tree_difference(outside_before, snapshot(dir.path() / "outside")), "");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "web" || name == "out" || name == "outside" || name == "pelmo_log.log")
          << "written outside the roots: " << name;
    }
    const fs::path written = dir.path() / (overwrite ? "web" : "out");
    for (const char* name : {"index.htm", "page.htm"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written / name))) << name;
      EXPECT_EQ(read_file(written / name).find(kSecret), std::string::npos) << name;
    }
    std::printf("[ hostile ] links and special files in both roots, %-26s status %d\n", v.label, run.status);
  }
}

// Running out of memory in the middle of a run ends it with status 2 and one
// of the documented texts, wherever the allocation that fails happens to be.
TEST(HostileWeb, OutOfMemoryEndsWithStatusTwo) {
  if (!kMeasureMemory) GTEST_SKIP() << "AddressSanitizer needs an unlimited address space";
  TempDir dir;
  dir.write("small/index.htm", html(anchor("a.gif")));
  dir.write("small/a.gif", "GIF89a");
  std::string page = "<a href=\"p.htm\" ";  // one candidate of 16 MB, as in the big page
  while (page.size() < (16u << 20)) page += "word and another word\n";
  dir.write("page/index.htm", page);
  dir.write("url/index.htm", "<a href=\"" + endless_url());
  // The least address space in which the program runs a small web at all.
  std::size_t floor = 16u << 20;
  while (run_child({"small/index.htm", "small-out"}, dir.path(), std::nullopt, floor).status != 0) {
    floor += 4u << 20;
    ASSERT_LT(floor, 1u << 30) << "the program does not run in 1 GB";
  }
  int tried = 0;
  for (const char* web : {"page/index.htm", "url/index.htm"}) {
    for (std::size_t extra : {4, 12, 24, 40, 64}) {
      const ChildRun run = run_child({web, "out"}, dir.path(), std::nullopt, floor + (extra << 20));
      fs::remove_all(dir.path() / "out");
      SCOPED_TRACE(std::string(web) + " with " + std::to_string(extra) + " MB above the floor");
      ASSERT_EQ(run.signal, 0);
      if (run.status == 1) continue;  // enough memory after all
      EXPECT_EQ(run.status, 2);
      EXPECT_TRUE(run.err == "ERROR: out of memory\n" || run.err == "fatal error - scanner input buffer overflow\n" ||
                  run.err == "out of dynamic memory in yy_create_buffer()\n")
          << run.err;
      ++tried;
    }
  }
  EXPECT_GE(tried, 4);
  std::printf("[ hostile ] out of memory at %d points: status 2 each\n", tried);
}

}  // namespace
}  // namespace pelmo::reliability
