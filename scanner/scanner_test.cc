/*
 * Drives the HTML scanner from memory and compares its output, log, listed names, run-time flag
 * and return code with expected texts. The case tables go through run_cases, which makes a fresh
 * ScanRun for each case, while tests about what carries from file to file, and the long
 * comparisons, keep one ScanRun for many rewrites. A rewrite joins the page to a PageLinks handler
 * over the run's state and returns only the log text which that page added. Later tests send the
 * same pages through two rule tables side by side, so that a fast path or the tag reading shows as
 * a difference. The event tests put a recorder in the handler's place and so see the scanner with
 * no run's state behind it. Expectations are exact to the byte, so a change to a rule's output or
 * to a message needs the literals here changed with it.
 */
#include "scanner/scanner.h"

#include <gd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/names.h"
#include "links/icons.h"
#include "links/page_links.h"
#include "report/catalogue.h"
#include "scanner/scan_engine.h"
#include "testing/memory_file.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

using std::string_view_literals::operator""sv;

// The line end belongs to the inserted text. With two html tags side by side the output is this
// line, the first tag, this line again and the second tag, with no other break between them.
constexpr std::string_view kDoctype = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n";

// Has to equal the scanner's own text byte for byte, version included, since expand puts it into
// expected outputs and the corpus test searches real pages for it.
std::string signature() { return "postprocessed by Pelmo 1.1d, see " + std::string(kHomePage); }

// Expected texts write {sig} for the signature and {doctype} for the DOCTYPE line.
std::string expand(std::string_view text) {
  std::string out;
  // The loop header does not advance i because each branch moves it by what it consumed: 5 for the
  // signature marker, 9 for the doctype marker, 1 for an ordinary character. A brace that opens
  // neither marker is copied, so the braces of style sheets in the case tables come through
  // unchanged.
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("{sig}")) {
      out += signature();
      i += 5;
    } else if (text.substr(i).starts_with("{doctype}")) {
      out += kDoctype;
      i += 9;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// One run: a RunState over the native host, its log kept in memory, one Scanner
// for all the files it rewrites (as the walk keeps one for the whole run).
class ScanRun {
 public:
  struct Result {
    int code = 0;
    std::string output;
    std::string log;  // what this file added to the log
  };

  // A null rules selects the scanner's default table. The two table comparisons pass another table
  // here, so that one class serves both sides and the handler, log and state around the scanner
  // are set up alike.
  explicit ScanRun(const RuleTable* rules = nullptr)
      : host_(make_native_host()), state_(*host_, console_) {
    auto log = std::make_unique<testing::MemoryFile>();
    // Taken before the move, since log is null after it. The state owns the file from then on, and
    // this pointer is good only while the same file stays attached to state_.report.log.
    log_ = log.get();
    state_.report.log.attach(std::move(log));
    scanner_ = rules ? std::make_unique<Scanner>(*rules) : std::make_unique<Scanner>();
  }

  // Rewrites input as the file named file, read at most read_size bytes at a time.
  Result rewrite(std::string_view input, std::string_view file = "index.htm", std::size_t read_size = SIZE_MAX) {
    // Nothing is put between the root and the name, so a test that sets web_in_root has to end it
    // with a slash: a root of /tmp/w/ and the file sub/p.htm give /tmp/w/sub/p.htm.
    const PageContext page = PageContext::of(file, state_.options.web_in_root + std::string(file), state_.options);
    // The page and its link handler are made anew for each rewrite, while state_ and scanner_ live
    // on. Listed names therefore gather over the rewrites of one ScanRun, and a test that wants a
    // clean list needs a new ScanRun.
    PageLinks links(state_, page);
    testing::MemoryFile in{std::string(input), read_size};
    testing::MemoryFile out;
    // The log is one text that grows over the whole run, so its length before the scan marks where
    // this page's messages begin. If 120 bytes were there, the page's part is what follows byte
    // 120; a page that logs nothing gives the empty string, as substr allows a start equal to the
    // length.
    const std::size_t logged = log_->output().size();
    Result result;
    result.code = scanner_->rewrite_html(page, links, in, out);
    result.output = out.output();
    result.log = log_->output().substr(logged);
    return result;
  }

  // The listed names in list order, each followed by '|'.
  std::string listed() const {
    // The order is that of the files container, not that of finding: an img tag with lowsrc b.gif
    // before src a.gif is still expected as a.gif, then b.gif. The bar after each name keeps names
    // apart even when one holds a blank or a line end, as some cases have.
    std::string names;
    for (const SiteFile& file : state_.files) names.append(file.name).append("|");
    return names;
  }

  // Handed out for change, not only for reading: tests set options.web_in_root before the first
  // rewrite and clear report.uses_runtime_components between pages.
  RunState& state() { return state_; }

 private:
  // Members are built in the order declared and destroyed in reverse. state_ is constructed from
  // the host and the console, so both have to stay above it; that way they also outlive it.
  std::unique_ptr<Host> host_;
  testing::CaptureConsole console_;
  RunState state_;
  // Not owned: it points into the file that state_.report.log holds, and is set in the
  // constructor's body after the members are built.
  testing::MemoryFile* log_ = nullptr;
  // Held by pointer because the constructor's body chooses between two Scanner constructors, and a
  // Scanner can be neither copied nor assigned.
  std::unique_ptr<Scanner> scanner_;
};

// Members left off the end of an initializer take their defaults, so a short case still asserts an
// empty log, no listed names, a clear run-time flag and a result of 0. To set a late member the
// earlier ones have to be written, with empty braces for the empty ones. A text holding a NUL byte
// needs the sv suffix, since a plain literal would end at that byte.
struct Case {
  const char* label;
  std::string_view input;
  std::string_view output;       // with {sig} and {doctype}
  std::string_view log = {};     // of the page "index.htm"
  std::string_view listed = {};  // names registered, each followed by '|'
  bool runtime = false;          // uses_runtime_components afterwards
  int result = 0;
};

// Each case in a fresh run, so that no applet buffer or listed name carries
// over; the input read at most read_size bytes at a time.
void run_cases(const Case* cases, std::size_t count, std::size_t read_size) {
  // The checks are EXPECT and not ASSERT, so a failing case still lets the later ones run, and the
  // label tells them apart. The read size is added to the label only when reads are capped, since
  // the same table may be run with several sizes.
  for (std::size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    ScanRun run;
    const ScanRun::Result r = run.rewrite(c.input, "index.htm", read_size);
    const std::string label =
        c.label + (read_size == SIZE_MAX ? std::string() : ", reads of " + std::to_string(read_size));
    EXPECT_EQ(r.output, expand(c.output)) << label;
    EXPECT_EQ(r.log, c.log) << label;
    EXPECT_EQ(run.listed(), c.listed) << label;
    EXPECT_EQ(run.state().report.uses_runtime_components, c.runtime) << label;
    EXPECT_EQ(r.code, c.result) << label;
  }
}

// The array's length is deduced, so a case added to a table is run without any count to keep in
// step. SIZE_MAX puts no cap on a read: the scanner then gets as much as it asks for.
template <std::size_t N>
void run_cases(const Case (&cases)[N], std::size_t read_size = SIZE_MAX) {
  run_cases(cases, N, read_size);
}

// Each case that expects this text also expects the run-time flag, but not the reverse: a
// FormInsertHere webbot or a _vti_bin path sets the flag and logs nothing. The file name is fixed,
// so the text serves only pages rewritten as index.htm.
const std::string_view kServerForm =
    "WARNING #24: Form in file \"index.htm\" is run by the FrontPage Server Extensions; on a server "
    "without them it does nothing.\n";

// Some expectations follow from rules working together. The generator value with two blanks, then
// a line end run, becomes a, blank, b, line end, c before the signature is added. An already
// processed page ends right after the found phrase, so the quote and the rest are not written; it
// returns 1 and drops the pending script warning. A form end tag with a blank before its bracket
// does not close the form, so the webbot after it is kept instead of removed.
const Case kDocumentCases[] = {
    // DOCTYPE (rules 1, 2)
    {"doctype then html", "<!DOCTYPE html>\n<html>", "<!DOCTYPE html>\n<html>"},
    {"html without doctype", "<html>\n", "{doctype}<html>\n"},
    {"doctype after html", "<HTML><!doctype x>", "{doctype}<HTML><!doctype x>"},
    {"second html gets a second line", "<html><html>", "{doctype}<html>{doctype}<html>"},
    {"html with an attribute", "<html lang=\"en\">", "<html lang=\"en\">"},
    // GENERATOR (rules 3 to 6)
    {"generator continued", "<head><meta name=\"GENERATOR\" content=\"FrontPage 4.0\"></head>",
     "<head><meta name=\"GENERATOR\" content=\"FrontPage 4.0; {sig}\"></head>"},
    {"generator empty value", "<meta name=\"generator\" content=\"\">",
     "<meta name=\"generator\" content=\"; {sig}\">"},
    {"generator value compressed", "<meta name=\"generator\" content=\"a  b \n\n  c\">",
     "<meta name=\"generator\" content=\"a b\nc; {sig}\">"},
    {"generator value keeps Latin-1", "<meta name=\"generator\" content=\"caf\xe9\">",
     "<meta name=\"generator\" content=\"caf\xe9; {sig}\">"},
    {"unrecognised generator gets the inserted tag",
     "<meta name='generator' content='x'></head>",
     "<meta name='generator' content='x'><meta name=\"GENERATOR\" content=\"{sig}\">\n</head>"},
    {"inserted once, before a head-like name", "</header></head>",
     "<meta name=\"GENERATOR\" content=\"{sig}\">\n</header></head>"},
    {"generator after head carries a second signature",
     "</head><meta name=\"generator\" content=\"x\">",
     "<meta name=\"GENERATOR\" content=\"{sig}\">\n</head><meta name=\"generator\" content=\"x; {sig}\">"},
    {"no head, no signature", "<p>text</p>", "<p>text</p>"},
    {"already processed stops after the phrase",
     "<html><meta name=\"generator\" content=\"x PostProcessed BY pelmo 1.1d\">rest</head>",
     "{doctype}<html><meta name=\"generator\" content=\"x PostProcessed BY pelmo",
     "ERROR #17: File \"index.htm\" is already post-processed by Pelmo! Maybe forgot to Re-Publish. "
     "-- STOP.\n",
     {}, false, 1},
    {"a stopped file gives no #10",
     "<script>x</script><meta name=\"generator\" content=\"postprocessed by pelmo\">",
     "<script>x</script><meta name=\"generator\" content=\"postprocessed by pelmo",
     "ERROR #17: File \"index.htm\" is already post-processed by Pelmo! Maybe forgot to Re-Publish. "
     "-- STOP.\n",
     {}, false, 1},
    // Removals (rules 7, 8, 18 to 20)
    {"microsoft meta tag across lines", "a<meta name=\"Microsoft Theme\"\ncontent=\"x\">b", "ab"},
    {"other meta tag stays", "<meta name=\"ProgId\" content=\"x\">", "<meta name=\"ProgId\" content=\"x\">"},
    {"ms comment", "a<!--mstheme-->b<!--MSNavigation--x-->c", "abc"},
    {"ms comment whose first > closes no -->", "<!--ms x>y-->", "<!--ms x>y-->"},
    {"comment with double hyphen", "a<!-- x -- y -->b", "ab"},
    // A removed comment leaves nothing: no newline, no blank, also where whitespace is kept.
    {"comment over two lines leaves nothing", "<a>x</a><!-- x\n  y\n -->\n<a>y</a>",
     "<a>x</a>\n<a>y</a>"},
    {"comment with runs of blanks leaves nothing", "a<!-- x  y\tz\t\t -->b", "ab"},
    {"comment in pre leaves nothing", "<pre>a<!-- x\n\n  y -->b</pre>", "<pre>ab</pre>"},
    {"comment without blank stays", "<!---->a<!--x-->", "<!---->a<!--x-->"},
    {"closing marker in INITIAL is a comment", "a<!-- /nopelm -->b", "ab"},
    // Webbots (rules 9 to 15, 21, 22)
    {"webbot outside a form leaves nothing",
     "<p><!--webbot bot=\"Timestamp\"  S-Type=\"EDITED\"\n  x --></p>", "<p></p>"},
    {"webbot in pre outside a form leaves nothing", "<pre><!--webbot bot=\"x\"\n\n  y --></pre>",
     "<pre></pre>"},
    // A webbot comment kept in a form is run by the server extensions.
    {"webbot inside a form", "<form><!--webbot bot=\"SaveResults\"  U-File=\"x\" --></form>",
     "<form><!--webbot bot=\"SaveResults\" U-File=\"x\" --></form>", kServerForm, {}, true},
    {"form end with a blank does not close", "<form></form ><!--webbot bot=\"x\" -->",
     "<form></form ><!--webbot bot=\"x\" -->", kServerForm, {}, true},
    {"webbot after the form is removed", "<form></form><!--webbot bot=\"x\" -->", "<form></form>"},
    {"include webbot stays and is not followed",
     "<!--webbot bot=\"Include\" U-Include=\"nav.htm\" TAG=\"BODY\" -->",
     "<!--webbot bot=\"Include\" U-Include=\"nav.htm\" TAG=\"BODY\" -->"},
    {"include end comment stays", "<!--webbot bot=\"Include\" endspan i-checksum=\"1\" -->",
     "<!--webbot bot=\"Include\" endspan i-checksum=\"1\" -->"},
    {"forminserthere needs the run time", "<!--webbot bot=\"FormInsertHere\" -->",
     "<!--webbot bot=\"FormInsertHere\" -->", {}, {}, true},
    {"forminserthere end does not", "<!--webbot bot=\"FormInsertHere\" endspan -->",
     "<!--webbot bot=\"FormInsertHere\" endspan -->"},
    {"vti_bin in text", "see x_VTI_BIN/y", "see x_VTI_BIN/y", {}, {}, true},
    // Nopelm regions (rules 16, 17)
    {"nopelm region", "<!-- NOPELM -->caf\xe9  <a href=\"x.htm\">\n\n<!-- c --><!-- /nopelm -->\xe9",
     "caf\xe9 <a href=\"x.htm\">\n<!-- c -->&eacute;"},
    {"opening marker inside a region", "<!-- nopelm -->a<!-- nopelm -->b<!-- /nopelm -->",
     "a<!-- nopelm -->b"},
};

TEST(ScannerTest, DocumentRules) { run_cases(kDocumentCases); }

// Forms that only the server extensions run: the page needs them, #24 names it once.
const Case kServerFormCases[] = {
    {"webbot-action", "<form method=\"POST\" action=\"_derived/x.htm\" webbot-action=\"--WEBBOT-SELF--\">",
     "<form method=\"POST\" action=\"_derived/x.htm\" webbot-action=\"--WEBBOT-SELF--\">", kServerForm, {},
     true},
    {"webbot-action without a value, capitals", "<FORM WEBBOT-ACTION>", "<FORM WEBBOT-ACTION>", kServerForm, {},
     true},
    {"action --WEBBOT-SELF-- in single quotes", "<form action='--WebBot-Self--'>",
     "<form action='--WebBot-Self--'>", kServerForm, {}, true},
    {"action --WEBBOT-SELF-- unquoted, blanks around =", "<form\naction = --WEBBOT-SELF-->",
     "<form\naction = --WEBBOT-SELF-->", kServerForm, {}, true},
    {"two such forms, one message", "<form webbot-action></form><form action=\"--webbot-self--\">",
     "<form webbot-action></form><form action=\"--webbot-self--\">", kServerForm, {}, true},
    {"the tag's whitespace still compressed", "<form  webbot-action\n\n  a=\"x\">",
     "<form webbot-action\na=\"x\">", kServerForm, {}, true},
    {"an ordinary form", "<form method=\"post\" action=\"search.htm\">",
     "<form method=\"post\" action=\"search.htm\">"},
    {"the name in a value", "<form title=\"webbot-action\" name=\"--webbot-self--\">",
     "<form title=\"webbot-action\" name=\"--webbot-self--\">"},
    {"the first action counts", "<form action=\"a.htm\" action=\"--WEBBOT-SELF--\">",
     "<form action=\"a.htm\" action=\"--WEBBOT-SELF--\">"},
    {"another element", "<formx webbot-action>", "<formx webbot-action>"},
    {"the names in text", "webbot-action --WEBBOT-SELF--", "webbot-action --WEBBOT-SELF--"},
    {"the server's run time in the action", "<form action=\"_vti_bin/shtml.dll/x.htm\">",
     "<form action=\"_vti_bin/shtml.dll/x.htm\">", {}, {}, true},
};

// Reads of three bytes split names such as webbot-action over several reads, and the outcome has
// to be the same as with whole reads. The three rewrites below then share one ScanRun, which shows
// that the once-per-page limit on #24 starts afresh with each file.
TEST(ScannerTest, FormsRunByTheServer) {
  run_cases(kServerFormCases);
  run_cases(kServerFormCases, 3);
  // Named once for each page that has one.
  ScanRun run;
  EXPECT_EQ(run.rewrite("<form webbot-action>", "a.htm").log,
            "WARNING #24: Form in file \"a.htm\" is run by the FrontPage Server Extensions; on a server "
            "without them it does nothing.\n");
  EXPECT_EQ(run.rewrite("<form webbot-action>", "b/c.htm").log,
            "WARNING #24: Form in file \"b/c.htm\" is run by the FrontPage Server Extensions; on a "
            "server without them it does nothing.\n");
  // An ordinary form after two pages with server forms: the empty log shows that nothing noted for
  // those pages reaches this one.
  EXPECT_EQ(run.rewrite("<form action=\"x.htm\">", "d.htm").log, "");
}

// Line ends side by side become one, together with the blanks and tabs around them, but a blank
// between two line ends splits the run, so both line ends stay. A carriage return is not
// whitespace here and ends a run. The cases also fit a single keep-whitespace flag rather than a
// nesting count: the end tag of an xmp or script inside a pre clears it, and the blanks after that
// are compressed although the pre is still open.
const Case kWhitespaceCases[] = {
    {"two blanks", "a  b", "a b"},
    {"one tab", "a\tb", "a b"},
    {"blank, two newlines, two blanks", "a \n\n  b", "a\nb"},
    {"newline blank newline", "a\n \nb", "a\n\nb"},
    {"trailing blanks", "a \t ", "a "},
    {"pre keeps everything", "<pre>a  b\n\n c</pre>  d", "<pre>a  b\n\n c</pre> d"},
    {"xmp end clears inside pre", "<pre> a<xmp>  b</xmp>  c</pre>", "<pre> a<xmp>  b</xmp> c</pre>"},
    {"listing", "<listing>a  b</listing>  c", "<listing>a  b</listing> c"},
    {"plaintext to the end", "<plaintext>a  b\n\n</plaintext>  c", "<plaintext>a  b\n\n</plaintext>  c"},
    {"script end clears inside pre", "<pre><script>a  b</script>  c</pre>",
     "<pre><script>a  b</script> c</pre>",
     "WARNING #10: \"index.htm\" uses Unknown Scripting. Referenced files cannot automatically "
     "copied by Pelmo. (NOTE: You may want to copy referenced files 'by hand' to the target "
     "folder.)\n"},
    {"lone carriage return", "a\r\rb", "a\r\rb"},
    {"carriage return is no whitespace", "a \r b", "a \r b"},
};

TEST(ScannerTest, WhitespaceRules) { run_cases(kWhitespaceCases); }

// Some literals are split after an escape, as between 0x91 and the letter a, because a hex escape
// in C++ takes in each hex digit that follows it; unsplit, the escape and the letter would be read
// as one number. An undefined byte is copied as it is and gives one #12 for each occurrence, so
// two bytes of 0x81 and one of 0x7F make three messages.
const Case kCharacterCases[] = {
    {"latin-1 letters", "\xe9\xa0\xff\xc4", "&eacute;&nbsp;&yuml;&Auml;"},
    {"cp1252 quotes and trademark", "\x91" "a\x92 \x93" "b\x94\x99", "&lsquo;a&rsquo; &ldquo;b&rdquo;&trade;"},
    {"undefined byte logs #12 each time", "\x81\x81\x7f",
     "\x81\x81\x7f",
     "WARNING #12: \"index.htm\" contains illegal character '\x81' (129) which cannot be converted "
     "to a HTML character entity.\n"
     "WARNING #12: \"index.htm\" contains illegal character '\x81' (129) which cannot be converted "
     "to a HTML character entity.\n"
     "WARNING #12: \"index.htm\" contains illegal character '\x7f' (127) which cannot be converted "
     "to a HTML character entity.\n"},
    {"NUL byte copied", "a\0b"sv, "a\0b"sv},
    {"markup characters untouched", "<>&\"'", "<>&\"'"},
};

TEST(ScannerTest, CharacterRules) { run_cases(kCharacterCases); }

// A page declared UTF-8 keeps every byte from 0x7F up, however it is read.
TEST(ScannerTest, Utf8PagesKeepTheirBytes) {
  // Holds two-byte and three-byte UTF-8 characters and ends in 0x7F and 0x81, which are expected
  // to stay too: on a page declared UTF-8 no #12 is given, even for bytes that would get one
  // otherwise.
  const std::string text = "caf\xC3\xA9 \xE2\x80\x93 \xE2\x80\x9Cx\xE2\x80\x9D \x7F\x81";
  // In the last case the declaration begins only after 1100 bytes and must not count, so the page
  // is read as Windows-1252. The case pins that the search for a declaration is limited, not where
  // exactly the limit lies.
  static const struct {
    const char* label;
    std::string head;
    bool kept;
  } kCases[] = {
      {"byte-order mark", "\xEF\xBB\xBF<p>", true},
      {"meta charset", "<head><meta charset=\"UTF-8\"></head>", true},
      {"http-equiv", "<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">", true},
      {"Windows-1252 declared", "<meta charset=windows-1252>", false},
      {"declared too late", std::string(1100, 'x') + "<meta charset=utf-8>", false},
  };
  for (const auto& c : kCases) {
    // With reads of one byte the byte-order mark arrives in three pieces and a meta tag in dozens,
    // so the charset has to be settled without relying on the first read holding the declaration.
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
      ScanRun run;
      const ScanRun::Result r = run.rewrite(c.head + text, "index.htm", read_size);
      // Cuts off the head, which differs from case to case, so that one expected body serves them.
      // None of the heads contains the letters searched for, so the first match is the start of
      // text. If the scanner lost them, find would give npos and substr would throw.
      const std::string body = r.output.substr(r.output.find("caf"));
      if (c.kept) {
        EXPECT_EQ(body, text) << c.label << ", reads of " << read_size;
        EXPECT_EQ(r.log, "") << c.label;
      } else {
        EXPECT_EQ(body, "caf&Atilde;&copy; &acirc;&euro;&ldquo; &acirc;&euro;&oelig;x&acirc;&euro;\x9D \x7F\x81")
            << c.label << ", reads of " << read_size;
        EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), 3) << c.label;  // 0x9D, 0x7F, 0x81
      }
    }
  }
  // Each page is judged by its own head.
  ScanRun run;
  EXPECT_EQ(run.rewrite("<meta charset=utf-8>\xE9").output, "<meta charset=utf-8>\xE9");
  EXPECT_EQ(run.rewrite("<p>\xE9").output, "<p>&eacute;");
}

