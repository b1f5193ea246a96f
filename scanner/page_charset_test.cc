/*
 * Checks declares_utf8 against a table of page beginnings, each with the answer expected. The scan
 * engine asks the same question of the head of each page it rewrites, and a page declared UTF-8
 * keeps its bytes instead of having them written as character references.
 */
#include "scanner/page_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmo {
namespace {

// Several rows work in pairs that differ in one point, so a change to one usually needs a look at
// its neighbour: a known charset before utf-8 gives false, an unknown one there gives true.
TEST(DeclaresUtf8, AsTheBrowsersPreScanReadsTheHead) {
  static const struct {
    const char* label;
    // A std::string, since the last two rows pad with blanks to test the 1024-byte limit: 1001
    // blanks and the 22 bytes of the tag end at 1023, just inside it.
    std::string head;
    // True also for a utf-16 label, because a tag that can be read byte by byte cannot stand in a
    // UTF-16 page.
    bool utf8;
  } kCases[] = {
      {"byte-order mark", "\xEF\xBB\xBF<html>", true},
      {"nothing declared", "<html><head><title>x</title></head>", false},
      {"meta charset", "<html><head><meta charset=\"utf-8\">", true},
      {"capitals, no quotes", "<META CHARSET=UTF-8>", true},
      {"single quotes, other label, blanks", "<meta charset=' Utf8 '>", true},
      {"http-equiv and content",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", true},
      {"content before http-equiv, unquoted",
       "<meta content=\"text/html;charset=UTF-8\" http-equiv=content-type>", true},
      {"charset quoted in content", "<meta http-equiv=\"content-type\" content='text/html; charset = \"utf-8\"'>",
       true},
      {"content without http-equiv", "<meta content=\"text/html; charset=utf-8\">", false},
      {"name, not http-equiv", "<meta name=\"x\" content=\"charset=utf-8\">", false},
      {"UTF-16 named in a page of bytes", "<meta charset=\"utf-16\">", true},
      {"Windows-1252", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">", false},
      {"the first known charset counts", "<meta charset=\"iso-8859-1\"><meta charset=\"utf-8\">", false},
      {"an unknown one does not", "<meta charset=\"x-bogus\"><meta charset=\"utf-8\">", true},
      {"the first of two attributes of a name", "<meta charset=\"latin1\" charset=\"utf-8\">", false},
      {"in a comment", "<!-- <meta charset=\"utf-8\"> --><p>", false},
      {"after a comment", "<!--> <meta charset=\"utf-8\">", true},
      {"in another tag's attribute", "<title lang='<meta charset=utf-8>'>", false},
      {"a processing instruction ends at its first '>'", "<?x <meta charset=utf-8> ?>", false},
      {"after a processing instruction", "<?xml version=\"1.0\"?><meta charset=utf-8>", true},
      {"another element", "<metax charset=utf-8>", false},
      {"a tag the head cuts off", "<meta charset=\"utf-8\"", false},
      {"beyond the first 1024 bytes", std::string(1024, ' ') + "<meta charset=\"utf-8\">", false},
      {"ending within them", std::string(1001, ' ') + "<meta charset=\"utf-8\">", true},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every failing row, each by its label.
  for (const auto& c : kCases) EXPECT_EQ(declares_utf8(c.head), c.utf8) << c.label;
}

}  // namespace
}  // namespace pelmo
