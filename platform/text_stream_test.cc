#include "platform/text_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "testing/memory_file.h"

namespace pelmo {
namespace {

// Reads the whole text stream in requests of chunk bytes.
std::string read_all(File& file, std::size_t chunk) {
  std::string text;
  std::string buf(chunk, '\0');
  while (std::size_t got = file.read(buf.data(), chunk)) text.append(buf, 0, got);
  return text;
}

// Where two long texts first differ, for a failure message that stays short.
std::string first_difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return "differs at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) +
         " (got " + std::to_string(got.size()) + " bytes)";
}

TEST(TextStream, ReaderTranslates) {
  static const struct {
    const char* label;
    std::string input;
    std::string expected;
  } kCases[] = {
      {"CR LF pairs", "a\r\nb\r\n", "a\nb\n"},
      {"bare LF stays", "a\nb", "a\nb"},
      {"lone CR stays", "a\rb", "a\rb"},
      {"CR CR LF", "a\r\r\nb", "a\r\nb"},
      {"CR as last byte", "ab\r", "ab\r"},
      {"only a CR", "\r", "\r"},
      {"LF CR", "\n\r", "\n\r"},
      {"0x1A ends the input", "ab\x1A\r\ncd", "ab"},
      {"0x1A first", "\x1A" "abc", ""},
      {"CR before 0x1A", "a\r\x1A\n", "a\r"},
      {"empty", "", ""},
      {"other control bytes pass", std::string("\0\x1B\x7F\xFF", 4), std::string("\0\x1B\x7F\xFF", 4)},
  };
  // Each input through every split: whole, a byte per read, and in between;
  // and read back in requests of 1 byte and of many.
  for (const auto& c : kCases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, kTextBlockSize}) {
      for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}}) {
        std::unique_ptr<File> reader =
            make_text_reader(std::make_unique<testing::MemoryFile>(c.input, step));
        EXPECT_EQ(read_all(*reader, chunk), c.expected)
            << c.label << " (step " << step << ", chunk " << chunk << ")";
        EXPECT_TRUE(reader->at_end()) << c.label;
      }
    }
  }
}

TEST(TextStream, ReaderAcrossBlocks) {
  // Pairs at every byte offset, even and odd, and lone CRs throughout: wherever
  // the reader's own blocks end, some pair and some CR straddle the boundary.
  const std::size_t pairs = 3 * kTextBlockSize;
  std::string pairs_text;
  for (std::size_t i = 0; i < pairs; ++i) pairs_text += "\r\n";
  // Lines of every length up to 40 between the pairs, a lone CR in some.
  std::string lines_text;
  std::string lines_expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string line(static_cast<std::size_t>(i % 41), static_cast<char>('a' + i % 26));
    const std::string lone = i % 7 == 0 ? "\r" : "";
    lines_text += line + lone + line + "\r\n";
    lines_expected += line + lone + line + "\n";
  }
  const struct {
    const char* label;
    std::string input;
    std::string expected;
  } kCases[] = {
      {"pairs at even offsets", pairs_text, std::string(pairs, '\n')},
      {"lines of every length", lines_text, lines_expected},
      {"pairs at odd offsets", "x" + pairs_text, "x" + std::string(pairs, '\n')},
      {"lone CRs", std::string(pairs, '\r') + "x", std::string(pairs, '\r') + "x"},
  };
  for (const auto& c : kCases) {
    for (std::size_t chunk : {std::size_t{1000}, 3 * kTextBlockSize}) {
      std::unique_ptr<File> reader =
          make_text_reader(std::make_unique<testing::MemoryFile>(c.input));
      EXPECT_EQ(first_difference(read_all(*reader, chunk), c.expected), "")
          << c.label << ", chunk " << chunk;
    }
  }
}

TEST(TextStream, ReaderStopsAtEndOfText) {
  // Nothing after 0x1A is read, however often the caller asks.
  std::unique_ptr<File> reader = make_text_reader(std::make_unique<testing::MemoryFile>("ab\x1A" "cd"));
  char buf[8];
  EXPECT_EQ(reader->read(buf, sizeof buf), 2u);
  EXPECT_TRUE(reader->at_end());
  EXPECT_EQ(reader->read(buf, sizeof buf), 0u);
}

