// Runs over the real webs of the corpus (skipped where it is absent): what a
// browser reaches in the source must be what the run copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/names.h"
#include "common/url_text.h"
#include "platform/path_rules.h"
#include "testing/corpus.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

using testing::CorpusWeb;
using testing::fold_case;
using testing::kCorpusWebs;

// True when an entry stored as stored stands for the component wanted, as a
// Windows host reads it: ASCII case ignored, and a name in Windows-1252 also
// meets its UTF-8 spelling. Written on the directory listing, not on the host.
bool stands_for(std::string_view stored, std::string_view wanted) {
  if (names_equal(stored, wanted)) return true;
  return needs_windows1252_step(wanted) && names_equal(stored, windows1252_to_utf8(wanted));
}

// True when the listed name (relative to root, '/' between components) names a
// regular file below root: '.' and '..' read by text, each component found by listing.
bool file_exists(const fs::path& root, std::string_view name) {
  std::vector<std::string> parts;
  for (std::string_view part : split_components(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  if (parts.empty()) return false;
  fs::path at = root;
  for (const std::string& part : parts) {
    std::error_code error;
    fs::path found;
    for (const fs::directory_entry& entry : fs::directory_iterator(at, error)) {
      if (stands_for(entry.path().filename().string(), part)) {
        found = entry.path();
        break;
      }
    }
    if (found.empty()) return false;
    at = found;
  }
  return fs::is_regular_file(at);
}

// The listed names of the log's #9 lines, without those of Pelmo's own referrers.
std::vector<std::string> broken_names(const std::string& log) {
  constexpr std::string_view kHead = "ERROR #9: Could not read \"";
  constexpr std::string_view kBy = "\" referenced by \"";
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line = std::string_view(log).substr(start, end - start);
    if (!line.starts_with(kHead)) continue;
    const std::size_t by = line.find(kBy);
    if (by == std::string_view::npos) continue;
    const std::string_view referrer = line.substr(by + kBy.size());
    if (referrer.starts_with("<Pelmo CALLER>") || referrer.starts_with("-icons")) continue;
    names.emplace_back(line.substr(kHead.size(), by - kHead.size()));
  }
  return names;
}

TEST(CorpusLinks, NoBrokenLinkNamesAFileThatExists) {
  const fs::path corpus = PELMO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const CorpusWeb& w : kCorpusWebs) {
    if (!fs::is_directory(corpus / w.web)) continue;
    TempDir dir;
    const RunResult r =
        testing::run_binary(PELMO_BINARY, dir.path(), {(corpus / w.web / w.root_file).generic_string(), "out"});
    ASSERT_EQ(r.err, "") << w.web;
    const std::string log = testing::read_file(dir.path() / "pelmo_log.log");
    for (const std::string& name : broken_names(log)) {
      // Also decoded as a browser reads a link, for a log that gives the link as written.
      std::string room;
      const std::string_view decoded = decode_link(name, room);
      EXPECT_FALSE(file_exists(corpus / w.web, name) || file_exists(corpus / w.web, decoded))
          << w.web << ": #9 names a file that exists: " << name;
      EXPECT_FALSE(begins_with_scheme(name)) << w.web << ": #9 names an address: " << name;
    }
  }
}

// The model above finds what a browser on Windows finds, and nothing more.
TEST(CorpusLinks, ModelOfTheSourceLookup) {
  TempDir dir;
  dir.write("web/Images/Logo.GIF", "g");
  dir.write("web/str\xc3\xb8m.jpg", "j");
  static const struct {
    const char* name;
    bool exists;
  } kCases[] = {
      {"images/logo.gif", true},   {"IMAGES/LOGO.GIF", true},     {"x/../Images/Logo.GIF", true},
      {"str\xf8m.jpg", true},      {"STR\xc3\xb8M.JPG", true},    {"str\xd8m.jpg", false},
      {"Images", false},           {"images/logo.gif/", true},    {"../web/Images/Logo.GIF", false},
      {"images/missing.gif", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(file_exists(dir.path() / "web", c.name), c.exists) << c.name;
  EXPECT_EQ(broken_names("ERROR #9: Could not read \"a b.gif\" referenced by \"x.htm\". Broken Hyperlink?\n"
                         "ERROR #9: Could not read \"index.htm\" referenced by \"<Pelmo CALLER>\". Broken "
                         "Hyperlink?\nERROR #20: other\n"),
            std::vector<std::string>{"a b.gif"});
}


// The path of an executable found on PATH; empty when there is none.
fs::path find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = std::min(dirs.find(':'), dirs.size());
    const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
  }
  return {};
}