// Every byte from 0x7F to 0x9F: the reference of its Windows-1252 character,
// or the byte itself and #12 where the code page defines none.
TEST(ScannerTest, Windows1252CharactersBecomeReferences) {
  // Indexed by the byte minus 0x80, eight to a row, so the third row starts at 0x90. The null
  // entries are 0x81, 0x8D, 0x8F, 0x90 and 0x9D. The two numeric references stand for Z and z with
  // caron, for which HTML 4 has no named entity.
  static const char* const kReferences[] = {
      "&euro;",  nullptr,    "&sbquo;",  "&fnof;",   "&bdquo;", "&hellip;", "&dagger;", "&Dagger;",
      "&circ;",  "&permil;", "&Scaron;", "&lsaquo;", "&OElig;", nullptr,    "&#381;",   nullptr,
      nullptr,   "&lsquo;",  "&rsquo;",  "&ldquo;",  "&rdquo;", "&bull;",   "&ndash;",  "&mdash;",
      "&tilde;", "&trade;",  "&scaron;", "&rsaquo;", "&oelig;", nullptr,    "&#382;",   "&Yuml;",
  };
  for (int c = 0x7F; c <= 0x9F; ++c) {
    // 0x7F lies before the table's first entry; testing for it first keeps the index from becoming
    // -1. It is expected to behave like the undefined bytes.
    const char* reference = c == 0x7F ? nullptr : kReferences[c - 0x80];
    ScanRun run;
    const ScanRun::Result r = run.rewrite(std::string("a") + static_cast<char>(c) + "b");
    if (reference != nullptr) {
      EXPECT_EQ(r.output, std::string("a") + reference + "b") << c;
      EXPECT_EQ(r.log, "") << c;
    } else {
      EXPECT_EQ(r.output, std::string("a") + static_cast<char>(c) + "b") << c;
      // The message shows the byte itself and then its value in decimal, so 0x81 appears raw
      // between the quotes and as 129 in the parentheses. The cast to char matters in the first
      // place, the plain int in the second.
      EXPECT_EQ(r.log, "WARNING #12: \"index.htm\" contains illegal character '" + std::string(1, static_cast<char>(c)) +
                           "' (" + std::to_string(c) + ") which cannot be converted to a HTML character entity.\n")
          << c;
    }
  }
}

