/*
 * Runs register_link and add_applet_helper on in-memory run state and compares what was listed and
 * what was logged with exact expected text. A case takes a LinkRun, names the file being rewritten
 * through in_file(), passes the page context it returns to the function under test, then reads
 * files() and logged(). The tables build a new LinkRun for each row, because listed files and log
 * text pile up within one run. Tests about duplicates and letter case instead make several calls
 * on one run, since there the earlier entries are the point.
 */
#include "links/links.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/paths.h"
#include "platform/host.h"
#include "testing/memory_file.h"

namespace pelmo {
namespace {

// Ends with a separator because in_file() appends the page's name directly, and the expected #4
// messages quote the root with that last backslash.
constexpr const char* kRoot = "C:\\web\\";

// A run over the native host whose log is kept in memory.
class LinkRun {
 public:
  // The host and console must exist before state_ is built from them; the order of the member
  // declarations ensures this, not the order written here.
  LinkRun() : host_(make_native_host()), state_(*host_, console_) {
    auto log = std::make_unique<testing::MemoryFile>();
    // The raw pointer is taken before the move; afterwards log is null and the test could no
    // longer reach the file's text.
    log_ = log.get();
    state_.report.log.attach(std::move(log));
    // in_file() passes these options to PageContext::of, so the root has to be set before the
    // first page is named.
    state_.options.web_in_root = kRoot;
  }

  // Makes name the file being rewritten, as the walk tells the scan of it.
  const PageContext& in_file(std::string_view name) {
    // Two spellings of the page are needed: "news/today.htm" stays as the name, which is expected
    // as referrer, while the source becomes "C:\web\news\today.htm", which the link messages
    // quote.
    std::string source = kRoot + std::string(name);
    to_backslashes(source);
    page_ = PageContext::of(name, source, state_.options);
    // The reference is to the one page_ member, so the next in_file() call changes what an earlier
    // result refers to. Use it in the call at hand and do not keep two.
    return page_;
  }
  RunState& state() { return state_; }
  // Holds everything logged since the run was built; nothing clears it between calls, so a second
  // check in one test sees the earlier messages too.
  const std::string& logged() const { return log_->output(); }
  const SiteFileList& files() const { return state_.files; }

