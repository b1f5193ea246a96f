/*
 * Checks the size texts, the percentage, the tree sum and the printed section against worked
 * values. The first two are plain tables of inputs and results; the tree tests build real
 * directories in a temporary place and sum them through the native host. RecordedSizes plays the
 * part of sizes measured earlier and shows which path texts tree_size asks with. StatisticsRun
 * holds two small webs and a captured console, so that its tests can compare the printed text
 * whole.
 */
#include "report/statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

// The cases sit on both sides of each change of unit and of rounding. 1535 / 1024 + 0.5 is just
// under 2 and is cut to 1, while 1536 gives exactly 2. 1048064 is 1023.5 KB and so rounds to 1024
// KB without moving on to MB, because the unit is chosen from the byte count before rounding.
TEST(FormatSize, Renderings) {
  static const struct {
    const char* label;
    std::int64_t size;
    const char* expected;
  } kCases[] = {
      {"zero", 0, "0 bytes"},
      {"largest byte count", 1023, "1023 bytes"},
      {"smallest KB", 1024, "1 KB"},
      {"below a half", 1535, "1 KB"},
      {"a half rounds up", 1536, "2 KB"},
      {"KB reaches 1024", 1048064, "1024 KB"},
      {"largest KB", 1048575, "1024 KB"},
      {"smallest MB", 1048576, "1.00 MB"},
      {"largest MB", 1073741823, "1024.00 MB"},
      {"smallest GB", 1073741824, "1.0 GB"},
      {"largest 32-bit", 2147483647, "2.0 GB"},
      {"just past 32 bits", 2147483648, "2.0 GB"},
      {"beyond 4 GiB", 5 * kGiB + kGiB / 2, "5.5 GB"},
      {"a terabyte", 1024 * kGiB, "1024.0 GB"},
      {"largest 64-bit", std::numeric_limits<std::int64_t>::max(), "8589934592.0 GB"},
      {"minus one", -1, "NEGATIVE???"},
      {"smallest 64-bit", std::numeric_limits<std::int64_t>::min(), "NEGATIVE???"},
  };
  for (const auto& c : kCases) EXPECT_EQ(format_size(c.size), c.expected) << c.label;
}

// 29 / 100 * 100 comes out just under 29 in double precision, is cut to 28 and gives 72. A grown
// file gives a negative saving: 150 of 100 is -50. The last three cases leave the int range and
// must stop at its ends; the negative before turns the percentage negative, so the saving passes
// the upper end.
TEST(SavingPercent, OrderOfOperationsAndLimits) {
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  static const struct {
    const char* label;
    std::int64_t before;
    std::int64_t after;
    int expected;
  } kCases[] = {
      {"57 of 100 truncates 56.99999999999999", 100, 57, 44},
      {"29 of 100", 100, 29, 72},
      {"grown", 100, 150, -50},
      {"unchanged", 100, 100, 0},
      {"nothing left", 100, 0, 100},
      {"zero divisor", 0, 57, 100},
      {"zero over zero", 0, 0, 100},
      {"past 32 bits", 4 * kGiB, kGiB, 75},
      {"below the int range", 1, 100000000000, kMin},
      {"far below the int range", 1, std::numeric_limits<std::int64_t>::max(), kMin},
      {"above the int range", -1, 100000000000, kMax},
  };
  for (const auto& c : kCases) EXPECT_EQ(saving_percent(c.before, c.after), c.expected) << c.label;
}

