// Runs over the real webs of the corpus (skipped where it is absent): what a
// browser reaches in the source must be what the run copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/names.h"
#include "links/url_text.h"
#include "platform/path_rules.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

struct CorpusWeb {
  const char* web;
  const char* root_file;
};
constexpr CorpusWeb kCorpusWebs[] = {
    {"twiceasloud", "index.html"},
    {"sportcartoons", "index.html"},
    {"hermitaudio", "Default.htm"},
};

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

}  // namespace
}  // namespace pelmo