TEST(ScannerTest, EntityTableCoversLatin1) {
  // The range 0xA0 to 0xFF holds 96 bytes. This is an ASSERT because the lines after it index the
  // table with constants up to 0xF7 - 0xA0, which is 87, and would read past the end of a shorter
  // one.
  ASSERT_EQ(latin1_entity_names.size(), 96u);
  EXPECT_EQ(latin1_entity_names[0xA1 - 0xA0], "&iexcl;");
  EXPECT_EQ(latin1_entity_names[0xA9 - 0xA0], "&copy;");
  EXPECT_EQ(latin1_entity_names[0xAD - 0xA0], "&shy;");
  EXPECT_EQ(latin1_entity_names[0xD7 - 0xA0], "&times;");
  EXPECT_EQ(latin1_entity_names[0xDF - 0xA0], "&szlig;");
  EXPECT_EQ(latin1_entity_names[0xF7 - 0xA0], "&divide;");
  for (std::size_t i = 0; i < latin1_entity_names.size(); ++i) {
    const std::string_view name = latin1_entity_names[i];
    // Checks only the shape of each entry. The six entries named above pin the positions at
    // several points of the table, so that a missing or doubled entry before them shows as a
    // shift.
    EXPECT_TRUE(name.size() > 2 && name.front() == '&' && name.back() == ';') << i;
  }
  // Every byte of the range through the scanner.
  std::string input;
  std::string expected;
  // The 96 bytes stand side by side on one page, so this also covers characters that follow each
  // other with no text between. Since the expected text is taken from the table itself, it tests
  // how the scanner uses the table, not what the table says.
  for (int c = 0xA0; c <= 0xFF; ++c) {
    input += static_cast<char>(c);
    expected += latin1_entity_names[static_cast<std::size_t>(c - 0xA0)];
  }
  ScanRun run;
  EXPECT_EQ(run.rewrite(input).output, expected);
}

// Several cases turn on small differences. The url dir/ has one slash and gets #2, while a/b/ is
// listed. C:x.htm counts as having a scheme, so it is neither listed nor told of. A value with no
// closing quote runs to the next quote in the page, here the one that opens the class value, and
// that whole stretch is listed as the name. A NUL ends the listed name, though the output keeps
// the full value.
const Case kLinkCases[] = {
    {"anchor with a fragment", "<a href=\"sub/page.htm#top\">x</a>", "<a href=\"sub/page.htm#top\">x</a>",
     {}, "sub/page.htm|"},
    {"capitals, href on the next line", "<A\nHREF=\"Page.htm\">", "<A\nHREF=\"Page.htm\">", {}, "Page.htm|"},
    {"name only", "<a name=\"x\">", "<a name=\"x\">"},
    {"single quotes", "<a href='x.htm'>", "<a href='x.htm'>", {}, "x.htm|"},
    {"blank before the quote", "<a href= \"x.htm\">", "<a href= \"x.htm\">", {}, "x.htm|"},
    {"empty value", "<a href=\"\">Home</a>", "<a href=\"\">Home</a>"},
    {"off-site in capitals", "<a href=\"HTTP://host/\">", "<a href=\"HTTP://host/\">"},
    {"other schemes", "<a href=\"https://h/x\"><a href=\"ftp://h/\"><a href=\"C:x.htm\">",
     "<a href=\"https://h/x\"><a href=\"ftp://h/\"><a href=\"C:x.htm\">"},
    {"directory only", "<a href=\"dir/\">", "<a href=\"dir/\">",
     "WARNING #2: The URL \"dir/\": Partial URLs ending in only a directory without filename are "
     "discouraged. (Link ignored)\n"},
    {"slash alone is a directory", "<a href=\"/\">", "<a href=\"/\">",
     "WARNING #2: The URL \"/\": Partial URLs ending in only a directory without filename are "
     "discouraged. (Link ignored)\n"},
    {"mail link ending in a slash", "<a href=\"mailto:me/\">", "<a href=\"mailto:me/\">",
     "WARNING #2: The URL \"mailto:me/\": Partial URLs ending in only a directory without filename "
     "are discouraged. (Link ignored)\n"},
    {"two slashes is registered", "<a href=\"a/b/\">", "<a href=\"a/b/\">", {}, "a/b/|"},
    {"root-relative", "<a href=\"/index.htm\">", "<a href=\"/index.htm\">",
     "WARNING #1: URL \"/index.htm\" starts at root directory (/). This is discouraged. (Link "
     "ignored)\n"},
    {"blank in the name", "<a href=\"my page.htm\">", "<a href=\"my page.htm\">", {}, "my page.htm|"},
    {"value over a line end", "<a href=\"a\nb.htm\">", "<a href=\"a\nb.htm\">", {}, "a\nb.htm|"},
    {"NUL ends the registered text", "<a href=\"a\0b.htm\">"sv, "<a href=\"a\0b.htm\">"sv, {}, "a|"},
    {"run time link", "<a href=\"_vti_bin/x.exe\"><a href=\"/_vti_bin/x.exe\">",
     "<a href=\"_vti_bin/x.exe\"><a href=\"/_vti_bin/x.exe\">", {}, {}, true},
    {"run time directory is a directory", "<a href=\"_vti_bin/\">", "<a href=\"_vti_bin/\">",
     "WARNING #2: The URL \"_vti_bin/\": Partial URLs ending in only a directory without filename "
     "are discouraged. (Link ignored)\n"},
    {"fragment wins over run time", "<a href=\"#_vti_bin\">", "<a href=\"#_vti_bin\">"},
    {"src, then lowsrc: both", "<img src=\"a.gif\" lowsrc=\"b.gif\">", "<img src=\"a.gif\" lowsrc=\"b.gif\">",
     {}, "a.gif|b.gif|"},
    {"lowsrc, then src: both", "<img lowsrc=\"b.gif\" src=\"a.gif\">",
     "<img lowsrc=\"b.gif\" src=\"a.gif\">", {}, "a.gif|b.gif|"},
    {"> in an earlier quoted value", "<a title=\"x>y\" href=\"z.htm\">",
     "<a title=\"x>y\" href=\"z.htm\">", {}, "z.htm|"},
    {"no blank after the element name: another element", "<ahref=\"x.htm\">", "<ahref=\"x.htm\">"},
    {"every opener",
     "<body background=\"bg.gif\"><bgsound src=\"s.wav\"><frame src=\"f.htm\"><iframe src=\"i.htm\">"
     "<ilayer src=\"l.htm\"><object codebase=\"o.cab\"><link rel=\"stylesheet\" href=\"s.css\">",
     "<body background=\"bg.gif\"><bgsound src=\"s.wav\"><frame src=\"f.htm\"><iframe src=\"i.htm\">"
     "<ilayer src=\"l.htm\"><object codebase=\"o.cab\"><link rel=\"stylesheet\" href=\"s.css\">",
     {}, "bg.gif|f.htm|i.htm|l.htm|o.cab|s.css|s.wav|"},
    {"style sheet, rel after href", "<link href=\"s.css\" rel=\"stylesheet\">",
     "<link href=\"s.css\" rel=\"stylesheet\">", {}, "s.css|"},
    {"script with src is a link, not a script", "<script src=\"s.js\">a  \xe9</script>",
     "<script src=\"s.js\">a &eacute;</script>", {}, "s.js|"},
    {"unterminated value runs to the next quote", "<a href=\"x.htm>t</a> <b class=\"c\">",
     "<a href=\"x.htm>t</a> <b class=\"c\">", {}, "x.htm>t</a> <b class=|"},
    {"latin-1 in a value stays", "<a href=\"caf\xe9.htm\">", "<a href=\"caf\xe9.htm\">", {},
     "caf\xe9.htm|"},
};

TEST(ScannerTest, LinkRules) { run_cases(kLinkCases); }

// The message does not take the place of listing: in the case that uses it, cls/A.class is listed
// along with both archives. Codebase and class name are joined in the list, but the message gives
// the class alone.
const std::string_view kAppletWarning =
    "WARNING #13: \"index.htm\" includes Java Applet \"A.class\" - Pelmo cannot determine which dependant "
    "classes possibly need to be copied as well.\n";

// A start tag read once: every quoting, whole names, every attribute of the
// link table, each with the classes and messages of a link.
const Case kTagCases[] = {
    // Every quoting; blanks around '='.
    {"double quotes", "<a href=\"a.htm\">", "<a href=\"a.htm\">", {}, "a.htm|"},
    {"single quotes", "<a href='a.htm'>", "<a href='a.htm'>", {}, "a.htm|"},
    {"no quotes", "<a href=a.htm title=x>", "<a href=a.htm title=x>", {}, "a.htm|"},
    {"no quotes, at the tag's end", "<a href=a.htm>", "<a href=a.htm>", {}, "a.htm|"},
    {"blanks around '='", "<a href = \"a.htm\">", "<a href = \"a.htm\">", {}, "a.htm|"},
    {"line ends around '='", "<a href\n=\n'a.htm'>", "<a href\n=\n'a.htm'>", {}, "a.htm|"},
    {"whitespace in a tag compressed", "<a  href \t= \"a.htm\"\n\n  title=\"x  y\"  >",
     "<a href = \"a.htm\"\ntitle=\"x y\" >", {}, "a.htm|"},
    // Names as whole words.
    {"src is no tail of another name", "<img xsrc=\"n.gif\" datasrc='m.gif'>", "<img xsrc=\"n.gif\" datasrc='m.gif'>"},
    {"the element's whole name", "<abbr href=\"n.htm\"><area href=\"a.htm\">", "<abbr href=\"n.htm\"><area href=\"a.htm\">",
     {}, "a.htm|"},
    {"every link of a tag", "<IMG SRC=\"a.gif\" lowsrc='b.gif' DynSrc=c.avi>", "<IMG SRC=\"a.gif\" lowsrc='b.gif' DynSrc=c.avi>",
     {}, "a.gif|b.gif|c.avi|"},
    // A link is copied as written; other values are text.
    {"a link's bytes stay, a title's become references", "<a href='caf\xe9  x.htm' title='caf\xe9  x'>",
     "<a href='caf\xe9  x.htm' title='caf&eacute; x'>", {}, "caf\xe9  x.htm|"},
    {"'>' in a quoted value", "<img alt='a>b' src=i.gif>", "<img alt='a>b' src=i.gif>", {}, "i.gif|"},
    {"a tag that the input ends in", "<a x href='e.htm'", "<a x href='e.htm'", {}, "e.htm|"},
    {"a tag begins inside one that has not ended", "<a href=\"a.htm\" <img src=b.gif>",
     "<a href=\"a.htm\" <img src=b.gif>", {}, "a.htm|b.gif|"},
    // The classes of a link, in every quoting.
    {"root-relative in single quotes", "<a href='/x.htm'>", "<a href='/x.htm'>",
     "WARNING #1: URL \"/x.htm\" starts at root directory (/). This is discouraged. (Link ignored)\n"},
    {"a folder, unquoted", "<a href=dir/>", "<a href=dir/>",
     "WARNING #2: The URL \"dir/\": Partial URLs ending in only a directory without filename are "
     "discouraged. (Link ignored)\n"},
    {"the run time in single quotes", "<a href='_vti_bin/x.dll'>", "<a href='_vti_bin/x.dll'>", {}, {}, true},
    {"mail, off-site and fragments, unquoted", "<a href=mailto:me><a href=http://h/x><a href=#top>",
     "<a href=mailto:me><a href=http://h/x><a href=#top>"},
    {"out of the web", "<a href='../x.htm'>", "<a href='../x.htm'>",
     "ERROR #4: URL \"../x.htm\" in file \"index.htm\" leads out of the root directory (\"\") (Ignored)\n"},
    // Every row of the link table.
    {"area", "<area shape=rect href=\"a.htm\">", "<area shape=rect href=\"a.htm\">", {}, "a.htm|"},
    {"backgrounds", "<body background=1.gif><table background='2.gif'><tr background=\"3.gif\"><td background=4.gif>"
     "<th background=5.gif>", "<body background=1.gif><table background='2.gif'><tr background=\"3.gif\">"
     "<td background=4.gif><th background=5.gif>", {}, "1.gif|2.gif|3.gif|4.gif|5.gif|"},
    {"input, embed, object", "<input type=image src=\"i.gif\"><embed src='e.swf'><object data=d.swf codebase=\"c.cab\">",
     "<input type=image src=\"i.gif\"><embed src='e.swf'><object data=d.swf codebase=\"c.cab\">", {},
     "c.cab|d.swf|e.swf|i.gif|"},
    {"frames, layers, sound, script", "<frame src=f.htm><iframe src='i.htm'><ilayer src=l.htm><bgsound src=s.wav>"
     "<script src='s.js'></script>", "<frame src=f.htm><iframe src='i.htm'><ilayer src=l.htm><bgsound src=s.wav>"
     "<script src='s.js'></script>", {}, "f.htm|i.htm|l.htm|s.js|s.wav|"},
    {"applet code, codebase and archives", "<applet code='A.class' codebase=cls/ archive=\"a.jar, b.jar\"></applet>",
     "<applet code='A.class' codebase=cls/ archive=\"a.jar, b.jar\"></applet>", kAppletWarning,
     "cls/A.class|cls/a.jar|cls/b.jar|"},
    {"a param marked as a reference, anywhere", "<object><param name=\"x\" value=\"p.htm\" valuetype=\"ref\"></object>",
     "<object><param name=\"x\" value=\"p.htm\" valuetype=\"ref\"></object>", {}, "p.htm|"},
    {"params named movie, src, url, filename", "<param name=movie value=m.swf><param name='SRC' value='s.wav'>"
     "<param value=u.htm name=url><param name=FileName value=f.mid><param name=bgcolor value=red>",
     "<param name=movie value=m.swf><param name='SRC' value='s.wav'><param value=u.htm name=url>"
     "<param name=FileName value=f.mid><param name=bgcolor value=red>", {}, "f.mid|m.swf|s.wav|u.htm|"},
    {"style sheets and icons", "<link rel=stylesheet href=a.css><link rel=\"alternate stylesheet\" href=b.css>"
     "<link href='c.ico' rel=icon><link rel=\"SHORTCUT ICON\" href=d.ico><link rel=File-List href=e.xml><link href=f.css>",
     "<link rel=stylesheet href=a.css><link rel=\"alternate stylesheet\" href=b.css>"
     "<link href='c.ico' rel=icon><link rel=\"SHORTCUT ICON\" href=d.ico><link rel=File-List href=e.xml><link href=f.css>",
     {}, "a.css|b.css|c.ico|d.ico|"},
    {"refresh", "<meta http-equiv=\"refresh\" content=\"5; url=next.htm\"><meta content=\"0;URL='two.htm'\" "
     "http-equiv=Refresh><meta name=\"keywords\" content=\"url=no.htm\"><meta http-equiv=refresh content=\"0; url=http://h/\">",
     "<meta http-equiv=\"refresh\" content=\"5; url=next.htm\"><meta content=\"0;URL='two.htm'\" "
     "http-equiv=Refresh><meta name=\"keywords\" content=\"url=no.htm\"><meta http-equiv=refresh content=\"0; url=http://h/\">",
     {}, "next.htm|two.htm|"},
    // A style or event attribute is read as a browser reads it: its references first.
    {"references in a style attribute", "<a style='x: url(&#039;r.gif&#039;); y: url(&#039;http://h/x.jpg&#039;)'>",
     "<a style='x: url(&#039;r.gif&#039;); y: url(&#039;http://h/x.jpg&#039;)'>", {}, "r.gif|"},
    // FrontPage's meta tags go whole, in any quoting and order.
    {"FrontPage meta tags", "a<meta name='Microsoft Border' content=\"tl\">b<META content=x name=\"microsoft theme\">c",
     "abc"},
    // A script with a src in any quoting is a link, not a script.
    {"script src in single quotes", "<script src='s.js'>a  \xe9</script>", "<script src='s.js'>a &eacute;</script>", {},
     "s.js|"},
};