TEST(TreeSize, CountsFilesAtEveryDepth) {
  testing::TempDir dir;
  dir.write("index.htm", std::string(3, 'a'));
  dir.write(".htaccess", std::string(5, 'b'));                // files with a dot count
  dir.write("sub/b.gif", std::string(7, 'c'));
  dir.write("sub/deep/er/c.gif", std::string(11, 'd'));
  dir.write("_vti_cnf/index.htm", std::string(19, 'e'));      // private folders count
  // The 1000 bytes in each dot directory would stand out in a total that is otherwise about 50.
  dir.write(".git/objects/x", std::string(1000, 'f'));       // dot directories do not
  dir.write("sub/.svn/y", std::string(1000, 'g'));
  std::filesystem::create_directory(dir.path() / "empty");
  // Symbolic links: a loop, one to a file (counted at its file's size), one to
  // nothing. Windows grants them only to some users; without them the rest is checked.
  std::error_code no_links;
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "sub/loop", no_links);
  if (!no_links) std::filesystem::create_symlink(dir.path() / "sub/b.gif", dir.path() / "link.gif");
  if (!no_links) std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  // 45 bytes of files, and 7 more for link.gif where links can be made. The loop and the dangling
  // link add nothing.
  const std::int64_t kTotal = 3 + 5 + 7 + 11 + 19 + (no_links ? 0 : 7);

  std::unique_ptr<Host> host = make_native_host();
  const std::string root = dir.path().string();
  // The same directory spelled three ways must give one sum. as_directory adds a backslash to the
  // first and third spelling and leaves the second as it is.
  EXPECT_EQ(tree_size(*host, root), kTotal) << "no trailing separator";
  EXPECT_EQ(tree_size(*host, root + "\\"), kTotal) << "trailing backslash";
  EXPECT_EQ(tree_size(*host, root + "/"), kTotal) << "trailing slash";
  EXPECT_EQ(tree_size(*host, root + "\\sub"), 7 + 11) << "sub-directory";
  EXPECT_EQ(tree_size(*host, root + "\\missing"), 0) << "missing directory";
  // A file cannot be listed as a directory, so it counts 0 and not its own 3 bytes.
  EXPECT_EQ(tree_size(*host, root + "\\index.htm"), 0) << "a file";
  {
    testing::CurrentDir here(dir.path() / "sub");
    EXPECT_EQ(tree_size(*host, ""), 7 + 11) << "current directory";
  }
}

// Gives the sizes recorded by directory text and name.
class RecordedSizes final : public SizeLookup {
 public:
  // The key is the directory text and the name, compared byte for byte, so a lookup succeeds only
  // when tree_size spells the directory exactly as recorded.
  std::map<std::pair<std::string, std::string>, std::int64_t> sizes;
  // The third argument plays no part here. A pair that was not recorded gives no size, and the
  // file's own size is used.
  std::optional<std::int64_t> known_size(std::string_view dir, std::string_view name,
                                         std::uint64_t) const override {
    const auto found = sizes.find({std::string(dir), std::string(name)});
    if (found == sizes.end()) return std::nullopt;
    return found->second;
  }
};

// A size that the lookup gives is taken as it is (the sizes below are unlike
// the files' own, so a status call would show), for the path texts that
// tree_size builds; a link is asked for as before.
TEST(TreeSize, KnownSizesByThePathsItBuilds) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows listing gives every size itself";
#endif
  testing::TempDir dir;
  dir.write("index.htm", std::string(3, 'a'));
  dir.write("sub/b.gif", std::string(7, 'b'));
  dir.write("sub/deep/c.gif", std::string(11, 'c'));
  std::error_code no_links;
  std::filesystem::create_symlink(dir.path() / "sub/b.gif", dir.path() / "link.gif", no_links);
  const std::int64_t link = no_links ? 0 : 7;
  const std::string root = dir.path().string();
  // Each case records the size 100 for one file and expects it in the sum in place of the file's
  // own size. After "/" the root gets a backslash too, hence "/\sub\". In the last two cases the
  // recorded size must not be used: "/sub/" is not the text that tree_size builds, and a link
  // takes its size from its target.
  static const struct {
    const char* label;
    const char* root;  // handed to tree_size after the directory's path; "." alone for ""
    const char* dir;   // asked for, after the directory's path
    const char* name;
    std::int64_t total;  // the sum with 100 as that file's size
  } kCases[] = {
      {"a file at the top", "", "\\", "index.htm", 100 + 7 + 11},
      {"two levels down", "", "\\sub\\deep\\", "c.gif", 3 + 7 + 100},
      {"the root with a backslash", "\\", "\\sub\\", "b.gif", 3 + 100 + 11},
      {"the root with a slash", "/", "/\\sub\\", "b.gif", 3 + 100 + 11},
      {"the current directory", ".", ".\\sub\\", "b.gif", 3 + 100 + 11},
      {"a slash is not a backslash", "", "/sub/", "b.gif", 3 + 7 + 11},
      {"a link", "", "\\", "link.gif", 3 + 7 + 11},
  };
  std::unique_ptr<Host> host = make_native_host();
  // Needed by the case that passes an empty directory, which then means this one.
  testing::CurrentDir current(dir.path());
  for (const auto& c : kCases) {
    const bool here = std::string_view(c.root) == ".";
    RecordedSizes known;
    known.sizes[{here ? c.dir : root + c.dir, c.name}] = 100;
    // link.gif adds its 7 bytes to every case, also to the one that records 100 for it: 3 + 7 + 11
    // + 7 = 28.
    EXPECT_EQ(tree_size(*host, here ? "" : root + c.root, &known), c.total + link) << c.label;
  }
}

