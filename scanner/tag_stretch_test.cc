#include "scanner/tag_stretch.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pelmo {
namespace {

// A decided step is the match of the rules at the page's first '<'.
struct StepCase {
  const char* label;
  std::string_view page;  // the input from the '<' to its end
  TagStep::Kind kind;
  std::string_view lexeme;  // empty for kUnknown
};

const StepCase kStepCases[] = {
    // Rule 9: the last u-include=" before the first '>'.
    {"webbot with its page (rule 9)", "<!--webbot bot=\"Include\" u-include=\"x.htm\" -->", TagStep::kCopy,
     "<!--webbot bot=\"Include\" u-include=\""},
    {"last u-include before the '>'", "<!--webbot bot=\"include\" u-include=\"a\" U-Include=\"b\" -->",
     TagStep::kCopy, "<!--webbot bot=\"include\" u-include=\"a\" U-Include=\""},
    {"'>' before the attribute", "<!--webbot bot=\"include\" x=\">\" u-include=\"a\"", TagStep::kUnknown, ""},
    {"attribute at the very end", "<!--webbot bot=\"include x u-include=\"", TagStep::kCopy,
     "<!--webbot bot=\"include x u-include=\""},
    {"blank before '='", "<!--webbot bot=\"include\" u-include =\"a\" -->", TagStep::kUnknown, ""},
    // What a failed opener falls back to.
    {"webbot end (rule 10)", "<!--webbot bot=\"include\" endspan i-checksum=\"1\" -->", TagStep::kCopy,
     "<!--webbot bot=\"include\" endspan"},
    {"other webbot (rule 13)", "<!--webbot bot=\"include x -->", TagStep::kUnknown, ""},
    // Rules 8 and 42 end at the '>'.
    {"anchor end", "</a x>", TagStep::kAnchorEnd, "</a x>"},
    {"anchor end without '>'", "</A x", TagStep::kCopy, "<"},
    {"FrontPage comment", "<!--msnavigation-->", TagStep::kDrop, "<!--msnavigation-->"},
    {"comment whose '>' has no dashes", "<!--ms x ->", TagStep::kCopy, "<"},
    {"dashes of the opener itself", "<!--m-->", TagStep::kUnknown, ""},
    // Start tags are the tag rules': nothing here decides them.
    {"anchor", "<a href=\"u\">", TagStep::kUnknown, ""},
    {"FrontPage meta tag", "<meta name=\"Microsoft Theme\" content=\"x\">", TagStep::kUnknown, ""},
    {"font", "<font face=\"x\">", TagStep::kUnknown, ""},
    {"form", "<form action=\"x\">", TagStep::kUnknown, ""},
};

TEST(TagStretchTest, StepIsTheRulesMatch) {
  for (const StepCase& c : kStepCases) {
    TagStretch stretch;
    const std::string page(c.page);
    const TagStep step = stretch.step(page.data(), page.data() + page.size(), 0, true);
    EXPECT_EQ(step.kind, c.kind) << c.label;
    if (c.kind != TagStep::kUnknown) {
      EXPECT_EQ(page.substr(0, step.length), c.lexeme) << c.label;
    }
  }
}

// Until the '>' or the end of the input is read, nothing is decided.
TEST(TagStretchTest, WaitsForTheEndOfTheStretch) {
  const std::string page = "<!--webbot bot=\"include\" u-include=\"u\" y";
  const std::string opener = "<!--webb";
  EXPECT_EQ(TagStretch().step(page.data(), page.data() + 3, 0, false).kind, TagStep::kUnknown);
  EXPECT_EQ(TagStretch().step(opener.data(), opener.data() + opener.size(), 0, false).kind, TagStep::kUnknown);
  // The bytes read grow: what was learnt stays, and the end decides.
  TagStretch stretch;
  EXPECT_EQ(stretch.step(page.data(), page.data() + page.size(), 0, false).kind, TagStep::kUnknown);
  EXPECT_EQ(stretch.step(page.data(), page.data() + page.size(), 0, true).kind, TagStep::kCopy);
}

// A later opener of the stretch is answered from what was learnt, without
// the bytes before it (the scan has consumed them) and without reading again.
TEST(TagStretchTest, LaterOpenersAreAnsweredFromTheStretch) {
  const std::string page = "</a x <!--ms y </a <!--webbot bot=\"include\" u-include=\"b\" </a";
  TagStretch stretch;
  ASSERT_EQ(stretch.step(page.data(), page.data() + page.size(), 0, true).kind, TagStep::kCopy);
  struct Later {
    std::string_view opener;
    TagStep::Kind kind;
    std::size_t length;
  };
  for (const Later& later : {Later{"<!--ms y", TagStep::kCopy, 1}, Later{"</a <", TagStep::kCopy, 1},
                             Later{"<!--webbot", TagStep::kCopy, 36}, Later{"</a", TagStep::kCopy, 1}}) {
    const std::size_t at = later.opener == "</a" ? page.rfind(later.opener) : page.find(later.opener);
    // Only the bytes from the opener on, with every byte before it spoilt.
    std::string rest = std::string(at, '>') + page.substr(at);
    const TagStep step = stretch.step(rest.data() + at, rest.data() + rest.size(), at, true);
    EXPECT_EQ(step.kind, later.kind) << later.opener;
    EXPECT_EQ(step.length, later.length) << later.opener;
  }
}

// TagStretch knows which rules of INITIAL begin like its openers, and what
// each of them matches: a rule added to rules.l that begins so (or with a
// part of one) must be taught to tag_stretch.cc as well.
TEST(TagStretchTest, KnowsEveryRuleThatBeginsLikeAnOpener) {
  const std::string_view openers[] = {"<!--ms", "<!--webbot bot=\"include", "</a"};
  const std::string rules = testing::read_file(std::string(PELMO_SOURCE_DIR) + "/scanner/rules.l");
  std::vector<std::string> found;
  for (std::size_t at = rules.find("\n<INITIAL>\""); at != std::string::npos;
       at = rules.find("\n<INITIAL>\"", at + 1)) {
    // The text the pattern begins with, its escaped quotes read as quotes.
    std::string text;
    for (std::size_t i = at + 11; i < rules.size() && rules[i] != '"'; ++i) {
      if (rules[i] == '\\') ++i;
      text += static_cast<char>(rules[i] >= 'A' && rules[i] <= 'Z' ? rules[i] - 'A' + 'a' : rules[i]);
    }
    for (const std::string_view opener : openers) {
      if (text.starts_with(opener) || opener.starts_with(text)) {
        found.push_back(text);
        break;
      }
    }
  }
  const std::vector<std::string> known = {"<!--ms", "<!--webbot bot=\"include",
                                          "<!--webbot bot=\"include\" endspan", "<!--webbot", "</a"};
  EXPECT_EQ(found, known);
}

}  // namespace
}  // namespace pelmo