// One tag mixes two ways of copying. A link's value goes out byte for byte, while other values are
// treated as text: the same accented word with two blanks stays as it is in href, but in title it
// gets an entity and a single blank. Names have to match whole, so xsrc and datasrc on an img give
// nothing, and neither does href on an abbr.
TEST(ScannerTest, TagRules) { run_cases(kTagCases); }

// A style sheet's names, each as a style element and as a style attribute.
struct StyleCase {
  const char* label;
  std::string_view sheet;  // no double quote in it
  std::string_view listed;
};
// In the first sheet the third url has a backslash before each quote, as the doubled backslash in
// the literal puts one into the text. It is expected to give no name, so only a.gif and b.gif are
// listed. A url without its closing parenthesis gives no name either.
const StyleCase kStyleCases[] = {
    {"url in every quoting", "a { background: url(a.gif) } b { background: URL('b.gif') } c { x: url(\\'c.gif\\') }",
     "a.gif|b.gif|"},
    {"blanks inside the parentheses", "p { background: url(  d.gif\n) no-repeat }", "d.gif|"},
    {"imports", "@import 'e.css'; @import url(f.css); @IMPORT 'g.css' screen;", "e.css|f.css|g.css|"},
    {"nothing or another site", "a { x: url() } b { x: url(http://h/i.gif) } c { x: url(j.gif }", ""},
    {"no url", "p { color: red; content: 'u' }", ""},
};

TEST(ScannerTest, StyleSheetNames) {
  for (const StyleCase& c : kStyleCases) {
    for (const bool element : {true, false}) {
      // The sheet is placed between double quotes for the attribute form, which is why the sheets
      // in the table may hold only single ones: a double quote would end the value early, and the
      // two forms would no longer read the same sheet.
      const std::string page = element ? "<style>" + std::string(c.sheet) + "</style>"
                                       : "<p style=\"" + std::string(c.sheet) + "\">";
      ScanRun run;
      const ScanRun::Result r = run.rewrite(page);
      const std::string label = std::string(c.label) + (element ? ", element" : ", attribute");
      EXPECT_EQ(run.listed(), c.listed) << label;
      EXPECT_EQ(r.log, "") << label;
      // Only the style element promises its content back byte for byte. An attribute's value is
      // subject to the tag's whitespace compression, so for that form the test looks at the names
      // and the log alone.
      if (element) {
        EXPECT_EQ(r.output, page) << label;
      }
    }
  }
}

// Strings of scripts and event attributes: FrontPage's marked ones are links
// (and make the script a known one, as a preload call does), any other is
// listed silently where it names a file of the web.
TEST(ScannerTest, ScriptStrings) {
  constexpr std::string_view kUnknown =
      "WARNING #10: \"index.htm\" uses Unknown Scripting. Referenced files cannot automatically copied by Pelmo. "
      "(NOTE: You may want to copy referenced files 'by hand' to the target folder.)\n";
  // Which files exist decides the results. An ordinary script string is listed only if it names
  // one of these, so img/none.gif is left out without a message, whereas the marked string
  // img/gone.gif is listed although no such file exists.
  testing::TempDir web;
  web.write("img/over.gif", "GIF89a");
  web.write("sub/x.gif", "GIF89a");
  web.write("page.htm", "<p>");
  // Exists, but has no extension, so a script string naming it must still not be listed; without
  // this file the case could pass merely because the name was not found.
  web.write("notes", "text");
  static const struct {
    const char* label;
    std::string_view page;
    std::string_view file;  // the page's name in the web
    std::string_view listed;
    std::string_view log;
  } kCases[] = {
      {"a string naming a file", "<script>a.src = \"img/over.gif\"; b = 'img/none.gif'; c = 'Hello';</script>",
       "index.htm", "img/over.gif|", kUnknown},
      {"only a name with an extension is looked for", "<script>a = 'notes'; b = 'page.htm';</script>", "index.htm",
       "page.htm|", kUnknown},
      {"resolved against the page's folder", "<script>x = \"x.gif\"; y = 'sub/x.gif'</script>", "sub/p.htm", "sub/x.gif|",
       "WARNING #10: \"sub/p.htm\" uses Unknown Scripting. Referenced files cannot automatically copied by Pelmo. "
       "(NOTE: You may want to copy referenced files 'by hand' to the target folder.)\n"},
      {"marked strings are links", "<script>FP_preloadImgs(/*url*/'img/over.gif', /*URL*/ \"img/gone.gif\")</script>",
       "index.htm", "img/gone.gif|img/over.gif|", {}},
      {"a marked string out of the web", "<script>FP_preloadImgs(/*url*/'../x.gif')</script>", "index.htm", "",
       "ERROR #4: URL \"../x.gif\" in file \"WEB/index.htm\" leads out of the root directory (\"WEB/\") (Ignored)\n"},
      {"event attributes", "<img onmouseover=\"this.src='img/over.gif'\" onload=\"FP_swapImg(1,0,/*id*/'img1',"
       "/*url*/'b26.jpg')\" title='img/over.gif'>", "index.htm", "b26.jpg|img/over.gif|", {}},
      {"a string across a line or a tag is none", "<script>a = 'img/\nover.gif'; b = '</script>'", "index.htm", "",
       kUnknown},
      {"forms naming a page of the web", "<form action=\"page.htm\"></form><form action=cgi/x.pl></form>"
       "<form action='/cgi-bin/y'></form><form action=\"--WEBBOT-SELF--\"></form>", "index.htm", "page.htm|",
       "WARNING #24: Form in file \"index.htm\" is run by the FrontPage Server Extensions; on a server without them "
       "it does nothing.\n"},
  };
  for (const auto& c : kCases) {
    ScanRun run;
    // Has to be set before the rewrite, which builds the page's path from it. The strings of the
    // script are looked up under this root as well.
    run.state().options.web_in_root = web.path().string() + "/";
    const ScanRun::Result r = run.rewrite(c.page, c.file);
    std::string log(c.log);
    // The temporary folder's path is known only at run time, so expected logs write WEB/ for it.
    // Four characters are replaced, slash included, because web_in_root already ends in one:
    // WEB/index.htm becomes the folder's path followed by /index.htm.
    for (std::size_t at = log.find("WEB/"); at != std::string::npos; at = log.find("WEB/", at)) {
      log.replace(at, 4, run.state().options.web_in_root);
    }
    // Finding a name must leave the page alone, so the expected output is the input itself in each
    // case, also for the page that gets #24 and the one whose script never closes.
    EXPECT_EQ(r.output, c.page) << c.label;
    EXPECT_EQ(run.listed(), c.listed) << c.label;
    EXPECT_EQ(r.log, log) << c.label;
  }
}

// The warning belongs to the page, not to a script: two unknown scripts give it once. The later
// script decides, since a preload call after an unknown script withdraws the warning and an
// unknown script after a preload call brings it back. It follows that the text can be written only
// when the page has been read to its end.
const std::string_view kUnknownScript =
    "WARNING #10: \"index.htm\" uses Unknown Scripting. Referenced files cannot automatically copied "
    "by Pelmo. (NOTE: You may want to copy referenced files 'by hand' to the target folder.)\n";

// The applet is judged at its end tag, once its attributes are known in whatever order they came.
// FrontPage's fphover.class brings in fphoverx.class, and fprotate.class brings in fprotatx.class,
// both without a message; another class gets #13. An applet end tag inside a param that is still
// open gives neither a listing nor a message. A script end tag with a blank before its bracket is
// no end, so the text after it keeps its blanks, its comment and its raw byte.
const Case kAppletScriptCases[] = {
    {"fphover applet with a ref param",
     "<applet code=\"fphover.class\" codebase=\"./\"><param name=\"url\" value=\"next.htm\" "
     "valuetype=\"ref\"></applet>",
     "<applet code=\"fphover.class\" codebase=\"./\"><param name=\"url\" value=\"next.htm\" "
     "valuetype=\"ref\"></applet>",
     {}, "fphover.class|fphoverx.class|next.htm|"},
    {"valuetype before value", "<applet code=\"fprotate.class\"><param valuetype=\"ref\" value=\"n.htm\">"
     "</applet>",
     "<applet code=\"fprotate.class\"><param valuetype=\"ref\" value=\"n.htm\"></applet>", {},
     "fprotate.class|fprotatx.class|n.htm|"},
    {"param without ref", "<applet code=\"fphover.class\"><param name=\"u\" value=\"n.htm\"></applet>",
     "<applet code=\"fphover.class\"><param name=\"u\" value=\"n.htm\"></applet>", {},
     "fphover.class|fphoverx.class|"},
    {"single-quoted values and whitespace kept as text",
     "<applet code='fphover.class'\n codebase='cls/'>  \xe9</applet>",
     "<applet code='fphover.class'\ncodebase='cls/'> \xe9</applet>", {},
     "cls/fphover.class|cls/fphoverx.class|"},
    {"unknown applet", "<applet code=\"Clock.class\"></applet>", "<applet code=\"Clock.class\"></applet>",
     "WARNING #13: \"index.htm\" includes Java Applet \"Clock.class\" - Pelmo cannot determine which "
     "dependant classes possibly need to be copied as well.\n",
     "Clock.class|"},
    {"unquoted code", "<applet code=Clock.class codebase=\"lib/\"></applet>",
     "<applet code=Clock.class codebase=\"lib/\"></applet>",
     "WARNING #13: \"index.htm\" includes Java Applet \"Clock.class\" - Pelmo cannot determine which dependant "
     "classes possibly need to be copied as well.\n",
     "lib/Clock.class|"},
    {"applet end inside an open param", "<applet code=\"Clock.class\"><param value=\"a\" </applet>x",
     "<applet code=\"Clock.class\"><param value=\"a\" </applet>x"},
    {"two preload calls", "<script>a=MSFPpreload(\"a.gif\");\nb=msfppreload('b.gif')</script>",
     "<script>a=MSFPpreload(\"a.gif\");\nb=msfppreload('b.gif')</script>", {}, "a.gif|b.gif|"},
    {"blank inside the parentheses", "<script>MSFPpreload( \"a.gif\")</script>",
     "<script>MSFPpreload( \"a.gif\")</script>", kUnknownScript},
    {"unknown scripts warn once", "<script>x</script><script>y</script>",
     "<script>x</script><script>y</script>", kUnknownScript},
    {"unknown then preload: no warning", "<script>x</script><script>MSFPpreload(\"a.gif\")</script>",
     "<script>x</script><script>MSFPpreload(\"a.gif\")</script>", {}, "a.gif|"},
    {"preload then unknown: warning", "<script>MSFPpreload(\"a.gif\")</script><script>x</script>",
     "<script>MSFPpreload(\"a.gif\")</script><script>x</script>", kUnknownScript, "a.gif|"},
    {"dynamic outline is known", "<script fptype=\"dynamicoutline\">x</script>",
     "<script fptype=\"dynamicoutline\">x</script>"},
    {"end tag with a blank does not end", "<script>a</script > \xe9  <!-- c -->",
     "<script>a</script > \xe9  <!-- c -->", kUnknownScript},
};