// The records of a CSV text separated by ';': fields may be quoted, with ""
// for a quote and line ends inside; lines that begin with '#' are comments.
std::vector<std::vector<std::string>> csv_records(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '#') {
      i = std::min(text.find('\n', i), text.size()) + 1;
      continue;
    }
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (c != '"') {
          fields.back() += c;
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          fields.back() += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ';') {
        fields.emplace_back();
      } else if (c == '\n') {
        ++i;
        break;
      } else if (c != '\r') {
        fields.back() += c;
      }
    }
    records.push_back(std::move(fields));
  }
  return records;
}

// Links that only Office's editors read, which a browser never asks for and
// Pelmo does not follow: each is left out of the comparison, with its reason.
struct CrawlException {
  std::string_view suffix;  // of the link's address, compared ignoring case
  std::string_view reason;
};
constexpr CrawlException kCrawlExceptions[] = {
    {"/filelist.xml", "<link rel=File-List>: the file list of a page that Office saved as HTML"},
};

// The names that a run's #6 lines give as listed: the file that a link in other
// letter case names, which the copy holds under its first spelling only.
std::set<std::string> listed_in_other_case(const std::string& log) {
  constexpr std::string_view kSimilar = "is very similar to the URL \"";
  std::set<std::string> names;
  for (std::size_t at = log.find(kSimilar); at != std::string::npos; at = log.find(kSimilar, at + 1)) {
    const std::size_t start = at + kSimilar.size();
    const std::size_t end = log.find("\" which occurred in", start);
    if (end != std::string::npos) names.insert(fold_case(log.substr(start, end - start)));
  }
  return names;
}

// True when a link broken in the copy only is one the walk's report explains
// or one that only Office reads.
bool excepted(std::string_view address, const std::set<std::string>& other_case) {
  // Two spellings of one file (#6): the copy has the first; the run said so,
  // and -fixcase writes the others in its case.
  std::string room;
  if (other_case.count(fold_case(std::string(decode_link(address, room)))) != 0) return true;
  for (const CrawlException& e : kCrawlExceptions) {
    if (address.size() >= e.suffix.size() &&
        names_equal(address.substr(address.size() - e.suffix.size()), e.suffix)) {
      return true;
    }
  }
  return false;
}

// The addresses, relative to root, of the links that a crawl from the root
// file finds broken (linkchecker over file:// URLs: case-sensitive, as a UNIX
// host); empty when the crawl could not be run.
std::optional<std::set<std::string>> broken_in_crawl(const fs::path& checker, const fs::path& root,
                                                     std::string_view root_file) {
  const std::string base = "file://" + root.string() + "/";
  TempDir cwd;
  const RunResult r = testing::run_binary(
      checker, cwd.path(), {"--output=csv", "--no-status", "--no-warnings", base + std::string(root_file)});
  std::vector<std::vector<std::string>> records = csv_records(r.out);
  if (records.empty()) return std::nullopt;
  const std::vector<std::string>& head = records.front();
  const auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
  };
  const std::size_t url = column("url");
  const std::size_t valid = column("valid");
  if (url == head.size() || valid == head.size()) return std::nullopt;
  std::set<std::string> broken;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string>& row = records[i];
    if (row.size() <= std::max(url, valid) || row[valid] == "True") continue;
    const std::string& address = row[url];
    broken.insert(address.starts_with(base) ? address.substr(base.size()) : address);
  }
  return broken;
}

