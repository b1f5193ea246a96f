/*
 * Checks the pieces of a site walk: deciding by name which files are HTML, joining a root with a
 * name, keeping the ordered list of files still to process, copying binary files, and preparing
 * target paths on disk. The name, list and copy tests run purely in memory, with streams that can
 * be made to fail at a chosen point. The disk tests share a fixture that supplies a native host
 * and a temporary directory, and they pass relative backslash paths whose results are then looked
 * up below that directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"
#include "walk/process_site.h"
#include "state/site_file_list.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::MemoryFile;
using testing::TempDir;

// Only the text after the last dot counts, compared without regard to case: page.html.bak ends in
// bak and gives 0. A dot in a directory name must not count either, so dir.html\file gives 0. The
// result is compared as an int, so a match has to be exactly 1.
TEST(IsHtmlName, Extensions) {
  static const struct {
    const char* label;
    const char* path;
    int expected;
  } kCases[] = {
      {"lower html", "index.html", 1},
      {"upper HTML", "PAGE.HTML", 1},
      {"mixed Html", "Page.Html", 1},
      {"lower htm", "page.htm", 1},
      {"upper HTM", "Page.HTM", 1},
      {"mixed Htm", "page.Htm", 1},
      {"mixed hTm", "PAGE.hTm", 1},
      {"no dot", "README", 0},
      {"gif", "images/logo.gif", 0},
      {"last dot counts", "page.html.bak", 0},
      {"dot in directory only", "dir.html\\file", 0},
      {"htmlx", "page.htmlx", 0},
      {"bare extension", ".html", 1},
      {"full path", "C:\\web\\news\\today.htm", 1},
  };
  for (const auto& c : kCases) EXPECT_EQ(is_html_name(c.path), c.expected) << c.label;
}

TEST(JoinPath, RootAndName) {
  static const struct {
    const char* label;
    const char* root;
    const char* name;
    const char* expected;
  } kCases[] = {
      {"plain", "C:\\web\\", "news/today.htm", "C:\\web\\news\\today.htm"},
      {"typed slashes turn", "web/", "a/b.gif", "web\\a\\b.gif"},
      {"empty root", "", "index.html", "index.html"},
      {"leading slash, empty root", "", "/x.gif", "x.gif"},
      {"leading separators, empty root", "", "\\/\\x.gif", "x.gif"},
      {"leading slash, root kept as built", "C:\\web\\", "/x.gif", "C:\\web\\\\x.gif"},
      {"only separators, empty root", "", "//", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(join_path(c.root, c.name), c.expected) << c.label;
}

// Names compare byte by byte with ASCII letters folded to lower case. Folding down matters for the
// underscore: 0x5f sorts before a (0x61) but would sort after A (0x41). Bytes from 0x80 up compare
// as unsigned and unfolded, so 0xc9 and 0xe9 remain two entries, both after z.
TEST(SiteFileList, SortedOrder) {
  static const struct {
    const char* label;
    std::vector<std::string> registered;
    std::vector<std::string> expected;
  } kCases[] = {
      {"underscore before letters", {"ab.html", "aB.html", "a_b.html"}, {"a_b.html", "ab.html"}},
      {"letters fold", {"c.html", "B.html", "a.html"}, {"a.html", "B.html", "c.html"}},
      {"dash, slash, digits",
       {"images0.gif", "images/x.gif", "images-old/x.gif"},
       {"images-old/x.gif", "images/x.gif", "images0.gif"}},
      {"slash and backslash differ",
       {"dir\\page.html", "dir/page.html"},
       {"dir/page.html", "dir\\page.html"}},
      {"prefix first", {"page.html", "page.htm"}, {"page.htm", "page.html"}},
      {"high bytes after letters, unfolded",
       {"\xc9.htm", "z.htm", "\xe9.htm"},
       {"z.htm", "\xc9.htm", "\xe9.htm"}},
  };
  for (const auto& c : kCases) {
    SiteFileList list;
    for (const std::string& name : c.registered) {
      // A duplicate such as aB.html after ab.html also returns a record, not null; the expected
      // order then shows only the first spelling.
      ASSERT_NE(list.add_site_file(name, "ref"), nullptr) << c.label;
    }
    std::vector<std::string> order;
    for (const SiteFile& file : list) order.emplace_back(file.name);
    EXPECT_EQ(order, c.expected) << c.label;
  }
}

TEST(SiteFileList, FirstRegistrationWins) {
  SiteFileList list;
  std::string name = "index.html";
  SiteFile* first = list.add_site_file(name, "<Pelmo CALLER>");
  name = "changed";  // the list keeps its own copy
  // Differs from the listed name only in case, so the existing record comes back with its original
  // spelling and referrer untouched.
  SiteFile* again = list.add_site_file("Index.HTML", "other.html");
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->name, "index.html");
  EXPECT_EQ(first->referrer, "<Pelmo CALLER>");
  EXPECT_EQ(list.size(), 1u);
  EXPECT_FALSE(first->done);
  EXPECT_EQ(first->source_size, 0);
  EXPECT_EQ(first->target_size, 0);
}

// Each pick looks for the smallest undone name in the whole list rather than moving on from the
// last one. With m.html done and x.gif waiting, a.gif is added and picked, then b.gif, added while
// the loop runs, still comes before x.gif.
TEST(SiteFileList, PickTakesSmallestUndoneIncludingLateInsertions) {
  SiteFileList list;
  EXPECT_EQ(list.pick(), nullptr);
  list.add_site_file("m.html", "<Pelmo CALLER>");
  list.add_site_file("x.gif", "m.html");
  SiteFile* m = list.pick();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "m.html");
  list.mark_done(*m);
  // Inserted in front of a record already done: picked next all the same.
  list.add_site_file("a.gif", "m.html");
  list.add_site_file("M.HTML", "a.gif");  // listed and done: nothing new
  std::vector<std::string> order;
  while (SiteFile* next = list.pick()) {
    order.emplace_back(next->name);
    // The record is read again after being marked, so marking must leave it in the list and its
    // name intact.
    list.mark_done(*next);
    if (next->name == "a.gif") list.add_site_file("b.gif", "a.gif");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a.gif", "b.gif", "x.gif"}));
  // m.html, x.gif, a.gif and b.gif; M.HTML folds onto the first and adds nothing.
  EXPECT_EQ(list.size(), 4u);
  for (const SiteFile& file : list) EXPECT_TRUE(file.done) << file.name;
}

// A stream whose reads or writes go wrong on purpose.
class FaultyFile : public File {
 public:
  // The write limit is a total over all calls, not a limit per call. A read error strikes from the
  // second read on, once some input has been delivered.
  FaultyFile(std::string input, std::size_t write_limit, bool read_error)
      : input_(std::move(input)), write_limit_(write_limit), read_error_(read_error) {}
  std::size_t read(char* buf, std::size_t n) override {
    if (read_error_ && pos_ > 0) {
      failed_ = true;
      return 0;
    }
    const std::size_t count = std::min(n, input_.size() - pos_);
    std::copy_n(input_.data() + pos_, count, buf);
    pos_ += count;
    // The end shows only after a read that comes up short, as with stdio: input of exactly n bytes
    // needs one more read before at_end() turns true.
    if (count < n) at_end_ = true;
    return count;
  }
  std::size_t write(const char* buf, std::size_t n) override {
    // The subtraction cannot wrap, because count is capped here and written_ therefore never grows
    // past the limit.
    const std::size_t count = std::min(n, write_limit_ - written_.size());
    written_.append(buf, count);
    if (count < n) failed_ = true;
    return count;
  }
  bool at_end() const override { return at_end_; }
  bool failed() const override { return failed_; }
  // A failure is sticky, so closing reports it too.
  bool close() override { return !failed_; }
  const std::string& written() const { return written_; }

 private:
  std::string input_;
  std::size_t write_limit_;
  bool read_error_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  std::string written_;
};

std::string pattern_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is (1792 + 1) & 0xff = 1. Misplaced data is thus easier to notice than with a plain cycle.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// The sizes sit around the buffer boundary. Exactly one buffer is the case where a full block is
// followed by no data at all.
TEST(CopyBinary, CopiesEveryByte) {
  static const struct {
    const char* label;
    std::size_t size;
  } kCases[] = {
      {"empty", 0},
      {"one byte", 1},
      {"one buffer exactly", kCopyBufferSize},
      {"one buffer and a byte", kCopyBufferSize + 1},
      {"several buffers", 3 * kCopyBufferSize + 123},
  };
  for (const auto& c : kCases) {
    const std::string bytes = pattern_bytes(c.size);
    MemoryFile in(bytes);
    MemoryFile out;
    EXPECT_EQ(copy_binary(in, out), 0) << c.label;
    EXPECT_EQ(out.output(), bytes) << c.label;
  }
}

TEST(CopyBinary, FailuresEndTheCopy) {
  const std::string bytes = pattern_bytes(2 * kCopyBufferSize + 5);
  // A short write.
  FaultyFile short_out("", kCopyBufferSize + 10, false);
  MemoryFile in(bytes);
  EXPECT_EQ(copy_binary(in, short_out), 1);
  EXPECT_EQ(short_out.written(), bytes.substr(0, kCopyBufferSize + 10));
  // A read error after the first block.
  FaultyFile bad_in(bytes, 0, true);
  MemoryFile out;
  EXPECT_EQ(copy_binary(bad_in, out), 1);
  // The block read before the error has already been written; a failed copy leaves partial output
  // behind.
  EXPECT_EQ(out.output(), bytes.substr(0, kCopyBufferSize));
  // An input already at its end is copied without a read.
  MemoryFile done("");
  char probe = 0;
  // Reading from the empty input puts it in the at-end state before the copy starts.
  done.read(&probe, 1);
  // With a limit of 0, writing even one byte would fail, so a result of 0 shows that no data was
  // sent.
  FaultyFile no_write("", 0, false);
  EXPECT_EQ(copy_binary(done, no_write), 0);
}

class WalkDiskTest : public ::testing::Test {
 protected:
  std::unique_ptr<Host> host_ = make_native_host();
  TempDir dir_;
  // Declared after dir_ because it is built from its path; members are destroyed in reverse order,
  // so this one also goes before the directory does.
  testing::CurrentDir here_{dir_.path()};
};

TEST_F(WalkDiskTest, MakeDirectoriesCreatesOutermostFirst) {
  ASSERT_TRUE(fs::create_directory(dir_.path() / "out"));
  // The last component is taken as a file name and is not created; only the directories a and b
  // are missing here.
  EXPECT_EQ(make_directories(*host_, "out\\a\\b\\page.html"), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "out/a/b"));
  EXPECT_FALSE(fs::exists(dir_.path() / "out/a/b/page.html"));
  // Nothing to do: no directory part, or everything there already.
  EXPECT_EQ(make_directories(*host_, "page.html"), 0);
  EXPECT_EQ(make_directories(*host_, "out\\a\\b\\page.html"), 0);
  // The first component is created when nothing of the path exists.
  EXPECT_EQ(make_directories(*host_, "new\\x\\y.gif"), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "new/x"));
  // An absolute path.
  const std::string absolute = (dir_.path() / "abs").string() + "\\deep\\er\\f.gif";
  EXPECT_EQ(make_directories(*host_, absolute), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "abs/deep/er"));
}

// The doubled backslash leaves an empty component between out and the next name. It must be passed
// over without an error, both when out is new and when it already exists.
TEST_F(WalkDiskTest, MakeDirectoriesEmptyComponentOfTrailingSlash) {
  // The target 'out/' gives the root 'out/\' and paths like 'out\\index.htm'.
  EXPECT_EQ(make_directories(*host_, "out\\\\index.htm"), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "out"));
  EXPECT_EQ(make_directories(*host_, "out\\\\news\\\\today.htm"), 0);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "out/news"));
}

TEST_F(WalkDiskTest, MakeDirectoriesFileInTheWay) {
  dir_.write("out/a", "a file");
  // The file passes as existing; opening the target below it fails later.
  EXPECT_EQ(make_directories(*host_, "out\\a\\page.html"), 0);
  // A directory below the file cannot be made.
  EXPECT_EQ(make_directories(*host_, "out\\a\\b\\page.html"), 1);
  // The failed call must leave the file as it was, not replace it with a directory.
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "out/a"));
}

// The last component must match the spelling on disk exactly, so logo.gif differs from the stored
// Logo.GIF. Directory case is ignored, and a missing file counts as differing.
TEST_F(WalkDiskTest, CheckDiskCaseComparesLastComponent) {
  dir_.write("Images/Logo.GIF", "gif");
  static const struct {
    const char* label;
    const char* path;
    bool differs;
  } kCases[] = {
      {"exact", "Images\\Logo.GIF", false},
      {"other case", "Images\\logo.gif", true},
      {"directory case not noticed", "images\\Logo.GIF", false},
      {"slashes", "images/Logo.GIF", false},
      {"missing", "Images\\none.gif", true},
  };
  for (const auto& c : kCases) {
    // Compared with 0 first, since the test relies only on zero against nonzero and not on a
    // particular value.
    EXPECT_EQ(check_disk_case(*host_, c.path) != 0, c.differs) << c.label;
  }
}

}  // namespace
}  // namespace pelmo