TEST(ScannerTest, AppletAndScriptRules) { run_cases(kAppletScriptCases); }

// Rules 73 to 76. Each case is also read a few bytes at a time, so that the
// tags are split across reads.
const Case kStyleTextareaCases[] = {
    // A style element's content is copied byte for byte (rules 73, 74).
    {"style sheet hidden in a comment", "<style type=\"text/css\"><!-- body { color: red } --></style>",
     "<style type=\"text/css\"><!-- body { color: red } --></style>"},
    {"whitespace and bytes from 0x7f up kept",
     "<style>\n  p  {\tfont-family: \"Caf\xe9\" }\n\n  q { content: \"\x93\x85\" }\n</style>  \xe9",
     "<style>\n  p  {\tfont-family: \"Caf\xe9\" }\n\n  q { content: \"\x93\x85\" }\n</style> &eacute;"},
    {"capitals, end tag in mixed case", "<STYLE>\n  a  b\n</Style>  c", "<STYLE>\n  a  b\n</Style> c"},
    {"end tag with a blank before its >", "<style>a</style >  b", "<style>a</style > b"},
    {"no rule but the end tag and the sheet's names inside",
     "<style>@import \"<a href='x.htm'>\"; <!-- c --> <script>s</script> _vti_bin </head></style>",
     "<style>@import \"<a href='x.htm'>\"; <!-- c --> <script>s</script> _vti_bin </head></style>", {},
     "<a href='x.htm'>|"},
    {"without its end tag to the end of the file", "<style><!-- a  </stylo>\n\n \xe9</head>",
     "<style><!-- a  </stylo>\n\n \xe9</head>"},
    {"inside a removed comment, still removed", "a<!-- <style>x</style> -->  \xe9  b", "a &eacute; b"},
    {"a pre around it keeps its whitespace", "<pre><style> a </style>  b</pre>  c",
     "<pre><style> a </style>  b</pre> c"},
    {"whitespace compressed again after it", "<style>  </style>  a \n\n b", "<style>  </style> a\nb"},
    // A textarea keeps its whitespace as a pre element does (rules 75, 76).
    {"textarea whitespace", "<textarea name=\"c\" rows=\"4\">  two\n\n  lines  </textarea>  x",
     "<textarea name=\"c\" rows=\"4\">  two\n\n  lines  </textarea> x"},
    {"other rules apply in a textarea", "<TEXTAREA>\xe9  <!-- c -->\x93</TEXTAREA >  x",
     "<TEXTAREA>&eacute;  &ldquo;</TEXTAREA > x"},
    {"textarea end clears a pre's flag, as an xmp end does", "<pre><textarea> a </textarea>  b</pre>",
     "<pre><textarea> a </textarea> b</pre>"},
    {"tags that begin as they do", "<t  d><te  x><st  y><strong>  a</strong>  </t  >",
     "<t d><te x><st y><strong> a</strong> </t >"},
};

// The table also holds near misses: tags beginning with t, te and st, and the strong tag, share
// their first letters with textarea or style but must leave whitespace compression on. Reads of
// one byte make those shared letters arrive one by one, before the letter that tells the tags
// apart.
TEST(ScannerTest, StyleAndTextareaRules) {
  for (const std::size_t read_size : {SIZE_MAX, std::size_t{1}, std::size_t{3}}) {
    run_cases(kStyleTextareaCases, read_size);
  }
}

// The style element's end tag where one full read of the input ends, at each
// of its bytes: the sheet is copied whole and the text after it compressed.
TEST(ScannerTest, StyleEndTagAcrossTheReadBoundary) {
  for (std::size_t cut = 0; cut <= 7; ++cut) {
    // The opening tag is 7 bytes long, so sheet comes to kReadChunk minus cut bytes and the end
    // tag starts cut bytes before the end of a full read. With cut 0 the read ends just before the
    // tag; with cut 7 it ends between the tag's name and its closing bracket.
    const std::string sheet = "<style>" + std::string(ScanEngine::kReadChunk - 7 - cut, ' ');
    ScanRun run;
    // The text after the tag proves that the tag was recognised: two blanks become one and the raw
    // byte becomes an entity, neither of which happens inside a style sheet. The blanks of the
    // sheet itself have to come back in full number.
    EXPECT_EQ(run.rewrite(sheet + "</STYLE>  \xe9").output, sheet + "</STYLE> &eacute;") << cut;
  }
}

// What a construct does at its end has to be settled when the input stops inside it. A link value
// without a closing quote is still listed, an open script still gives #10, and an open comment
// swallows the rest. An applet without its end tag gives no #13 and lists nothing. The include
// webbot cut before its quote is not recognised as one, so it falls under the general rule:
// removed outside a form, kept inside with #24.
const Case kEndOfInputCases[] = {
    {"empty file", "", ""},
    {"in GENERATOR_CONTENT", "<meta name=\"generator\" content=\"a  b", "<meta name=\"generator\" content=\"a b"},
    {"in URL_VALUE", "<a href=\"", "<a href=\""},
    {"in URL_VALUE after a value", "<a href=\"abc", "<a href=\"abc", {}, "abc|"},
    {"in APPLET", "<applet code=\"x.class\"  ", "<applet code=\"x.class\" "},
    {"in PARAM", "<applet><param value=\"a\"", "<applet><param value=\"a\""},
    {"in SCRIPT", "<script>x  ", "<script>x  ", kUnknownScript},
    {"in COMMENT", "a<!-- x\ny  z", "a"},
    {"in WEBBOT outside a form", "a<!--webbot x", "a"},
    {"in WEBBOT inside a form", "<form><!--webbot  x", "<form><!--webbot x", kServerForm, {}, true},
    {"in NOPELM", "<!-- nopelm -->a  b", "a b"},
    // The include comment cut just before its quote: rule 9 cannot match, rule 13 takes ten bytes.
    {"include webbot cut before its quote", "<!--webbot bot=\"Include\" U-Include=", ""},
    {"the same inside a form", "<form><!--webbot bot=\"Include\" U-Include=",
     "<form><!--webbot bot=\"Include\" U-Include=", kServerForm, {}, true},
};

TEST(ScannerTest, EndOfInputInEveryStartCondition) { run_cases(kEndOfInputCases); }

// A value keeps the other kind of quote when double quotes enclose it, so it's comes out whole.
// The reverse differs: with a double quote inside single ones, only the text from the double quote
// on is taken, which is b in the third case. A single quote mark with no partner gives the empty
// string.
TEST(ScannerTest, ExtractQuoted) {
  static const struct {
    const char* label;
    std::string_view text;
    std::string_view expected;
  } kCases[] = {
      {"double quotes", "code=\"a.class\"", "a.class"},
      {"single quotes", "code='a.class'", "a.class"},
      {"double inside single", "code='a\"b'", "b"},
      {"single inside double", "value=\"it's\"", "it's"},
      {"no quote", "code=a", ""},
      {"one quote", "code=\"a", ""},
      {"preload call", "msfppreload(\"x.gif\")", "x.gif"},
  };
  for (const auto& c : kCases) {
    // Starts with some text in it, so that the cases expecting an empty result show that the
    // function clears the string when it finds no pair of quotes, and does not leave an earlier
    // value behind.
    std::string out = "old";
    extract_quoted(out, c.text);
    EXPECT_EQ(out, c.expected) << c.label;
  }
}

// Per-file state is reset at every call; the applet buffers are not, yet an
// applet without codebase after one with a codebase in an earlier file is
// not placed under that codebase.
TEST(ScannerTest, StateAcrossFiles) {
  // The first page ends with as much left open as possible: a doctype seen, a form, an unknown
  // script, a signed generator, a pre, an applet with a codebase, an anchor and an unfinished
  // comment.
  ScanRun run;
  const ScanRun::Result first =
      run.rewrite("<!doctype x><form><script>z</script><meta name=\"generator\" content=\"x\">"
                  "<pre><applet codebase=\"classes/\" code=\"Clock.class\"></applet>"
                  "<a href=\"mailto:x\">a<!-- open");
  EXPECT_EQ(first.code, 0);
  EXPECT_NE(first.log.find("\"index.htm\" uses Unknown Scripting"), std::string::npos);
  // Each piece checks one thing that must have been reset: the html tag gets a doctype line, two
  // blanks become one, the webbot is removed because no form is open, the head's end gets its own
  // signature, and the script is warned of again.
  const ScanRun::Result second =
      run.rewrite("<html>  <!--webbot x--></head><script>y</script>"
                  "<applet code=\"Clock.class\"></applet></a>",
                  "sub/page.htm");
  EXPECT_EQ(second.output,
            expand("{doctype}<html> <meta name=\"GENERATOR\" content=\"{sig}\">\n</head>"
                   "<script>y</script><applet code=\"Clock.class\"></applet></a>"));
  // Both names are here because the list belongs to the run and not to the page. The second applet
  // is placed in its page's folder, sub/, and not under classes/, the codebase of the first.
  EXPECT_EQ(run.listed(), "classes/Clock.class|sub/Clock.class|");
  EXPECT_NE(second.log.find("\"sub/page.htm\" uses Unknown Scripting"), std::string::npos);
}

// Rule 4 leaves the scan in the middle of its buffer; the next file starts clean.
TEST(ScannerTest, StoppedFileThenNextFile) {
  // The scan stops at the phrase, so the version, the closing quote and an opened comment are
  // still unread. If those bytes or the state inside the value survived, the next page would begin
  // with them, or with its own text taken for part of the value.
  ScanRun run;
  const ScanRun::Result stopped =
      run.rewrite("<meta name=\"generator\" content=\"postprocessed by Pelmo 1.1d\"><!-- a");
  EXPECT_EQ(stopped.code, 1);
  // Two blanks and a raw accented letter, because their treatment shows that the scanner is back
  // to reading ordinary text: it writes one blank and an entity, and nothing before them.
  const ScanRun::Result next = run.rewrite("a  b\xe9");
  EXPECT_EQ(next.code, 0);
  EXPECT_EQ(next.output, "a b&eacute;");
  EXPECT_EQ(next.log, "");
}

// A candidate longer than the buffer is matched whole once the buffer has grown.
TEST(ScannerTest, LongCandidatesGrowTheBuffer) {
  // 20000 bytes is a little over two reads of 8192; 5 shifted by 20 is 5 MiB, which takes many
  // growths of the buffer. The checks print the length alone when they fail, as the page itself
  // would flood the report.
  for (const std::size_t length : {std::size_t{20000}, std::size_t{5} << 20}) {
    const std::string body(length, 'y');
    ScanRun run;
    EXPECT_EQ(run.rewrite("a<meta name=\"microsoft " + body + "\">b").output, "ab") << length;
    // The attribute that matters comes after the long stretch, so the tag has to be held or read
    // through to its end before the link is known. The output must still be the tag unchanged.
    const std::string link = "<a " + body + " href=\"x.htm\">";
    EXPECT_EQ(run.rewrite(link).output, link) << length;
    EXPECT_EQ(run.listed(), "x.htm|") << length;
    // A failed candidate: the text is scanned on from its second byte.
    EXPECT_EQ(run.rewrite("<meta name=\"microsoft " + body).output,
              "<meta name=\"microsoft " + body) << length;
  }
}