// Makes the tree below root readable by everyone: a checker run as root
// drops its privileges before it reads the published copy.
void open_to_all(const fs::path& root) {
  const auto readable = [](const fs::path& p) {
    std::error_code ignored;
    fs::permissions(p, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add, ignored);
    if (fs::is_directory(p)) {
      fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add, ignored);
    }
  };
  readable(root);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    readable(it->path());
  }
}

// A crawl of the published copy, as a visitor's browser follows its links,
// finds no link broken that works in the source web.
TEST(CorpusLinks, PublishedCopyCrawlsAsItsSource) {
  const fs::path checker = find_program("linkchecker");
  if (checker.empty()) GTEST_SKIP() << "linkchecker is not installed";
  struct Web {
    fs::path root;
    std::string root_file;
  };
  // A small web of links that a browser reads otherwise than their literal
  // text: escapes, references, queries, backslashes, Windows-1252 names.
  TempDir fixture;
  fixture.write("web/index.htm",
                "<html><body><a href=\"a%20b.htm\">1</a><a href=\"A%20&amp;%20B.htm?x=1\">2</a>"
                "<a href=\"sub\\page.htm\">3</a><img src=\"str\xf8m.gif\"></body></html>\n");
  fixture.write("web/a b.htm", "<html><body>a b</body></html>\n");
  fixture.write("web/sub/page.htm", "<html><body><img src=\"..\\str\xf8m.gif\"><img src=\"pic.gif\"></body></html>\n");
  fixture.write("web/A & B.htm", "<html><body>ab</body></html>\n");
  fixture.write("web/sub/pic.gif", "GIF89a");
  fixture.write("web/str\xc3\xb8m.gif", "GIF89a");
  std::vector<Web> webs = {{fixture.path() / "web", "index.htm"},
                           {fs::path(PELMO_SOURCE_DIR) / "examples/web", "index.html"}};
  open_to_all(fixture.path());
  const fs::path corpus = PELMO_CORPUS_DIR;
  for (const CorpusWeb& w : kCorpusWebs) {
    if (fs::is_directory(corpus / w.web)) webs.push_back({corpus / w.web, w.root_file});
  }
  for (const Web& web : webs) {
    SCOPED_TRACE(web.root.string());
    TempDir dir;
    const fs::path root = fs::canonical(web.root);
    const RunResult r =
        testing::run_binary(PELMO_BINARY, dir.path(), {(root / web.root_file).string(), "out"});
    ASSERT_EQ(r.err, "");
    const std::set<std::string> other_case =
        listed_in_other_case(testing::read_file(dir.path() / "pelmo_log.log"));
    open_to_all(dir.path());
    const std::optional<std::set<std::string>> source = broken_in_crawl(checker, root, web.root_file);
    const std::optional<std::set<std::string>> copy =
        broken_in_crawl(checker, fs::canonical(dir.path() / "out"), web.root_file);
    ASSERT_TRUE(source && copy) << "the crawl gave no report";
    for (const std::string& address : *copy) {
      if (source->count(address) == 0 && !excepted(address, other_case)) {
        ADD_FAILURE() << "broken in the published copy only: " << address;
      }
    }
  }
}