TEST(TextStream, ReaderTellsWhereTheByte0x1AIs) {
  // The offset counts the file's bytes, CR LF pairs as two, whatever the
  // sizes in which the file arrives and is asked for.
  static const struct {
    std::string input;
    std::optional<std::int64_t> offset;
  } kCases[] = {
      {"no such byte\r\n", std::nullopt},
      {std::string("\x1A", 1), 0},
      {"ab\r\ncd\x1A" "ef", 6},
      {"a\r\x1A\n", 2},
      {std::string(70000, 'x') + "\r\n\x1A" + "tail", 70002},
      {"\x1A\x1A", 0},
  };
  for (const auto& c : kCases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
      for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{4096}, std::size_t{100000}}) {
        std::unique_ptr<File> reader =
            make_text_reader(std::make_unique<testing::MemoryFile>(c.input, step));
        read_all(*reader, chunk);
        EXPECT_EQ(reader->end_of_text(), c.offset)
            << c.input.substr(0, 20) << " in pieces of " << step << ", read by " << chunk;
      }
    }
  }
}

TEST(TextStream, WriterStoresCrLf) {
  static const struct {
    const char* label;
    std::string input;
    std::string expected;
  } kCases[] = {
      {"LF", "a\nb\n", "a\r\nb\r\n"},
      {"CR LF doubles the CR", "a\r\n", "a\r\r\n"},
      {"lone CR", "a\rb", "a\rb"},
      {"0x1A written as it is", "\x1A\n", "\x1A\r\n"},
      {"only LFs", "\n\n\n", "\r\n\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    auto memory = std::make_unique<testing::MemoryFile>();
    testing::MemoryFile& sink = *memory;
    std::unique_ptr<File> writer = make_text_writer(std::move(memory));
    // Byte by byte as well as in one call.
    EXPECT_EQ(writer->write(c.input.data(), c.input.size()), c.input.size()) << c.label;
    for (char ch : c.input) writer->write(&ch, 1);
    EXPECT_TRUE(writer->close()) << c.label;
    EXPECT_EQ(sink.output(), c.expected + c.expected) << c.label;
  }
}

TEST(TextStream, WriterLargeInput) {
  // Far more than one block, with LFs at the block boundaries and none for long stretches.
  std::string input;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string line(static_cast<std::size_t>(i % 97) * 13, 'a' + i % 26);
    input += line + "\n";
    expected += line + "\r\n";
  }
  input += std::string(3 * kTextBlockSize, 'q');
  expected += std::string(3 * kTextBlockSize, 'q');
  for (int i = 0; i < 3000; ++i) {
    input += std::string(static_cast<std::size_t>(i % 40), 'z') + "\n\n";
    expected += std::string(static_cast<std::size_t>(i % 40), 'z') + "\r\n\r\n";
  }
  // In one call and in pieces that end anywhere in the writer's blocks.
  for (const std::size_t piece : {input.size(), std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{4099}}) {
    auto memory = std::make_unique<testing::MemoryFile>();
    testing::MemoryFile& sink = *memory;
    std::unique_ptr<File> writer = make_text_writer(std::move(memory));
    for (std::size_t at = 0; at < input.size(); at += piece) {
      const std::size_t n = std::min(piece, input.size() - at);
      ASSERT_EQ(writer->write(input.data() + at, n), n) << "pieces of " << piece;
    }
    EXPECT_TRUE(writer->close());
    EXPECT_EQ(first_difference(sink.output(), expected), "") << "pieces of " << piece;
  }
}

// Takes at most limit bytes in all, like a full disk.
class FullFile : public testing::MemoryFile {
 public:
  explicit FullFile(std::size_t limit) : limit_(limit) {}
  std::size_t write(const char* buf, std::size_t n) override {
    const std::size_t count = std::min(n, limit_ - std::min(limit_, output().size()));
    testing::MemoryFile::write(buf, count);
    if (count < n) failed_ = true;
    return count;
  }
  bool failed() const override { return failed_; }

 private:
  std::size_t limit_;
  bool failed_ = false;
};

TEST(TextStream, WriterReportsAShortWrite) {
  std::unique_ptr<File> writer = make_text_writer(std::make_unique<FullFile>(100));
  const std::string input(2 * kTextBlockSize, 'z');
  EXPECT_LT(writer->write(input.data(), input.size()), input.size());
  EXPECT_TRUE(writer->failed());
  EXPECT_EQ(writer->write("x", 1), 0u);
  EXPECT_FALSE(writer->close());
}

TEST(TextStream, WriterCloseReportsALateFailure) {
  // The short write happens only when close hands the buffer on.
  std::unique_ptr<File> writer = make_text_writer(std::make_unique<FullFile>(3));
  EXPECT_EQ(writer->write("a\nb\n", 4), 4u);
  EXPECT_FALSE(writer->close());
}

TEST(TextStream, NullFileKeepsNothing) {
  std::unique_ptr<File> null = make_null_file();
  EXPECT_EQ(null->write("abc", 3), 3u);
  char c;
  EXPECT_EQ(null->read(&c, 1), 0u);
  EXPECT_TRUE(null->at_end());
  EXPECT_TRUE(null->close());
}

}  // namespace
}  // namespace pelmo