// Reads the given text and keeps the size of every read; can fail after some bytes.
class RecordingFile : public File {
 public:
  // The default for fail_after is npos, which no position reaches, so such a file never fails.
  // Otherwise the first fail_after bytes are delivered as usual, and the read after them fails.
  explicit RecordingFile(std::string text, std::size_t fail_after = std::string::npos)
      : text_(std::move(text)), fail_after_(fail_after) {}
  std::size_t read(char* buf, std::size_t n) override {
    // Keeps the size asked for and not the number of bytes delivered, since ReadSizes judges the
    // scanner's requests. The failing read and the empty one at the end are recorded too.
    reads_.push_back(n);
    // A failure looks like the end of the input to a caller that checks only the count, as both
    // return 0; failed() tells them apart, and at_end() stays false because bytes are left.
    if (pos_ >= fail_after_) {
      failed_ = true;
      return 0;
    }
    // Three limits: the room in the buffer, the text that is left and the bytes left before the
    // failure. No subtraction can wrap below zero, because pos_ never passes the text's size, and
    // the check above returned if it had reached fail_after_.
    const std::size_t count = std::min({n, text_.size() - pos_, fail_after_ - pos_});
    std::copy_n(text_.data() + pos_, count, buf);
    pos_ += count;
    return count;
  }
  std::size_t write(const char*, std::size_t n) override { return n; }
  // True as soon as the last byte has been handed out, before a read has returned 0.
  bool at_end() const override { return pos_ == text_.size(); }
  bool failed() const override { return failed_; }
  bool close() override { return true; }
  const std::vector<std::size_t>& reads() const { return reads_; }

 private:
  std::string text_;
  std::size_t fail_after_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::vector<std::size_t> reads_;
};

// Ordinary text is read 8192 bytes at a time; behind a candidate longer than
// that the whole room is read, so one huge tag costs linear time, not quadratic.
TEST(ScannerTest, ReadSizes) {
  // Set up by hand and not through ScanRun, whose rewrite makes its own input file, while this
  // test needs the reads that RecordingFile keeps. Both inputs go through one Scanner, as in a
  // run.
  std::unique_ptr<Host> host = make_native_host();
  testing::CaptureConsole console;
  RunState state(*host, console);
  Scanner scanner;
  const PageContext page = PageContext::of("index.htm", "index.htm", state.options);
  PageLinks links(state, page);
  testing::MemoryFile out;
  std::string text;
  while (text.size() < 200000) text += "<p>some <b>text</b> and <a href=\"#x\">a link</a></p>\n";
  RecordingFile plain(text);
  EXPECT_EQ(scanner.rewrite_html(page, links, plain, out), 0);
  for (const std::size_t n : plain.reads()) EXPECT_LE(n, std::size_t{8192});
  // The text is a little over 200000 bytes, and 200000 / 8192 is 24 in whole numbers. With no read
  // above 8192, fewer reads than that could not have fetched it, so this confirms that the file
  // was read through.
  EXPECT_GE(plain.reads().size(), text.size() / 8192);

  // One ms comment of 8 MiB. At 8192 bytes a time it would take 1024 reads, and a scan that goes
  // back to the start after each would pass over the text as often. Fewer than 40 reads is
  // possible only if the read size grows with the buffer.
  RecordingFile huge("<!--ms " + std::string(std::size_t{8} << 20, 'x') + "-->");
  EXPECT_EQ(scanner.rewrite_html(page, links, huge, out), 0);
  EXPECT_LT(huge.reads().size(), 40u);
}

// EXPECT_EXIT runs its statement in a child process and matches the text against that process's
// real standard error, so what the capturing console holds plays no part. The input fails at byte
// 20000 of 30000, after some reads have succeeded, so the error comes in mid-scan and not at
// opening. The pattern is anchored at both ends: this line has to be the whole of the error
// output.
TEST(ScannerDeathTest, ReadErrorIsFatal) {
  EXPECT_EXIT(
      {
        std::unique_ptr<Host> host = make_native_host();
        testing::CaptureConsole console;
        RunState state(*host, console);
        Scanner scanner;
        RecordingFile in(std::string(30000, 'a'), 20000);
        testing::MemoryFile out;
        const PageContext page = PageContext::of("index.htm", "index.htm", state.options);
        PageLinks links(state, page);
        scanner.rewrite_html(page, links, in, out);
      },
      ::testing::ExitedWithCode(2), "^input in flex scanner failed\n$");
}

// Output larger than the output buffer, in pieces of every size.
TEST(ScannerTest, LargeOutputIsWhole) {
  std::string input;
  std::string expected;
  // The number in each line makes a lost, repeated or swapped piece visible. It also grows from
  // one digit to five, so line lengths vary and the end of the output buffer falls at different
  // places within a line. Each line shrinks by a blank and a line end and grows by the entity that
  // replaces one byte.
  for (int i = 0; input.size() < 300000; ++i) {
    input += "<p>line " + std::to_string(i) + "  \xe9</p>\n\n";
    expected += "<p>line " + std::to_string(i) + " &eacute;</p>\n";
  }
  ScanRun run;
  EXPECT_EQ(run.rewrite(input).output, expected);
}

// Writes a GIF of the given size with libgd.
void write_gif(const std::filesystem::path& path, int width, int height) {
  // Makes the images folder on the first call; on the second it is there already, which
  // create_directories accepts.
  std::filesystem::create_directories(path.parent_path());
  gdImagePtr image = gdImageCreate(width, height);
  // In a palette image the first colour allocated becomes the background, so this one call also
  // fills the picture. Only the width and height matter to the tests.
  gdImageColorAllocate(image, 255, 255, 255);
  FILE* out = std::fopen(path.string().c_str(), "wb");
  // ASSERT macros return from the function they stand in, so the helper has to return void. The
  // calling test is marked as failed but goes on.
  ASSERT_NE(out, nullptr);
  gdImageGif(image, out);
  std::fclose(out);
  gdImageDestroy(image);
}

TEST(ScannerTest, LinkIcons) {
  testing::TempDir web;
  write_gif(web.path() / "images" / "mail-to.gif", 14, 10);
  write_gif(web.path() / "images" / "leave-site.gif", 24, 16);
  ScanRun run;
  // Set before set_up_link_icons, which reads the images' sizes from under this root. The sizes 14
  // by 10 and 24 by 16 differ in both directions, so a mixed-up icon or a swapped width and height
  // would show in the expected tags.
  run.state().options.web_in_root = web.path().string() + "/";
  set_up_link_icons(run.state());
  // The sizes were read at setup: the scan opens no image.
  std::filesystem::remove_all(web.path() / "images");
  const std::string mail = "<img src=\"images/mail-to.gif\" alt=\"mail-to\" width=\"14\" height=\"10\" border=\"0\">";
  const std::string leave =
      "<img src=\"images/leave-site.gif\" alt=\"leave-site\" width=\"24\" height=\"16\" border=\"0\">";
  // The order matters, as one ScanRun serves the whole table: the last case is an anchor's end tag
  // alone and means something only after the case before it, which ends with an icon still
  // waiting. An image inside an anchor drops a waiting icon, but one that is itself off-site
  // leaves an icon of its own to be written.
  static const struct {
    const char* label;
    std::string_view input;
    std::string_view output;  // {mail} and {leave} stand for the icon tags
  } kCases[] = {
      {"mail link", "<a href=\"mailto:me\">Mail</a>", "<a href=\"mailto:me\">Mail{mail}</a>"},
      {"two off-site links", "<a href=\"http://a/\">A</a> <a href=\"http://b/\">B</A >",
       "<a href=\"http://a/\">A{leave}</a> <a href=\"http://b/\">B{leave}</A >"},
      {"image inside drops the icon", "<a href=\"http://a/\"><img src=\"p.gif\"></a>",
       "<a href=\"http://a/\"><img src=\"p.gif\"></a>"},
      {"off-site image inside a local link", "<a href=\"l.htm\"><img src=\"http://a/i.gif\"></a>",
       "<a href=\"l.htm\"><img src=\"http://a/i.gif\">{leave}</a>"},
      {"written once", "<a href=\"mailto:me\">M</a></a>", "<a href=\"mailto:me\">M{mail}</a></a>"},
      {"file ends with an icon pending", "<a href=\"http://x/\">open", "<a href=\"http://x/\">open"},
      {"not carried to the next file", "</a>", "</a>"},
  };
  for (const auto& c : kCases) {
    std::string expected(c.output);
    // Searches from the start each time and ends when no marker is left, which is sure to come
    // because an icon tag contains neither marker. The counts 6 and 7 are the lengths of the two
    // markers, braces included.
    for (std::size_t at; (at = expected.find("{mail}")) != std::string::npos;) expected.replace(at, 6, mail);
    for (std::size_t at; (at = expected.find("{leave}")) != std::string::npos;) expected.replace(at, 7, leave);
    EXPECT_EQ(run.rewrite(c.input).output, expected) << c.label;
  }
  // From a file below the root the icon climbs back to it.
  EXPECT_EQ(run.rewrite("<a href=\"mailto:me\">M</a>", "sub/page.htm").output,
            "<a href=\"mailto:me\">M<img src=\"../images/mail-to.gif\" alt=\"mail-to\" width=\"14\" "
            "height=\"10\" border=\"0\"></a>");
  // Names gather over all the rewrites above. Mail and off-site urls are not among them, and
  // neither are the two icon images, although the scan has written tags that refer to them.
  EXPECT_EQ(run.listed(), "l.htm|p.gif|");
}

// Without set_up_link_icons the same kinds of anchor pass through unchanged. The empty log matters
// as well: an icon that was not asked for is no reason for a message.
TEST(ScannerTest, NoIconsWithoutTheOption) {
  ScanRun run;
  const ScanRun::Result r = run.rewrite("<a href=\"mailto:me\">M</a><a href=\"http://a/\">A</a>");
  EXPECT_EQ(r.output, "<a href=\"mailto:me\">M</a><a href=\"http://a/\">A</a>");
  EXPECT_EQ(r.log, "");
}

}  // namespace
}  // namespace pelmo

namespace pelmo {
namespace {

// PELMO_SOURCE_DIR is a macro that the build has to define as the source tree, so the files are
// found whatever folder the test is started from.
std::string read_testdata(const std::string& name) {
  return testing::read_file(std::filesystem::path(PELMO_SOURCE_DIR) / "scanner" / "testdata" / name);
}

// Whole pages, hand-made: X.htm is rewritten as file X.htm into X.out, logging X.log.
TEST(ScannerTest, GoldenPages) {
  // A page's three files share its base name, so a new page needs its htm, out and log files and a
  // row here. The result 1 belongs to the page that stops at #17, whose expected output holds only
  // what was written up to that point.
  static const struct {
    const char* name;
    int result;
  } kPages[] = {{"frontpage_page", 0}, {"applets_and_frames", 0}, {"already_processed", 1}};
  for (const auto& page : kPages) {
    const std::string base = page.name;
    const std::string input = read_testdata(base + ".htm");
    // With an empty input the comparisons below would say nothing about the page, so the test
    // stops here and names the page.
    ASSERT_FALSE(input.empty()) << base;
    ScanRun run;
    const ScanRun::Result r = run.rewrite(input, base + ".htm");
    EXPECT_EQ(r.code, page.result) << base;
    EXPECT_EQ(r.output, read_testdata(base + ".out")) << base;
    EXPECT_EQ(r.log, read_testdata(base + ".log")) << base;
  }
}

// Every HTML file of the real webs, read in text mode as the walk reads it.
TEST(ScannerTest, CorpusPagesCarryTheSignature) {
  const std::filesystem::path corpus = PELMO_CORPUS_DIR;
  // The corpus is optional: without its folder the test is reported as skipped, with the path, and
  // not as passed.
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  // One run for the whole corpus, so each page meets a scanner and a state already used by the
  // pages before it.
  ScanRun run;
  int pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".htm" && ext != ".html")) continue;
    // Goes through the host's text mode because rewrite_html expects an input already in that
    // form. Line ends then reach the scanner as they do in a real run.
    std::unique_ptr<File> in = run.state().host.open(entry.path().string(), OpenMode::kReadText);
    ASSERT_NE(in, nullptr) << entry.path();
    std::string text;
    std::string chunk(65536, '\0');
    while (std::size_t n = in->read(chunk.data(), chunk.size())) text.append(chunk.data(), n);
    // A copy for the search only; the scanner has to get the text in its own letter case. The cast
    // to unsigned char keeps bytes from 0x80 up from reaching fold_ascii as negative numbers.
    std::string folded = text;
    for (char& c : folded) c = static_cast<char>(fold_ascii(static_cast<unsigned char>(c)));
    const ScanRun::Result r = run.rewrite(text, entry.path().filename().string());
    ++pages;
    // A result of 0 also says that no page of the corpus already carries the phrase that stops a
    // scan.
    EXPECT_EQ(r.code, 0) << entry.path();
    // A signature is promised only where there is a head to put it in. The search leaves off the
    // closing bracket on purpose, as the scanner also inserts before a name that merely begins
    // with head, such as header.
    if (folded.find("</head") != std::string::npos) {
      EXPECT_NE(r.output.find(signature()), std::string::npos) << entry.path();
    }
  }
  // A folder that exists but holds no pages would otherwise pass with nothing tested.
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace pelmo