// The page with the values of the links that the scanner can write respelt
// put in other letter case (their path, not query, fragment or references):
// href of a tags and style-sheet links, src of img, frame, iframe, ilayer,
// script and bgsound, background of body, codebase of object, each the last
// of its kind in its tag, as the rules read them. Script bodies stay.
std::string in_other_case(std::string_view page) {
  static const struct {
    std::string_view tag;  // the tag's beginning, lower case
    std::string_view attribute;
  } kLinks[] = {
      {"<link rel=\"stylesheet\"", "href=\""}, {"<a", "href=\""},        {"<img", "src=\""},
      {"<frame", "src=\""},                    {"<iframe", "src=\""},     {"<ilayer", "src=\""},
      {"<script", "src=\""},                   {"<bgsound", "src=\""},    {"<body", "background=\""},
      {"<object", "codebase=\""},
  };
  std::string out(page);
  const std::string folded = fold_case(out);
  std::size_t at = 0;
  while ((at = folded.find('<', at)) != std::string::npos) {
    const std::size_t close = folded.find('>', at);
    if (close == std::string::npos) break;
    const std::string_view tag = std::string_view(folded).substr(at, close - at);
    if (tag.starts_with("<script") ) {
      // Its body is script text, up to the end tag.
      const std::size_t end = folded.find("</script>", close);
      if (tag.find("src=\"") == std::string_view::npos) {
        at = end == std::string::npos ? folded.size() : end;
        continue;
      }
    }
    for (const auto& link : kLinks) {
      if (!tag.starts_with(link.tag) || tag.starts_with("<applet")) continue;
      const std::size_t attribute = tag.rfind(link.attribute);
      if (attribute == std::string_view::npos) break;
      const std::size_t value = at + attribute + link.attribute.size();
      const std::size_t end = folded.find_first_of("\"?#", value);
      const std::string_view text = std::string_view(folded).substr(value, end - value);
      if (text.empty() || text.front() == '/' || begins_with_scheme(text)) break;
      bool in_reference = false;
      for (std::size_t i = value; i < end; ++i) {
        char& c = out[i];
        if (c == '&') in_reference = true;
        if (c == ';') in_reference = false;
        if (in_reference) continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      break;
    }
    at = close;
  }
  return out;
}

// With -fixcase a case-sensitive crawl of the copy finds no link that works only
// ignoring case: on the example web, and on a copy of each corpus web whose
// links are put in other case.
TEST(CorpusLinks, FixCaseCopyCrawlsCaseSensitively) {
  const fs::path checker = find_program("linkchecker");
  if (checker.empty()) GTEST_SKIP() << "linkchecker is not installed";
  EXPECT_EQ(in_other_case("<A HREF=\"Dir/a.htm?Q=1\"><img src=\"x.gif\" lowsrc=\"Caf&eacute;.gif\">"
                          "<script>s=\"a.js\"</script><a href=\"http://h/\"><area href=\"#T\">"),
            "<A HREF=\"dIR/A.HTM?Q=1\"><img src=\"x.gif\" lowsrc=\"cAF&eacute;.GIF\">"
            "<script>s=\"a.js\"</script><a href=\"http://h/\"><area href=\"#T\">");
  struct Web {
    fs::path root;
    std::string root_file;
    bool flip;
  };
  std::vector<Web> webs = {{fs::path(PELMO_SOURCE_DIR) / "examples/web", "index.html", false}};
  const fs::path corpus = PELMO_CORPUS_DIR;
  for (const CorpusWeb& w : kCorpusWebs) {
    if (fs::is_directory(corpus / w.web)) webs.push_back({corpus / w.web, w.root_file, true});
  }
  for (const Web& web : webs) {
    SCOPED_TRACE(web.root.string());
    TempDir dir;
    fs::copy(web.root, dir.path() / "web", fs::copy_options::recursive);
    if (web.flip) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path() / "web")) {
        const std::string ext = fold_case(entry.path().extension().string());
        if (!entry.is_regular_file() || (ext != ".htm" && ext != ".html")) continue;
        const std::string page = testing::read_file(entry.path());
        const std::string flipped = in_other_case(page);
        if (flipped == page) continue;
        const fs::path relative = entry.path().lexically_relative(dir.path());
        dir.write(relative.generic_string(), flipped);
      }
    }
    const RunResult r = testing::run_binary(
        PELMO_BINARY, dir.path(), {(dir.path() / "web" / web.root_file).string(), "out", "-fixcase"});
    ASSERT_EQ(r.err, "");
    open_to_all(dir.path());
    const fs::path out = fs::canonical(dir.path() / "out");
    const std::optional<std::set<std::string>> broken = broken_in_crawl(checker, out, web.root_file);
    ASSERT_TRUE(broken) << "the crawl gave no report";
    for (const std::string& address : *broken) {
      std::string room;
      const std::string_view name = decode_link(address, room);
      EXPECT_FALSE(file_exists(out, name)) << "works only ignoring case: " << address;
    }
  }
}

}  // namespace
}  // namespace pelmo
