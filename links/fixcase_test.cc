// -fixcase: a link that names a file of the web in other letter case is spelt
// as the web stores the file, changing only letters that the page writes as
// they are.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "links/links.h"
#include "common/url_text.h"
#include "platform/host.h"
#include "common/names.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

TEST(LinkOrigins, EachDecodedByteKnowsWhereItCameFrom) {
  constexpr std::size_t M = kMade;
  static const struct {
    const char* label;
    std::string_view url;
    std::vector<std::size_t> origins;
  } kCases[] = {
      {"plain", "a/B.gif", {0, 1, 2, 3, 4, 5, 6}},
      {"escape", "a%20b", {0, M, 4}},
      {"escape of a letter", "%41b", {M, 3}},
      {"escape kept as written", "a%2Fb", {0, 1, 2, 3, 4}},
      {"reference", "caf&eacute;/M", {0, 1, 2, M, 11, 12}},
      {"reference kept as written", "a&x;b", {0, 1, 2, 3, 4}},
      {"query cut", "Ab?C=1", {0, 1}},
      {"fragment cut after a reference", "&amp;b#top", {M, 5}},
      {"escape made of a reference", "&#37;41x", {M, 7}},
      {"a lone percent", "a%", {0, 1}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(link_origins(c.url), c.origins) << c.label;
    std::string room;
    EXPECT_EQ(link_origins(c.url).size(), decode_link(c.url, room).size()) << c.label;
  }
}

// A run over the native host whose log is kept in memory, on a web in a
// temporary directory; the messages name its pages as below "web\\".
class CaseRun {
 public:
  CaseRun() : host_(make_native_host()), state_(*host_, console_) {
    auto log = std::make_unique<testing::MemoryFile>();
    log_ = log.get();
    state_.report.log.attach(std::move(log));
    state_.options.web_in_root = (dir_.path() / "web").string() + "\\";
    state_.options.fix_case = true;
  }
  // Stores a file of the web under this spelling.
  void store(std::string_view name) { dir_.write("web/" + std::string(name), "x"); }
  // Registers url from the page name as the rule of an attribute does; returns
  // what the page's output gets.
  std::string link(std::string_view page, std::string_view url) {
    std::string source = "web\\" + std::string(page);
    to_backslashes(source);
    page_ = PageContext::of(page, source, state_.options);
    std::string fixed;
    register_link(state_, page_, url, LinkSource::kAttribute, &fixed);
    return fixed.empty() ? std::string(url) : fixed;
  }
  RunState& state() { return state_; }
  // The page of the last link().
  const PageContext& page() const { return page_; }
  const std::string& logged() const { return log_->output(); }

 private:
  testing::TempDir dir_;
  std::unique_ptr<Host> host_;
  testing::CaptureConsole console_;
  RunState state_;
  testing::MemoryFile* log_ = nullptr;
  PageContext page_;
};

// The page as messages name it: its source path.
std::string source_path(std::string_view page) {
  std::string path = "web\\" + std::string(page);
  to_backslashes(path);
  return path;
}

std::string six(std::string_view url, std::string_view page, std::string_view listed,
                std::string_view referrer) {
  return "ERROR #6: URL \"" + std::string(url) + "\" in file \"" + source_path(page) +
         "\" is very similar to the URL \"" + std::string(listed) + "\" which occurred in \"" +
         std::string(referrer) +
         "\", EXCEPT THAT UPPER-/lowercase IS DIFFERENT. This is going to cause troubles on "
         "UNIX webservers!\n";
}

std::string twenty_one(std::string_view url, std::string_view page, std::string_view fixed) {
  return "WARNING #21: URL \"" + std::string(url) + "\" in file \"" + source_path(page) +
         "\" is written as \"" + std::string(fixed) +
         "\" in the output web, the upper-/lowercase of its name in the web (option -fixcase).\n";
}

TEST(FixCase, LinksTakeTheSpellingTheWebStores) {
  static const struct {
    const char* label;
    std::vector<const char*> stored;  // the files of the web
    const char* first;        // registered from index.htm
    const char* first_fixed;  // what its output gets
    const char* listed;       // the name #6 gives for the second link; null: no #6
    const char* page;         // the page of the second link
    const char* url;
    const char* fixed;        // equal to url: nothing changes, no #21
  } kCases[] = {
      {"file name", {"images/Logo.gif"}, "images/Logo.gif", "images/Logo.gif", "images/Logo.gif",
       "index.htm", "images/LOGO.GIF", "images/Logo.gif"},
      {"directory too, after steps up", {"images/Logo.gif"}, "images/Logo.gif", "images/Logo.gif",
       "images/Logo.gif", "news/a.htm", "./../Images/logo.gif", "./../images/Logo.gif"},
      {"query and fragment stay", {"Page.htm"}, "Page.htm", "Page.htm", "Page.htm", "index.htm",
       "page.HTM?Id=X#Top", "Page.htm?Id=X#Top"},
      {"references and escapes stay", {"Caf\xE9 menu/Card.htm"}, "Caf&eacute; menu/Card.htm",
       "Caf&eacute; menu/Card.htm", "Caf\xE9 menu/Card.htm", "index.htm",
       "caf&eacute;%20Menu/card.htm?A&amp;B", "Caf&eacute;%20menu/Card.htm?A&amp;B"},
      {"a letter made by an escape stays", {"Logo.gif"}, "Logo.gif", "Logo.gif", "Logo.gif",
       "index.htm", "%6Cogo.GIF", "%6Cogo.gif"},
      {"a letter made by a reference stays", {"Logo.gif"}, "Logo.gif", "Logo.gif", "Logo.gif",
       "index.htm", "&#108;ogo.gif", "&#108;ogo.gif"},
      {"only the page's own directory differs", {"News/x.gif"}, "News/x.gif", "News/x.gif",
       "News/x.gif", "news/a.htm", "x.gif", "x.gif"},
      // The web's spelling, not the first link's: every link of a file agrees with its target.
      {"the first link respelt too", {"images/logo.gif"}, "Images/Logo.GIF", "images/logo.gif",
       "Images/Logo.GIF", "index.htm", "IMAGES/logo.GIF", "images/logo.gif"},
      {"one folder spelt two ways by two files", {"Pics/a.gif", "Pics/b.gif"}, "pics/a.gif",
       "Pics/a.gif", nullptr, "index.htm", "PICS/b.gif", "Pics/b.gif"},
      {"a file that is not there stays as written", {}, "Missing.gif", "Missing.gif", "Missing.gif",
       "index.htm", "missing.GIF", "missing.GIF"},
      {"below a folder that is there", {"Pics/a.gif"}, "pics/none.gif", "Pics/none.gif", nullptr,
       "index.htm", "PICS/a.gif", "Pics/a.gif"},
  };
  for (const auto& c : kCases) {
    CaseRun run;
    for (const char* name : c.stored) run.store(name);
    EXPECT_EQ(run.link("index.htm", c.first), c.first_fixed) << c.label;
    EXPECT_EQ(run.link(c.page, c.url), c.fixed) << c.label;
    std::string expected;
    if (std::string_view(c.first) != c.first_fixed) expected += twenty_one(c.first, "index.htm", c.first_fixed);
    if (c.listed != nullptr) expected += six(c.url, c.page, c.listed, "index.htm");
    if (std::string_view(c.url) != c.fixed) expected += twenty_one(c.url, c.page, c.fixed);
    EXPECT_EQ(run.logged(), expected) << c.label;
  }
}

TEST(FixCase, OnlyWhereAskedFor) {
  // Without the option, and where the rule cannot write the value respelt, #6 alone.
  CaseRun run;
  run.store("Logo.gif");
  run.state().options.fix_case = false;
  run.link("index.htm", "Logo.gif");
  EXPECT_EQ(run.link("index.htm", "logo.gif"), "logo.gif");
  run.state().options.fix_case = true;
  register_link(run.state(), run.page(), "LOGO.GIF", LinkSource::kApplet);
  EXPECT_EQ(run.logged(), six("logo.gif", "index.htm", "Logo.gif", "index.htm") +
                              six("LOGO.GIF", "index.htm", "Logo.gif", "index.htm"));
}

// A whole run: every target takes the name the web stores, and the published
// pages name every file so, byte for byte; the source web is not touched.
TEST(FixCaseRun, PublishedLinksNameTheirFilesExactly) {
  testing::TempDir dir;
  dir.write("web/index.htm", "<a href=\"News/Today.htm\">n</a> <img src=\"Images/Logo.GIF\">\n");
  dir.write("web/news/today.htm",
            "<img src=\"../images/logo.gif\"> <a href=\"../INDEX.HTM#Top\">home</a>\n"
            "<a href=\"today.htm\">self</a> <a href=\"../Index.htm\">again</a>\n"
            "<script>MSFPpreload(\"../IMAGES/Logo.gif\")</script>\n"
            "<applet code=\"a.class\"><param name=\"i\" value=\"../images/LOGO.gif\" valuetype=\"ref\"></applet>\n"
            "<a href='../index.HTM'>q</a> <img src=../Images/logo.GIF>\n"
            "<p style=\"background: url('../IMAGES/LOGO.GIF')\" onload=\"FP_preloadImgs(/*url*/'../images/Logo.Gif')\">\n");
  dir.write("web/news/a.class", "class");
  dir.write("web/images/logo.gif", "GIF89a");
  const testing::Tree source = testing::snapshot_tree(dir.path() / "web");

  // A run without the option first: its pages are up to date, and still the
  // run with it writes them again.
  testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out"});
  const std::string unfixed = dir.read("out/News/Today.htm");
  const testing::RunResult fixed =
      testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out", "-FixCase"});
  EXPECT_EQ(fixed.status, 1);
  EXPECT_EQ(fixed.err, "");
  EXPECT_EQ(testing::snapshot_tree(dir.path() / "web"), source);
  // The files and folders in the web's spelling: those of the first run are renamed.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "out")) {
    if (entry.is_regular_file()) names.push_back(entry.path().lexically_relative(dir.path() / "out").generic_string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"images/logo.gif", "index.htm", "news/a.class", "news/today.htm"}));
  EXPECT_EQ(dir.read("out/index.htm"), "<a href=\"news/today.htm\">n</a> <img src=\"images/logo.gif\">\r\n");
  EXPECT_EQ(dir.read("out/news/today.htm"),
            "<img src=\"../images/logo.gif\"> <a href=\"../index.htm#Top\">home</a>\r\n"
            "<a href=\"today.htm\">self</a> <a href=\"../index.htm\">again</a>\r\n"
            "<script>MSFPpreload(\"../images/logo.gif\")</script>\r\n"
            // A param's value is respelt when its valuetype, after it, tells that it is a link.
            "<applet code=\"a.class\"><param name=\"i\" value=\"../images/logo.gif\" valuetype=\"ref\"></applet>\r\n"
            // Each value keeps its quoting.
            "<a href='../index.htm'>q</a> <img src=../images/logo.gif>\r\n"
            "<p style=\"background: url('../images/logo.gif')\" onload=\"FP_preloadImgs(/*url*/'../images/logo.gif')\">\r\n");
  // Without the option the same bytes, but for the case of the letters changed.
  EXPECT_NE(unfixed, dir.read("out/news/today.htm"));
  EXPECT_TRUE(names_equal(unfixed, dir.read("out/news/today.htm")));

  // #21 for every respelt link, right after #6 where the link differs from the first.
  const std::string log = dir.read("pelmo_log.log");
  // Rule 41 hands over the URL up to a '#'.
  static const struct {
    const char* page;
    const char* url;
    const char* written;
  } kRespelt[] = {
      {"index.htm", "News/Today.htm", "news/today.htm"},
      {"index.htm", "Images/Logo.GIF", "images/logo.gif"},
      {"News\\Today.htm", "../INDEX.HTM", "../index.htm"},
      {"News\\Today.htm", "../Index.htm", "../index.htm"},
      {"News\\Today.htm", "../IMAGES/Logo.gif", "../images/logo.gif"},
      {"News\\Today.htm", "../images/LOGO.gif", "../images/logo.gif"},
      {"News\\Today.htm", "../index.HTM", "../index.htm"},
      {"News\\Today.htm", "../Images/logo.GIF", "../images/logo.gif"},
      {"News\\Today.htm", "../IMAGES/LOGO.GIF", "../images/logo.gif"},
      {"News\\Today.htm", "../images/Logo.Gif", "../images/logo.gif"},
  };
  for (const auto& r : kRespelt) {
    const std::string line = "WARNING #21: URL \"" + std::string(r.url) + "\" in file \"web\\" + r.page +
                             "\" is written as \"" + r.written +
                             "\" in the output web, the upper-/lowercase of its name in the web (option -fixcase).\n";
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
  std::size_t respelt = 0;
  for (std::size_t at = log.find("WARNING #21"); at != std::string::npos; at = log.find("WARNING #21", at + 1)) ++respelt;
  EXPECT_EQ(respelt, std::size(kRespelt)) << log;
}

TEST(FixCaseRun, NotInTheOverwriteForm) {
  testing::TempDir dir;
  dir.write("web/index.htm", "<img src=\"Logo.gif\"><img src=\"logo.gif\">\n");
  dir.write("web/logo.gif", "GIF89a");
  const testing::RunResult r =
      testing::run_binary(PELMO_BINARY, dir.path(), {"-overwrite", "web/index.htm", "-fixcase"});
  EXPECT_EQ(r.err, "WARNING: Option -fixcase works in the normal form only; ignored with -overwrite\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("web/index.htm"), "<img src=\"Logo.gif\"><img src=\"logo.gif\">\r\n");
  EXPECT_EQ(dir.read("pelmo_log.log").find("#21"), std::string::npos);
}

}  // namespace
}  // namespace pelmo