namespace pelmo {

// The rules of rules.l without the fast-path lines, built for this test only.
extern const RuleTable kPlainRuleTable;
// The rules as they stood before the tag reading, without fast paths.
extern const RuleTable kReferenceRuleTable;

namespace {

// Pieces that open, close or nearly match the rules of every start condition.
constexpr std::string_view kPieces[] = {
    "<", ">", "\"", "'", "-", "--", "-->", " ", "  ", "\t", "\n", " \n ", "\r", "\0"sv, "#", "/",
    "p", "P", "m", "M", "f", "F", "c", "C", "x", "text", "_", "_vti_bin", "\xe9", "\x85", "\x93",
    "\x99", "\xff", "<html>", "<!doctype", "</head", "<meta name=\"generator\" content=\"",
    "postprocessed by pelmo", "<meta name=\"microsoft", "<!--ms", "<!-- ", "<!--webbot",
    "<!--webbot bot=\"include\" u-include=\"", "<!--webbot bot=\"forminserthere", "<!-- nopelm -->",
    "<!-- /nopelm -->", "<form", "</form>", "<pre", "</pre", "<plaintext", "<a href=\"", "<img src=\"",
    "</a>", "mailto:", "http://", "a/", "x.htm", "<applet", "code=\"a.class\"", "codebase='cb/'",
    "<param", " name=\"n\"", " value=\"v.htm\"", " valuetype=\"ref\"", "</applet", "<script",
    "<script src=\"", "msfppreload(\"p.gif\")", "fptype=\"dynamicoutline\"", "</script>",
    // Letter case must not open a gap in the fast paths.
    "PostProcessed BY Pelmo", "MSFPpreload('q.gif')", "FPTYPE=\"DynamicOutline\"", "CODE=\"B.class\"",
    "</SCRIPT>", "<!-- /NOPELM -->", "</APPLET",
    // Style elements and textareas, and tags that begin as they do.
    "<style", "<STYLE type=\"text/css\">", "</style", "</Style>", "<textarea", "</TEXTAREA", "<st",
    "<strong>", "</strong>", "<te", "</te", "<table>", "<tr>", "</tr>", "<title>", "y", "{", "}",
    // Tag openers beside those of the rules, and the letters that follow them.
    "a", "b", "e", "g", "h", "i", "l", "n", "o", "r", "s", "t", "T", "R", "O", "<td>", "</td>", "<p>",
    "<P", "</P", "<font", "</FONT>", "<b>", "<body", "<bgsound", "<iframe", "<ilayer", "<frame",
    "<object", "<link", "<listing", "</listing", "<xmp", "</xmp", "<span", "<h1>", "</h1>", "</HTML>",
    "<meta", "</FORM>", "<Img src=\"", "<abbr", "</address>", " href=\"", " src=\"", " codebase=\"",
    " background=\"", "<link rel=\"stylesheet\"",
    // Forms the server runs, Windows-1252 characters and a UTF-8 declaration.
    " webbot-action", " action=\"--WEBBOT-SELF--\"", "<FORM method=post>", "\x81", "\x96", "\x7f",
    "<meta charset=\"utf-8\">",
    // Whole tags and end tags that ordinary text takes on in one go, and
    // those it leaves to the automaton.
    "<font face=\"Trebuchet MS, Arial\">", "<td width=\"33%\" valign=top>", "<img src=\"i.gif\" width=\"6\" alt=\"x\">",
    "<a href=\"x.htm\" name=n>", "<!--mstheme-->", "<!--msnav-- x>", "</font>", "</li>", "</address x>", "<br>",
    "<p _vti_bin>", "<p x=_vti_bin>", "<td\tx>", "<b \xe9>", "</head>", "</formx", "<!DOCTYPE html>", "<HTML >",
    "<hr/>", "<p  align=\"center\">", "<P\nALIGN='left'>",
    // Characters in the values of whole tags: text, a link, a value that is read.
    "<img src=\"i.gif\" alt=\"K\xe4se \x93x\x94\" width=2>", "<p title='\x81'>", "<p title=\"a\x7f\">",
    "<a href=\"caf\xe9.htm\" title=\"caf\xe9\">", "<a name=\"\xe9\" href=\"x.htm\">", "<td title=\"\x80_vti_bin\">",
    // Whole params of an applet.
    "<param name=\"url\" value=\"p.htm\" valuetype=\"ref\">", "<PARAM NAME=text VALUE='\xe9 x'>", "<param\nvalue=\"m.htm\" name=movie>",
};

// Pages made of random pieces, the same every run.
std::vector<std::string> random_pages(int count) {
  // A fixed seed makes a failure repeatable from its page number. The generator is a xorshift,
  // which can never leave zero, so the seed has to be some other value. The lambda holds it by
  // reference, so each draw moves on from the last; next(n) gives 0 to n - 1.
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  auto next = [&seed](std::uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  std::vector<std::string> pages;
  for (int i = 0; i < count; ++i) {
    std::string page;
    // From 1 to 300 pieces, so no page is empty; the shorter ones also end the input soon after an
    // opener.
    const std::uint64_t length = 1 + next(300);
    for (std::uint64_t j = 0; j < length; ++j) page += kPieces[next(std::size(kPieces))];
    pages.push_back(page);
  }
  return pages;
}

// Pieces of tags that do not close: the openers of the rules that read on to
// a tag's '>' (7 to 9, 24 to 33, 42), their attributes, what a failed opener
// falls back to (43, 10, 59, 13, 72), and what ends or enters the stretch.
constexpr std::string_view kStretchPieces[] = {
    "<a", "<A", "<img", "<IMG", "<body", "<bgsound", "<frame", "<iframe", "<ilayer", "<object",
    "<script", "<link rel=\"stylesheet\"", "<LINK REL=\"STYLESHEET\"", "</a", "</A",
    "<meta name=\"microsoft", "<!--ms", "<!--MS", "<!--webbot bot=\"include", "<applet", "<APPLET",
    "</applet", "<!--webbot bot=\"include\" endspan", "<param", "</script>", "<i", "<b", "<<a", "<",
    "href=\"", "HREF=\"", "src=\"", "SrC=\"", "background=\"", "codebase=\"", "u-include=\"",
    "lowsrc=\"", "src =\"", "href='", "=\"", "\"", "=", "'", "-", "--", " ", "  ", "\t", "\n",
    "title=x", "x", "\xe9", "\x85", "\r", "\0"sv, "_vti_bin", "mailto:", "http://", "#", "/",
    "u.htm", "a/", "<!-- ", "-->", "<!-- nopelm -->",
};

// Random pages of such pieces, a '>' about once in every gap pieces.
std::vector<std::string> stretch_pages(int count, std::uint64_t pieces, std::uint64_t gap) {
  // The length is added to the seed so that sets asked for with different lengths do not start
  // from the same draws.
  std::uint64_t seed = 0x2545F4914F6CDD1Du + pieces;
  auto next = [&seed](std::uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  std::vector<std::string> pages;
  for (int i = 0; i < count; ++i) {
    std::string page;
    for (std::uint64_t j = 0; j < pieces; ++j) {
      // A closing bracket comes with a chance of one in gap at each step: 60 pieces with a gap of
      // 40 hold one or two on average, and 1500 with a gap of 400 about four. A few pieces, such
      // as the script end tag, bring a bracket of their own.
      page += next(gap) == 0 ? std::string_view(">") : kStretchPieces[next(std::size(kStretchPieces))];
    }
    pages.push_back(page);
  }
  return pages;
}

// Pages that make one opener after another read on to a far '>' or to the
// end of the input, each ending in an attribute, in the middle of an opener,
// or in a stretch longer than the reads.
std::vector<std::string> long_stretch_pages() {
  // Repeats make the stretches long enough to pass the read size: the 11 bytes of the a opener
  // with its title, taken 2000 times, are 22000 bytes, more than two reads of 8192, before the
  // href arrives.
  const auto times = [](std::string_view piece, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  };
  // Each page is laid out so that an answer found for one opener, such as where the next bracket
  // is, would be wrong if kept too long: the bracket or the attribute comes only after hundreds of
  // openers, and then a different opener takes over.
  std::vector<std::string> pages = {
      times("<a title=x yyyyyyyyyyyyyyyyyyyy ", 600) + "href=\"",
      times("<a title=x ", 2000) + "href=\"u.htm\" " + times("<a x ", 500) + "><p>" + times("<img x ", 800),
      times("<img x ", 1500) + "src=\"i.gif\" " + times("<frame y ", 500) + "SRC=\"f.htm\"",
      times("</a x ", 2000) + ">" + times("</A ", 1000),
      times("<meta name=\"microsoft x ", 500) + ">" + times("<!--ms x -- ", 700) + "-->" + times("<!--ms ", 900),
      times("<!--webbot bot=\"include\" endspan ", 400) + "u-include=\"x.htm\" " + times("<!--webbot bot=\"include ", 300),
      times("<applet x </applet ", 800) + "<a href=\"",
      times("<script x ", 1000) + "</script>" + times("<script src=\"s.js\" ", 500),
      times("<link rel=\"stylesheet\" x ", 500) + "href=\"s.css\"" + times("<body ", 500) + "background=\"",
      times("<object x ", 1000) + "codebase=\"c/\"" + times("<iframe ", 800) + "<ilayer src=\"",
      times("<a x \n", 1000) + "<a",
      times("<a \xe9 <img \t ", 1000) + "</",
  };
  return pages;
}

// The fast paths change nothing: both tables give the same output, log, list
// and flags for random pages, the golden pages and the real webs. Reads of a
// few bytes end the bytes at hand inside runs, where a fast path must stop.
TEST(ScannerTest, FastPathsChangeNothing) {
  std::vector<std::string> pages = random_pages(3000);
  for (const char* name : {"frontpage_page.htm", "applets_and_frames.htm"}) pages.push_back(read_testdata(name));
  const std::filesystem::path corpus = PELMO_CORPUS_DIR;
  // Unlike the corpus test this one does not skip when the folder is missing, since the random and
  // golden pages are worth comparing on their own.
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".htm" || ext == ".html")) {
        pages.push_back(testing::read_file(entry.path()));
      }
    }
  }
  // Both runs live through all the comparisons. What one page leaves behind therefore acts on the
  // next in both alike, and a difference in carried state would show on a later page.
  ScanRun fast;
  ScanRun plain(&kPlainRuleTable);
  // With icons, so that the pending icon is dropped and written where the tables say.
  testing::TempDir web;
  write_gif(web.path() / "images" / "mail-to.gif", 14, 10);
  write_gif(web.path() / "images" / "leave-site.gif", 24, 16);
  // The same root and icons for both, since the icon tags and the lookup of script strings depend
  // on them; otherwise the outputs could differ for reasons other than the rule table.
  for (ScanRun* run : {&fast, &plain}) {
    run->state().options.web_in_root = web.path().string() + "/";
    set_up_link_icons(run->state());
  }
  // The plain table reads each page once without a cap and gives the answer that the fast table
  // has to meet at each read size. An ASSERT in a lambda leaves only the lambda, so the later sets
  // are still compared after a failure.
  const auto compare = [&](const std::vector<std::string>& set, std::initializer_list<std::size_t> read_sizes) {
    for (std::size_t i = 0; i < set.size(); ++i) {
      // The flag belongs to the run, not to the page. If it were not cleared before each rewrite,
      // one page with a _vti_bin link would leave it set for the pages after it, and the
      // comparison below would no longer tell anything.
      plain.state().report.uses_runtime_components = false;
      const ScanRun::Result b = plain.rewrite(set[i]);
      for (const std::size_t read_size : read_sizes) {
        fast.state().report.uses_runtime_components = false;
        const ScanRun::Result a = fast.rewrite(set[i], "index.htm", read_size);
        ASSERT_EQ(a.output, b.output) << "page " << i << ", reads of " << read_size << ": " << set[i];
        ASSERT_EQ(a.log, b.log) << "page " << i << ", reads of " << read_size;
        ASSERT_EQ(a.code, b.code) << "page " << i << ", reads of " << read_size;
        ASSERT_EQ(fast.state().report.uses_runtime_components, plain.state().report.uses_runtime_components) << "page " << i;
      }
    }
  };
  compare(pages, {SIZE_MAX, 1, 7});
  // Tags that do not close, where what one opener learnt of its stretch
  // serves the next: short pages read a byte at a time, long ones in reads
  // shorter than their stretches.
  compare(stretch_pages(300, 60, 40), {SIZE_MAX, 1, 7});
  // Fewer but longer pages: 30 of 1500 pieces each, with a closing bracket about once in 400. The
  // reads of 7, 100 and 8192 bytes cut the stretches at different places.
  compare(stretch_pages(30, 1500, 400), {SIZE_MAX, 7, 100, 8192});
  compare(long_stretch_pages(), {SIZE_MAX, 7, 8192});
  // Compared once at the end, over all pages. The fast run has scanned each page several times and
  // the plain one only once, so equal lists also rely on a name being listed once however often it
  // is found.
  EXPECT_EQ(fast.listed(), plain.listed());
}


