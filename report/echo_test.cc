/*
 * Tests the echo of the log at two levels. The AppendEchoed cases feed strings straight to the
 * line cutter, whole and in pieces. The EchoRun cases write messages through a Log, run echo_log
 * on it, and compare the captured console text, the return value and what is left on disk.
 */
#include "report/echo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/host.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

// Adds no newline, so each case states for itself whether the line is ended.
std::string line(std::size_t length, char c = 'x') { return std::string(length, c); }

TEST(AppendEchoed, CutsLinesAfter74Characters) {
  static const struct {
    const char* label;
    std::string input;
    std::string expected;
  } kCases[] = {
      {"empty", "", ""},
      {"73 characters", line(73) + "\n", line(73) + "\n"},
      {"74 characters: the newline is the 75th", line(74) + "\n", line(74) + "...\n"},
      {"75 characters", line(75) + "\n", line(74) + "...\n"},
      {"200 characters, then a short line", line(200) + "\nnext\n", line(74) + "...\nnext\n"},
      {"several lines", "a\n\nbc\n" + line(80, 'y') + "\nd\n",
       "a\n\nbc\n" + line(74, 'y') + "...\nd\n"},
      {"last line without newline", "a\nlast", "a\nlast"},
      {"long last line without newline", line(90), line(74) + "...\n"},
      {"exactly 74 without newline", line(74), line(74)},
      {"bytes pass unchanged", "\x9f\x1a\r\t\n", "\x9f\x1a\r\t\n"},
  };
  // Each case gets its own column, since an input without a final newline leaves it above zero:
  // "a\nlast" ends with 4.
  for (const auto& c : kCases) {
    std::string out;
    int column = 0;
    append_echoed(out, c.input, column);
    EXPECT_EQ(out, c.expected) << c.label;
  }
}

// The caller keeps the column between calls, so the place where the text is split must not show in
// the output. The line of 100000 characters spans many pieces and may still produce only one
// "...", which holds because the column stops at 76 until the next newline.
TEST(AppendEchoed, ColumnCarriesAcrossPieces) {
  const std::string text = line(60) + "\n" + line(100000) + "\n" + line(10) + "\n";
  std::string whole;
  int column = 0;
  append_echoed(whole, text, column);
  for (std::size_t piece : {1u, 7u, 74u, 75u, 4096u}) {
    std::string out;
    column = 0;
    // The last piece may be shorter; substr clamps it to what is left.
    for (std::size_t i = 0; i < text.size(); i += piece) {
      append_echoed(out, std::string_view(text).substr(i, piece), column);
    }
    EXPECT_EQ(out, whole) << "pieces of " << piece;
  }
  // Comparing the pieces with whole proves only that they agree, so whole itself is checked
  // against a text written out here.
  EXPECT_EQ(whole, line(60) + "\n" + line(74) + "...\n" + line(10) + "\n");
}

// A run in a fresh current directory, where the log file lies.
class EchoRun : public ::testing::Test {
 protected:
  EchoRun() : here_(dir_.path()), host_(make_native_host()) {}
  int echo() { return echo_log(*host_, console_, log_); }
  bool log_exists() const { return std::filesystem::exists(dir_.path() / "pelmo_log.log"); }

  // The order of these members matters: here_ is built from dir_.path(), so dir_ must come first,
  // and log_, being last, is destroyed before the host it was created with.
  testing::TempDir dir_;
  testing::CurrentDir here_;
  std::unique_ptr<Host> host_;
  testing::CaptureConsole console_;
  Log log_;
};

TEST_F(EchoRun, EmptyLogIsDeleted) {
  ASSERT_TRUE(log_.create(*host_));
  // Shows that the file was there, so that its absence at the end is the work of echo_log.
  ASSERT_TRUE(log_exists());
  EXPECT_EQ(echo(), 0);
  EXPECT_EQ(console_.out_text(), "\nLOGFILE\n");
  EXPECT_FALSE(log_exists());
}

// Covers the branch for a log with content: the first four messages are cut after 74 characters,
// the last is short enough to appear whole, and the file stays on disk.
TEST_F(EchoRun, MessagesAreEchoedAndKept) {
  ASSERT_TRUE(log_.create(*host_));
  log_.message(9, {"C:\\web\\missing.gif", "index.htm"});
  log_.message(12, {"a.htm", MessageArg::byte(0x9f), MessageArg::unsigned_number(159)});
  // 0x1A would end a text-mode read; the log is read as bytes.
  log_.message(12, {"b.htm", MessageArg::byte(0x1a), MessageArg::unsigned_number(26)});
  log_.message(19, {"images\\mail-to.gif"});  // 74 characters before its newline
  log_.message(19, {"a.gif"});
  EXPECT_EQ(echo(), 1);
  EXPECT_EQ(console_.out_text(),
            "\nLOGFILE\n"
            "ERROR #9: Could not read \"C:\\web\\missing.gif\" referenced by \"index.htm\". B...\n"
            "WARNING #12: \"a.htm\" contains illegal character '\x9f' (159) which cannot be ...\n"
            "WARNING #12: \"b.htm\" contains illegal character '\x1a' (26) which cannot be c...\n"
            "WARNING #19: Unable to determine widht & hight of GIF \"images\\mail-to.gif\"...\n"
            "WARNING #19: Unable to determine widht & hight of GIF \"a.gif\"\n");
  EXPECT_TRUE(log_exists());
  // Later messages go nowhere: the log is closed.
  log_.message(19, {"x.gif"});
  EXPECT_EQ(testing::read_file(dir_.path() / "pelmo_log.log").find("x.gif"), std::string::npos);
}

// With at least 74 bytes per message the log exceeds 140000 bytes, so echo_log needs many reads of
// its 16384-byte chunk and lines are split between them.
TEST_F(EchoRun, LongLogEchoedWhole) {
  ASSERT_TRUE(log_.create(*host_));
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    // Names grow from 1 to 100 characters, which varies the line lengths and so where the chunk
    // borders fall in a line.
    const std::string name = std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'n');
    log_.message(9, {name, "index.htm"});
    text += format_message(9, {name, "index.htm"});
  }
  std::string expected = "\nLOGFILE\n";
  int column = 0;
  // The expected text comes from append_echoed itself, so this test checks the reading loop; the
  // cutting rule is covered by the tests above.
  append_echoed(expected, text, column);
  EXPECT_EQ(echo(), 1);
  EXPECT_EQ(console_.out_text(), expected);
}

// No log file was created in the fresh directory, so opening it for reading fails after the
// heading is printed. The result is still 1, because the message moved the log's position past
// zero.
TEST_F(EchoRun, LogThatCannotBeReopenedShowsNothing) {
  // Messages were written, but not to a file that could be read back.
  log_.attach(std::make_unique<testing::MemoryFile>());
  log_.message(19, {"x.gif"});
  EXPECT_EQ(echo(), 1);
  EXPECT_EQ(console_.out_text(), "\nLOGFILE\n");
}

}  // namespace
}  // namespace pelmo