 private:
  // Members are built in the order declared and destroyed in reverse, so host_ and console_ have
  // to stay above state_, whose constructor uses both.
  std::unique_ptr<Host> host_;
  testing::CaptureConsole console_;
  RunState state_;
  // Not owned here: the constructor hands the file to the report's log, and this pointer only
  // serves to read it back.
  testing::MemoryFile* log_ = nullptr;
  PageContext page_;
};

// Outcome of one link or helper: the one listed name, or the one message logged.
struct Outcome {
  // Printed when a check fails, which is how a failing table row is recognised.
  const char* label;
  // An empty string differs from null: it demands one entry whose name is empty, as "./" on a page
  // at the root gives.
  const char* listed;   // null: nothing listed
  // Compared as a whole, final newline included, so a row that expects two messages also fixes
  // their order.
  const char* message;  // empty: nothing logged
};

// Has to return void, because ASSERT_EQ leaves a function with a plain return. That return ends
// only this function: the caller's loop goes on with the next row.
void expect_outcome(const LinkRun& run, const Outcome& c, std::string_view referrer) {
  if (c.listed == nullptr) {
    EXPECT_TRUE(run.files().empty()) << c.label;
  } else {
    // An assertion rather than an expectation, since begin() must not be dereferenced when nothing
    // was listed. On failure the log check below is skipped too.
    ASSERT_EQ(run.files().size(), 1u) << c.label;
    const SiteFile& file = *run.files().begin();
    EXPECT_EQ(file.name, c.listed) << c.label;
    EXPECT_EQ(file.referrer, referrer) << c.label;
  }
  EXPECT_EQ(run.logged(), c.message) << c.label;
}

// Leading steps are taken off against the page's folder: "./../../b.htm" in "news/2/x.htm" goes
// from "news/2/" to "news/" to the root, giving "b.htm". A later '..' stays in the name but is
// counted from the root. So "a/../../x" on a root page runs 1, 0, -1 and is refused, while in
// "news/" it runs 1, 2, 1, 0 and is listed as "news/a/../../x".
TEST(RegisterLink, ResolvesOrRefuses) {
  // The #5 rows depend on the first dot left after the leading steps. In "a/./b.htm" a '/' follows
  // it, so the link is refused; in "a/../b.htm" another dot follows it, and in "x.htm/./y" it is
  // the one before "htm", so both are listed unchanged.
  static const struct {
    const char* file;
    // A view with its own length, so that a row can hold text beyond a NUL; a plain C string would
    // end there before register_link saw it.
    std::string_view url;
    Outcome outcome;
  } kCases[] = {
      // The resolution examples.
      {"index.htm", "news/today.htm", {"below the root", "news/today.htm", ""}},
      {"news/today.htm", "pics/a.gif", {"below the current dir", "news/pics/a.gif", ""}},
      {"news/today.htm", "../index.htm", {"one step up", "index.htm", ""}},
      {"news/today.htm", "./a.htm", {"dot step", "news/a.htm", ""}},
      {"news/2/x.htm", "./../../b.htm", {"mixed steps", "b.htm", ""}},
      {"index.htm", "../x.htm", {"step above the root", nullptr,
        "ERROR #4: URL \"../x.htm\" in file \"C:\\web\\index.htm\" leads out of the root "
        "directory (\"C:\\web\\\") (Ignored)\n"}},
      {"news/today.htm", "../../x.htm", {"second step above the root", nullptr,
        "ERROR #4: URL \"../../x.htm\" in file \"C:\\web\\news\\today.htm\" leads out of the "
        "root directory (\"C:\\web\\\") (Ignored)\n"}},
      {"news/today.htm", "a\\b.htm", {"backslash read as '/'", "news/a/b.htm",
        "WARNING #23: URL \"a\\b.htm\" in file \"C:\\web\\news\\today.htm\" contains a backslash "
        "'\\' character; it is read as '/'. Old browsers may not.\n"}},
      {"news/today.htm", "..\\images\\a.gif", {"backslash steps", "images/a.gif",
        "WARNING #23: URL \"..\\images\\a.gif\" in file \"C:\\web\\news\\today.htm\" contains a "
        "backslash '\\' character; it is read as '/'. Old browsers may not.\n"}},
      {"index.htm", "..\\x.htm", {"backslash step out of the root", nullptr,
        "WARNING #23: URL \"..\\x.htm\" in file \"C:\\web\\index.htm\" contains a backslash '\\' "
        "character; it is read as '/'. Old browsers may not.\n"
        "ERROR #4: URL \"..\\x.htm\" in file \"C:\\web\\index.htm\" leads out of the root "
        "directory (\"C:\\web\\\") (Ignored)\n"}},
      {"index.htm", "a%5Cb.htm", {"escaped backslash stays", "a%5Cb.htm", ""}},
      {"index.htm", "a%20b\\c&amp;d.htm", {"decoded before the backslash is read", "a b/c&d.htm",
        "WARNING #23: URL \"a%20b\\c&amp;d.htm\" in file \"C:\\web\\index.htm\" contains a "
        "backslash '\\' character; it is read as '/'. Old browsers may not.\n"}},
      {"index.htm", "a/./b.htm", {"dot slash inside", nullptr,
        "ERROR #5: URL \"a/./b.htm\" in file \"C:\\web\\index.htm\" contains dots ('.') after "
        "'' the relative part. (Link ignored)\n"}},
      {"index.htm", "a/../b.htm", {"first dot followed by a dot", "a/../b.htm", ""}},
      {"index.htm", "x.htm/./y", {"only the first dot counts", "x.htm/./y", ""}},
      {"index.htm", ".htaccess", {"dot file", ".htaccess", ""}},
      {"index.htm", "", {"empty URL", nullptr, ""}},
      {"index.htm", "a.htm?q=1%20", {"query cut before escapes", "a.htm", ""}},
      {"index.htm", std::string_view("a.htm\0b", 7), {"ends at a NUL", "a.htm", ""}},

      // A '..' further on is counted from the key's first component.
      {"index.htm", "a/../../x", {"inner climb above the root", nullptr,
        "ERROR #4: URL \"a/../../x\" in file \"C:\\web\\index.htm\" leads out of the root "
        "directory (\"C:\\web\\\") (Ignored)\n"}},
      {"news/today.htm", "a/../../x", {"inner climb to the root", "news/a/../../x", ""}},
      {"news/today.htm", "a/../../../x", {"inner climb past the root", nullptr,
        "ERROR #4: URL \"a/../../../x\" in file \"C:\\web\\news\\today.htm\" leads out of the "
        "root directory (\"C:\\web\\\") (Ignored)\n"}},
      {"index.htm", "a/b/../../../x", {"two up three down", nullptr,
        "ERROR #4: URL \"a/b/../../../x\" in file \"C:\\web\\index.htm\" leads out of the root "
        "directory (\"C:\\web\\\") (Ignored)\n"}},
      {"index.htm", "..", {"bare dot dot at the root", nullptr,
        "ERROR #4: URL \"..\" in file \"C:\\web\\index.htm\" leads out of the root directory "
        "(\"C:\\web\\\") (Ignored)\n"}},
      {"news/today.htm", "..", {"bare dot dot below the root", "news/..", ""}},
      {"index.htm", "a//../../x", {"empty component does not count", nullptr,
        "ERROR #4: URL \"a//../../x\" in file \"C:\\web\\index.htm\" leads out of the root "
        "directory (\"C:\\web\\\") (Ignored)\n"}},
      {"index.htm", "x.htm/./../../y", {"climb after a passed dot check", nullptr,
        "ERROR #4: URL \"x.htm/./../../y\" in file \"C:\\web\\index.htm\" leads out of the root "
        "directory (\"C:\\web\\\") (Ignored)\n"}},
      {"index.htm", "/../x", {"climb behind a leading slash", nullptr,
        "ERROR #4: URL \"/../x\" in file \"C:\\web\\index.htm\" leads out of the root directory "
        "(\"C:\\web\\\") (Ignored)\n"}},

      // Leading steps only, and names that the walk joins below the root.
      {"index.htm", "./", {"only a dot step at the root", "", ""}},
      {"news/today.htm", "./", {"only a dot step below the root", "news/", ""}},
      {"news/today.htm", "../", {"only a step up", "", ""}},
      {"index.htm", ".", {"bare dot", ".", ""}},
      {"index.htm", "/x", {"leading slash from a param value", "/x", ""}},
      {"news/today.htm", "/x", {"leading slash below the root", "news//x", ""}},
      {"index.htm", "x\\y", {"backslash at the root", "x/y",
        "WARNING #23: URL \"x\\y\" in file \"C:\\web\\index.htm\" contains a backslash '\\' "
        "character; it is read as '/'. Old browsers may not.\n"}},
      {"index.htm", "a/./b", {"dot component", nullptr,
        "ERROR #5: URL \"a/./b\" in file \"C:\\web\\index.htm\" contains dots ('.') after '' "
        "the relative part. (Link ignored)\n"}},
  };
  for (const auto& c : kCases) {
    // A new run for each row: entries left from an earlier one would break the check for exactly
    // one file and could bring up #6.
    LinkRun run;
    register_link(run.state(), run.in_file(c.file), c.url);
    expect_outcome(run, c.outcome, c.file);
  }
}

// The name is what a browser asks a server for; messages show the URL as written.
TEST(RegisterLink, DecodesAsABrowserDoes) {
  // The rows fix the order of decoding. "a&#37;41.htm" first becomes "a%41.htm" and then "aA.htm",
  // so references come before escapes. "a%3Fb.htm" keeps its question mark because the query is
  // cut before escapes are decoded. "a&#256;.htm" is out of range and stays as written, so its '#'
  // cuts the name to "a&".
  static const struct {
    const char* file;
    std::string_view url;
    // Expected names are bytes: "&eacute;" gives the single byte E9, while "%c3%b8" gives the two
    // bytes C3 B8 with no conversion between character sets.
    Outcome outcome;
  } kCases[] = {
      // Character references first.
      {"index.htm", "A%20&amp;%20B.htm", {"blank and ampersand", "A & B.htm", ""}},
      {"index.htm", "a&lt;&gt;&quot;&apos;.htm", {"markup characters", "a<>\"'.htm", ""}},
      {"index.htm", "caf&eacute;.htm", {"Latin-1 entity", "caf\xe9.htm", ""}},
      {"index.htm", "&Eacute;t&eacute;.htm", {"entities keep their case", "\xc9t\xe9.htm", ""}},
      {"index.htm", "a&#65;&#x42;&#X43;&#0067;.htm", {"numeric references", "aABCC.htm", ""}},
      {"index.htm", "&#255;&#xff;.htm", {"numeric up to 255", "\xff\xff.htm", ""}},
      {"index.htm", "a&#256;.htm", {"another value stays, and its '#' cuts", "a&", ""}},
      {"index.htm", "a&amp&ampx;&EACUTE;&nbsp.htm",
       {"without ';' or unknown, stays", "a&amp&ampx;&EACUTE;&nbsp.htm", ""}},
      {"index.htm", "a&amp;amp;.htm", {"decoded once", "a&amp;.htm", ""}},
      {"index.htm", "a&#37;41.htm", {"a reference that makes an escape", "aA.htm", ""}},
      // Then the query and the fragment.
      {"index.htm", "search.htm?q=x", {"query", "search.htm", ""}},
      {"index.htm", "page.htm#top", {"fragment from a param", "page.htm", ""}},
      {"index.htm", "a.htm&#35;x", {"fragment made by a reference", "a.htm", ""}},
      {"index.htm", "a%3Fb.htm", {"escaped question mark is a name", "a?b.htm", ""}},
      {"index.htm", "?x=1", {"nothing before the query", nullptr, ""}},
      {"index.htm", "#top", {"nothing before the fragment", nullptr, ""}},
      // Then percent escapes.
      {"index.htm", "a%20b.htm", {"escaped blank", "a b.htm", ""}},
      {"news/today.htm", "Summer%20walk/day%201.jpg", {"album below", "news/Summer walk/day 1.jpg", ""}},
      {"index.htm", "%c3%b8%C3%B8.jpg", {"hex digits in either case", "\xc3\xb8\xc3\xb8.jpg", ""}},
      {"index.htm", "a%00%2F%2f%5C%5cb", {"NUL and separators stay", "a%00%2F%2f%5C%5cb", ""}},
      {"index.htm", "100%.htm%4", {"other percent signs stay", "100%.htm%4", ""}},
      {"index.htm", "%25%32%30.htm", {"decoded once", "%20.htm", ""}},
      // The resolution sees the decoded name; the messages the URL as written.
      {"news/today.htm", "%2E%2E/index.htm", {"escaped dots step up", "index.htm", ""}},
      {"index.htm", "%2e%2e/x.htm", {"escaped dots leave the root", nullptr,
        "ERROR #4: URL \"%2e%2e/x.htm\" in file \"C:\\web\\index.htm\" leads out of the root "
        "directory (\"C:\\web\\\") (Ignored)\n"}},
      {"index.htm", "a/%2e/b.htm", {"escaped dot component", nullptr,
        "ERROR #5: URL \"a/%2e/b.htm\" in file \"C:\\web\\index.htm\" contains dots ('.') after "
        "'' the relative part. (Link ignored)\n"}},
  };
  for (const auto& c : kCases) {
    LinkRun run;
    register_link(run.state(), run.in_file(c.file), c.url);
    expect_outcome(run, c.outcome, c.file);
  }
}

TEST(RegisterLink, CaseDifferenceNamesTheUrlAsWritten) {
  LinkRun run;
  register_link(run.state(), run.in_file("index.htm"), "a%20b.htm");
  // Decodes to "A B.htm" once the query is cut, which differs from the listed "a b.htm" only in
  // case, so it is reported and not added.
  register_link(run.state(), run.in_file("other.htm"), "A%20B.htm?x");
  ASSERT_EQ(run.files().size(), 1u);
  EXPECT_EQ(run.files().begin()->name, "a b.htm");
  // The new URL is quoted as written, with its escapes and query, but the earlier one by its
  // decoded, listed name.
  EXPECT_EQ(run.logged(),
            "ERROR #6: URL \"A%20B.htm?x\" in file \"C:\\web\\other.htm\" is very similar to "
            "the URL \"a b.htm\" which occurred in \"index.htm\", EXCEPT THAT "
            "UPPER-/lowercase IS DIFFERENT. This is going to cause troubles on UNIX webservers!\n");
}

// Values of the applet rules reach register_link unclassified: a scheme or a
// drive letter there is no file of the web, and nothing is logged.
TEST(RegisterLink, AppletValueWithASchemeIsNoFile) {
  // Only letters before the ':' count as a scheme: "C:" does, while ":x.htm" has none and
  // "a1:x.htm" has a digit, so those two are listed.
  static const struct {
    std::string_view url;
    // Decides whether the scheme test applies at all: "HTTP:x" as kApplet is skipped, while
    // "http:x.htm" as kAttribute is listed like any other name.
    LinkSource source;
    const char* listed;
  } kCases[] = {
      {"http://www.example.com/", LinkSource::kApplet, nullptr},
      {"mailto:me@example.com", LinkSource::kApplet, nullptr},
      {"C:/Web/Audio/_fpclass/fphover.class", LinkSource::kApplet, nullptr},
      {"file:///C:/Web/x.class", LinkSource::kApplet, nullptr},
      {"HTTP:x", LinkSource::kApplet, nullptr},
      {"page.htm", LinkSource::kApplet, "page.htm"},
      {":x.htm", LinkSource::kApplet, ":x.htm"},
      {"a1:x.htm", LinkSource::kApplet, "a1:x.htm"},
      {"http%3A//x.htm", LinkSource::kApplet, "http://x.htm"},  // tested as written
      {"http:x.htm", LinkSource::kAttribute, "http:x.htm"},     // the scanner's rules classify these
  };
  for (const auto& c : kCases) {
    LinkRun run;
    register_link(run.state(), run.in_file("index.htm"), c.url, c.source);
    if (c.listed == nullptr) {
      EXPECT_TRUE(run.files().empty()) << c.url;
    } else {
      // Here the assertion stands in the test body itself, so a failure ends the whole test and
      // later rows do not run.
      ASSERT_EQ(run.files().size(), 1u) << c.url;
      EXPECT_EQ(run.files().begin()->name, c.listed) << c.url;
    }
    EXPECT_EQ(run.logged(), "") << c.url;
  }
}

// The listed name has 300 + 1 + 404 = 705 characters, beyond the classic Windows path limit of
// 260, so a fixed buffer of that size on the way would cut it or fail.
TEST(RegisterLink, NoLengthLimit) {
  LinkRun run;
  const std::string dir(300, 'd');
  const std::string url = std::string(400, 'u') + ".htm";
  register_link(run.state(), run.in_file(dir + "/page.htm"), url);
  ASSERT_EQ(run.files().size(), 1u);
  EXPECT_EQ(run.files().begin()->name, dir + "/" + url);
  EXPECT_EQ(run.logged(), "");
}

// Repeating a URL, from the same page or another, adds nothing and logs nothing; a spelling that
// differs in case adds nothing either, but logs #6.
TEST(RegisterLink, ListsOnceUnderTheFirstName) {
  LinkRun run;
  register_link(run.state(), run.in_file("index.htm"), "news/today.htm");
  register_link(run.state(), run.in_file("index.htm"), "news/today.htm");
  register_link(run.state(), run.in_file("other.htm"), "news/today.htm");
  // Checked before the case variants, because the log keeps growing and the later comparison could
  // not tell which call wrote a message.
  EXPECT_EQ(run.logged(), "");

  register_link(run.state(), run.in_file("about.htm"), "News/Today.htm");
  // Steps up from "news/" to the root and then names "NEWS/today.htm", so a difference in a
  // folder's case counts as much as one in the file's.
  register_link(run.state(), run.in_file("news/more.htm"), "../NEWS/today.htm");
  ASSERT_EQ(run.files().size(), 1u);
  const SiteFile& file = *run.files().begin();
  EXPECT_EQ(file.name, "news/today.htm");
  // The first page to name the file stays its referrer, although four more calls came after it.
  EXPECT_EQ(file.referrer, "index.htm");
  // Both messages point to the first listed name and page; a refused spelling does not become
  // something later URLs are compared with.
  EXPECT_EQ(run.logged(),
            "ERROR #6: URL \"News/Today.htm\" in file \"C:\\web\\about.htm\" is very similar to "
            "the URL \"news/today.htm\" which occurred in \"index.htm\", EXCEPT THAT "
            "UPPER-/lowercase IS DIFFERENT. This is going to cause troubles on UNIX webservers!\n"
            "ERROR #6: URL \"../NEWS/today.htm\" in file \"C:\\web\\news\\more.htm\" is very "
            "similar to the URL \"news/today.htm\" which occurred in \"index.htm\", EXCEPT THAT "
            "UPPER-/lowercase IS DIFFERENT. This is going to cause troubles on UNIX webservers!\n");
}

// The helper's name is joined to the codebase as it stands, then resolved like any link: "classes"
// gives "news/classesfphoverx.class", and "../" on a root page ends in #4. A codebase with a
// scheme is dropped without a message, and #13 is kept for class names that are not recognised,
// whose text must match in case.
TEST(AddAppletHelper, ListsTheHelperOrWarns) {
  static const struct {
    const char* file;
    // Code and codebase are views so that rows can carry a NUL: the 15 bytes given count as
    // "fphover.class" and the 7 bytes of the codebase as "lib/".
    std::string_view code;
    std::string_view codebase;
    Outcome outcome;
  } kCases[] = {
      {"news/today.htm", "fphover.class", "_fpclass/",
       {"hover with codebase", "news/_fpclass/fphoverx.class", ""}},
      {"index.htm", "fprotate.class", "", {"rotate without codebase", "fprotatx.class", ""}},
      {"news/today.htm", "fphover.class", "classes",
       {"codebase without separator", "news/classesfphoverx.class", ""}},
      {"index.htm", "fphover.class", "../", {"helper above the root", nullptr,
        "ERROR #4: URL \"../fphoverx.class\" in file \"C:\\web\\index.htm\" leads out of the "
        "root directory (\"C:\\web\\\") (Ignored)\n"}},
      {"index.htm", "FPHover.class", "_fpclass/", {"class names keep their case", nullptr,
        "WARNING #13: \"index.htm\" includes Java Applet \"FPHover.class\" - Pelmo cannot "
        "determine which dependant classes possibly need to be copied as well.\n"}},
      {"news/today.htm", "Ticker.class", "", {"unknown applet", nullptr,
        "WARNING #13: \"news/today.htm\" includes Java Applet \"Ticker.class\" - Pelmo cannot "
        "determine which dependant classes possibly need to be copied as well.\n"}},
      {"index.htm", std::string_view("fphover.class\0x", 15), std::string_view("lib/\0x/", 7),
       {"values end at a NUL", "lib/fphoverx.class", ""}},
      {"index.htm", "fphover.class", "file:///C:/Web/Audio/_fpclass/",
       {"codebase on the author's disk", nullptr, ""}},
      {"index.htm", "", "", {"no code value", nullptr,
        "WARNING #13: \"index.htm\" includes Java Applet \"\" - Pelmo cannot determine which "
        "dependant classes possibly need to be copied as well.\n"}},
  };
  for (const auto& c : kCases) {
    LinkRun run;
    add_applet_helper(run.state(), run.in_file(c.file), c.code, c.codebase);
    // The page's name serves as the expected referrer here as well; #13 quotes that same name,
    // whereas the link errors quote the full source path.
    expect_outcome(run, c.outcome, c.file);
  }
}

}  // namespace
}  // namespace pelmo