// Pieces whose reading the tag rules do not change: text, comments, webbots,
// whitespace and characters, end tags, and whole start tags whose links are
// double-quoted values of the attributes the reference rules read.
constexpr std::string_view kKeptPieces[] = {
    ">", "\"", "'", "-", "--", "-->", " ", "  ", "\t", "\n", " \n ", "\r", "\0"sv, "#", "/", "=", "p", "m", "x",
    "text", "_", "_vti_bin", "\xe9", "\x85", "\x93", "\x99", "\xff", "<html>", "<!doctype", "</head",
    "<meta name=\"generator\" content=\"", "postprocessed by pelmo", "<!--ms", "<!-- ", "<!--webbot",
    "<!--webbot bot=\"include\" u-include=\"", "<!--webbot bot=\"forminserthere", "<!-- nopelm -->",
    "<!-- /nopelm -->", "<form>", "<form action=\"x.cgi\" method=post>", "</form>", "<pre>", "</pre", "<xmp>",
    "</xmp", "<textarea rows=\"2\">", "</textarea", "</a>", "</A x>", "</td>", "</p>", "<p>", "<td  nowrap>",
    "<font face=\"caf\xe9  x\"  size=2>", "<table border=\"0\" width='100%'>", "<b>", "<br>", "<hr noshade>",
    "<a href=\"x.htm\">", "<A HREF=\"sub/p.htm#top\">", "<a href=\"mailto:me\">", "<a href=\"http://h/\">",
    "<a href=\"#t\">", "<a href=\"/r.htm\">", "<a href=\"d/\">", "<a href=\"_vti_bin/x.dll\">", "<a href=\"\">",
    "<a name=\"n\">", "<img src=\"i.gif\" alt=\"caf\xe9\" border=0>", "<img src=\"http://h/i.gif\">",
    "<body bgcolor=\"#fff\" background=\"bg.gif\">", "<frame src=\"f.htm\">", "<iframe src=\"i.htm\">",
"<link rel=\"stylesheet\" href=\"s.css\">", "<script>", "<script src=\"s.js\">",
    "</script>", "msfppreload(\"p.gif\")", "fptype=\"dynamicoutline\"", "<style>", "</style",
    "<applet code=\"fphover.class\" codebase=\"cls/\">", "<param name=\"url\" value=\"n.htm\" valuetype=\"ref\">",
    "</applet", "<meta name=\"Microsoft Theme\" content=\"x\">", "<meta name=\"ProgId\" content=\"x\">",
};

// Each run of blanks and line ends as one blank.
std::string blanks_joined(std::string_view text) {
  // Lets two outputs be compared where only whitespace differs: a, blank, line end, tab, b becomes
  // a, one blank, b. Blanks at the start become one blank and are not dropped. The carriage return
  // is left out, as the scanner does not treat it as whitespace either.
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank) out += c;
    else if (out.empty() || out.back() != ' ') out += ' ';
  }
  return out;
}

// Every behaviour that the tag reading keeps is as the reference rules make
// it: the same output, log and list for pages of such pieces; and the same
// output for every page of the real webs (whose logs and lists hold the
// links the reference rules did not see), its runs of whitespace joined:
// the reference copied a tag up to its link attribute as written, the tag
// reading compresses the whole tag as it compresses text.
TEST(ScannerTest, TagReadingKeepsWhatItDoesNotChange) {
  std::uint64_t seed = 0x853C49E6748FEA9Bu;
  auto next = [&seed](std::uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  testing::TempDir web;
  write_gif(web.path() / "images" / "mail-to.gif", 14, 10);
  write_gif(web.path() / "images" / "leave-site.gif", 24, 16);
  // The default table against the reference table. Icons are set up for both below, so the moment
  // at which an icon is written or dropped is compared as well.
  ScanRun tags;
  ScanRun reference(&kReferenceRuleTable);
  for (ScanRun* run : {&tags, &reference}) {
    run->state().options.web_in_root = web.path().string() + "/";
    set_up_link_icons(run->state());
  }
  for (int i = 0; i < 3000; ++i) {
    std::string page;
    // The count is drawn once, at the start of the loop, and lies between 1 and 200; the pieces
    // are drawn after it from the same generator.
    for (std::uint64_t j = 1 + next(200); j > 0; --j) page += kKeptPieces[next(std::size(kKeptPieces))];
    for (ScanRun* run : {&tags, &reference}) run->state().report.uses_runtime_components = false;
    const ScanRun::Result b = reference.rewrite(page);
    // Reads of 1, 51 or 101 bytes for the tag reading, against whole reads for the reference. The
    // size comes from the generator that builds the pages, so the sequence of pages stays the same
    // in each run only as long as this draw is made once per page.
    const ScanRun::Result a = tags.rewrite(page, "index.htm", 1 + next(3) * 50);
    ASSERT_EQ(a.output, b.output) << "page " << i << ": " << page;
    ASSERT_EQ(a.log, b.log) << "page " << i << ": " << page;
    ASSERT_EQ(a.code, b.code) << "page " << i;
    ASSERT_EQ(tags.state().report.uses_runtime_components, reference.state().report.uses_runtime_components) << page;
  }
  // Has to come before the corpus part, and on its own pair of runs: for the random pages the
  // lists must be equal, while for real pages they are allowed to differ.
  EXPECT_EQ(tags.listed(), reference.listed());

  const std::filesystem::path corpus = PELMO_CORPUS_DIR;
  // A plain return and not GTEST_SKIP, since the first half of the test has already done its
  // checks and its result should stand.
  if (!std::filesystem::is_directory(corpus)) return;
  // New runs with no root or icons set. Only the outputs are compared from here on, so the names
  // these runs gather are never looked at.
  ScanRun corpus_tags;
  ScanRun corpus_reference(&kReferenceRuleTable);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".htm" && ext != ".html")) continue;
    const std::string page = testing::read_file(entry.path());
    const std::string a = blanks_joined(corpus_tags.rewrite(page).output);
    const std::string b = blanks_joined(corpus_reference.rewrite(page).output);
    // Finds the first byte in which the outputs differ, only for the failure text: whole pages
    // would be too long to compare by eye. The message shows 200 characters starting 80 before
    // that place. The test for more than 80 keeps the unsigned subtraction from wrapping when the
    // difference comes early.
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    EXPECT_EQ(a, b) << entry.path() << "\nNEW: " << a.substr(at > 80 ? at - 80 : 0, 200) << "\nOLD: " << b.substr(at > 80 ? at - 80 : 0, 200);
  }
}

// What a scan tells, written down as it comes: one line per event. It respells
// every link that it may respell to upper case, to show where the scan writes it.
class RecordedEvents final : public ScanEvents {
 public:
  // The name is found by using the enum's value as an index, so kUses has to keep the order in
  // which LinkUse declares its values. The url is cut at its first NUL, as the interface lays
  // down; without one, find gives npos and the whole url is kept.
  void link(std::string_view url, LinkUse use, std::string* respelt) override {
    static constexpr std::string_view kUses[] = {"attribute", "value", "if-web-file", "form-action"};
    lines += "link " + std::string(kUses[static_cast<int>(use)]) + " " + std::string(url.substr(0, url.find('\0')));
    lines += respelt != nullptr ? " respellable\n" : "\n";
    // A null pointer means that the rule cannot write the url differently, so it has to be checked
    // before use. The upper case stands in for a respelling: it is easy to see in the output, and
    // only letters a to z change, so the length stays the same.
    if (respelt != nullptr) {
      *respelt = std::string(url.substr(0, url.find('\0')));
      for (char& c : *respelt) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  void applet_class(std::string_view code, std::string_view codebase) override {
    lines += "applet " + std::string(code) + " in " + std::string(codebase) + "\n";
  }
  // A short fixed tag takes the place of a real image tag, so the expected outputs show just where
  // the icon goes and need no image sizes.
  void icon(LinkIcon icon, std::string& tag) override {
    lines += icon == LinkIcon::kMail ? "icon mail\n" : "icon leave-site\n";
    tag = "[icon]";
  }
  // Expected events are made with the same format_message, so the test fixes the number, the texts
  // and the order of messages and does not depend on their wording.
  void message(int number, std::initializer_list<MessageArg> args) override {
    lines += format_message(number, args);
  }
  void runtime_components() override { lines += "run time\n"; }
  std::string lines;
};

// A page's scan is a step of its own: the page's bytes and its context in, the
// output and the events out, with no run's state behind it. Each construct
// tells its link with the use that decides what the link's handler does.
TEST(ScanEvents, EachConstructTellsItsUse) {
  struct Case {
    const char* label;
    std::string_view input;
    std::string_view output;
    std::string events;
  };
  // The expected events are strings and not views because some are put together at run time. In
  // the first case the fragment stays in lower case, which shows that the handler is given the url
  // without it. An ordinary script string comes without a place to respell it, a marked one with
  // it. An applet first tells its class joined with the codebase as a link, and then the two parts
  // separately.
  const Case cases[] = {
      {"a link attribute, respelt where it stands", "<a href=\"a.htm#top\">x</a>", "<a href=\"A.HTM#top\">x</a>",
       "link attribute a.htm respellable\n"},
      {"a folder, a root link: messages", "<a href=\"d/\">x</a><a href=\"/r.htm\">y</a>",
       "<a href=\"d/\">x</a><a href=\"/r.htm\">y</a>",
       format_message(2, {"d/"}) + format_message(1, {"/r.htm"})},
      {"mail and off-site links get their icon at the anchor's end",
       "<a href=\"mailto:me@x\">m</a><a href=\"http://x/\">h</a>",
       "<a href=\"mailto:me@x\">m[icon]</a><a href=\"http://x/\">h[icon]</a>", "icon mail\nicon leave-site\n"},
      {"a form's action", "<form action=\"f.htm\"></form>", "<form action=\"F.HTM\"></form>",
       "link form-action f.htm respellable\n"},
      {"a script's strings", "<script>x = \"p.gif\"; y(/*url*/'q.gif');</script>",
       "<script>x = \"p.gif\"; y(/*url*/'Q.GIF');</script>",
       "link if-web-file p.gif\nlink value q.gif respellable\n"},
      {"an applet", "<applet code=\"fphover.class\" codebase=\"_fpclass/\"></applet>",
       "<applet code=\"fphover.class\" codebase=\"_fpclass/\"></applet>",
       "link value _fpclass/fphover.class\napplet fphover.class in _fpclass/\n"},
      {"the run time", "<a href=\"_vti_bin/x.exe\">x</a>", "<a href=\"_vti_bin/x.exe\">x</a>", "run time\n"},
  };
  RunOptions options;
  // The page lies in a folder, yet the events expected below give a.htm and not news/a.htm: the
  // scanner passes a url on as the page writes it, and resolving it is left to the handler.
  const PageContext page = PageContext::of("news/page.htm", "web\\news\\page.htm", options);
  // One Scanner for all the cases, with new events and files for each, so a case also shows that
  // nothing is left over from the one before it.
  Scanner scanner;
  for (const Case& c : cases) {
    RecordedEvents events;
    testing::MemoryFile in{std::string(c.input)};
    testing::MemoryFile out;
    EXPECT_EQ(scanner.rewrite_html(page, events, in, out), 0) << c.label;
    EXPECT_EQ(out.output(), c.output) << c.label;
    EXPECT_EQ(events.lines, c.events) << c.label;
  }
}

// The table's lookup compares names a word at a time: every letter case
// matches, and a name that differs from a row's only past its eighth byte,
// or only in length, does not.
TEST(LinkAttributes, NamesMatchInAnyCaseAndOnlyWhole) {
  struct Case {
    std::string_view tag, attribute;
    bool row;
  };
  // The lengths are chosen around eight bytes: codebase has exactly eight and codebasf differs in
  // the last of them, while backgrounx differs from background only in its tenth. Names one letter
  // longer or shorter have to fail as well, for the tag (inputs, i) as for the attribute (srcs,
  // sr).
  const Case cases[] = {
      {"td", "background", true},        {"TD", "BackGround", true},     {"Td", "backgrounx", false},
      {"td", "backgroundd", false},      {"td", "backgroun", false},     {"img", "LOWSRC", true},
      {"IMG", "src", true},              {"img", "sr", false},           {"img", "srcs", false},
      {"applet", "CodeBase", true},      {"applet", "codebasf", false},  {"input", "src", true},
      {"inputs", "src", false},          {"i", "src", false},            {"font", "src", false},
      {"meta", "content", true},         {"meta", "contenu", false},     {"tr", "background", true},
  };
  for (const Case& c : cases) {
    // The lookup takes two steps, first the rows of the tag and then the attribute among them. A
    // tag without a matching row, such as font, has to end in a null pointer here, which is why
    // the row is tested before it is used.
    const LinkAttribute* row = find_link_attribute(link_attributes_of(c.tag), c.attribute);
    EXPECT_EQ(row != nullptr, c.row) << c.tag << " " << c.attribute;
    if (row != nullptr) {
      // Finding some row is not enough: background and src occur under several tags, so the row's
      // own names are compared with what was asked for.
      EXPECT_TRUE(is_name(c.attribute, row->attribute) && is_name(c.tag, row->tag)) << c.tag;
    }
  }
}
}  // namespace
}  // namespace pelmo