// 3 GiB is 3221225472 bytes, more than a signed 32-bit size can hold, so a size or sum kept in 32
// signed bits would show here.
TEST(TreeSize, FilesPast2GiB) {
  testing::TempDir dir;
  const auto big = dir.write("big.bin", "");
  std::error_code error;
  std::filesystem::resize_file(big, 3 * kGiB, error);  // sparse: costs no disk space
  if (error) GTEST_SKIP() << "no sparse file: " << error.message();
  dir.write("small.txt", "12345");
  std::unique_ptr<Host> host = make_native_host();
  EXPECT_EQ(tree_size(*host, dir.path().string()), 3 * kGiB + 5);
}

// A run over two roots in a temporary directory; the log is kept in memory.
class StatisticsRun : public ::testing::Test {
 protected:
  StatisticsRun() : host_(make_native_host()) {
    // The input web holds 2000 + 48 = 2048 bytes and the output web 1000, the numbers behind the
    // second half of the printed texts.
    web_in_root_ = (dir_.path() / "web").string() + "\\";
    web_out_root_ = (dir_.path() / "out").string() + "\\";
    dir_.write("web/index.htm", std::string(2000, 'i'));
    dir_.write("web/_vti_pvt/service.cnf", std::string(48, 'v'));
    dir_.write("out/index.htm", std::string(1000, 'o'));
  }
  void print(std::int64_t html_before, std::int64_t html_after, bool trees = true) {
    // known is left null, so the sizes of both trees come from the host alone.
    print_statistics(*host_, console_,
                     {.html_before = html_before,
                      .html_after = html_after,
                      .trees = trees,
                      .web_in_root = web_in_root_,
                      .web_out_root = web_out_root_});
  }

  testing::TempDir dir_;
  std::unique_ptr<Host> host_;
  testing::CaptureConsole console_;
  std::string web_in_root_;
  std::string web_out_root_;
};

// 1140 of 2100 is 54.28 percent, cut to 54, so 46% less. 1000 of 2048 is 48.8 percent, cut to 48,
// so 52% less. 2100 bytes are 2.05 KB and print as 2 KB.
TEST_F(StatisticsRun, BothStatistics) {
  print(2100, 1140);
  EXPECT_EQ(console_.out_text(),
            "\nSTATISTICS\n"
            "  The total size of referenced HTML documents before compression was 2 KB,\n"
            "    afterwards only 1 KB, that's 46% less; saved download time for visitors.\n"
            "  The total size of ALL FILES in the input web incl. _vti & stuff was 2 KB,\n"
            "    in the output web only 1000 bytes, that's 52% less; saved space on webhost.\n");
}

// 1 GiB is 1024 times 1 MiB, thus 102400 percent, and 100 - 102400 is -102300. With trees false
// the second half is missing altogether.
TEST_F(StatisticsRun, RunTimeComponentsLeaveOutTheTree) {
  print(1048576, 1073741824, false);
  EXPECT_EQ(console_.out_text(),
            "\nSTATISTICS\n"
            "  The total size of referenced HTML documents before compression was 1.00 MB,\n"
            "    afterwards only 1.0 GB, that's -102300% less; saved download time for "
            "visitors.\n");
}

TEST_F(StatisticsRun, NoHtmlAndAnEmptyInputWeb) {
  // The directory does not exist and sums to 0. Both pairs then divide by 0, 0 / 0 for the HTML
  // and 1000 / 0 for the trees, and both print as 100%.
  web_in_root_ = (dir_.path() / "nothing").string() + "\\";
  print(0, 0);
  EXPECT_EQ(console_.out_text(),
            "\nSTATISTICS\n"
            "  The total size of referenced HTML documents before compression was 0 bytes,\n"
            "    afterwards only 0 bytes, that's 100% less; saved download time for visitors.\n"
            "  The total size of ALL FILES in the input web incl. _vti & stuff was 0 bytes,\n"
            "    in the output web only 1000 bytes, that's 100% less; saved space on webhost.\n");
}

}  // namespace
}  // namespace pelmo
