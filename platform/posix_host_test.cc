// The POSIX host on real disk, in a temporary directory.
#include "platform/posix_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "platform/path_rules.h"
#include "testing/temp_dir.h"
#include "testing/listings.h"
#include "testing/run_pelmo.h"

namespace pelmo {
// The name of a way of keeping listings, for the messages of failed cases.
void PrintTo(Listings listings, std::ostream* out) {
  *out << (listings == Listings::kWatched ? "watched" : listings == Listings::kKept ? "kept" : "read anew");
}

namespace {

// True when the host keeps the lists it reads: for the run, or while the
// kernel reports their changes (inotify, on Linux).
bool keeps_lists(Listings listings) {
#if defined(__linux__)
  return listings != Listings::kReadAnew;
#else
  return listings == Listings::kKept;
#endif
}

// A host sees what others change in a directory it has read unless it keeps
// its lists for the run.
bool sees_outside_changes(Listings listings) { return listings != Listings::kKept; }

namespace fs = std::filesystem;

// Every case runs with directories watched, kept for the run, and with each miss reading anew.
class PosixHostTest : public ::testing::TestWithParam<Listings> {
 protected:
  // The program's text for a path below the directory, with backslashes.
  std::string at(std::string_view relative) const {
    std::string path = dir_.path().string() + "\\" + std::string(relative);
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  // The names stored in a directory below the temporary one.
  std::set<std::string> names_in(std::string_view relative) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() / relative)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::string read(std::string_view path, OpenMode mode = OpenMode::kReadBinary) {
    std::unique_ptr<File> file = host_.open(path, mode);
    if (!file) return "<no stream>";
    std::string text;
    char buf[4096];
    while (std::size_t got = file->read(buf, sizeof buf)) text.append(buf, got);
    return text;
  }
  bool write(std::string_view path, std::string_view bytes,
             OpenMode mode = OpenMode::kWriteBinary) {
    std::unique_ptr<File> file = host_.open(path, mode);
    return file && file->write(bytes.data(), bytes.size()) == bytes.size() && file->close();
  }

  testing::TempDir dir_;
  PosixHost host_{GetParam()};
};

TEST_P(PosixHostTest, EveryServiceIgnoresCase) {
  dir_.write("Web/News/Page.htm", "hello");
  EXPECT_EQ(read(at("web\\news\\PAGE.HTM")), "hello");
  EXPECT_EQ(read(at("WEB/NEWS/page.htm")), "hello");
  ASSERT_TRUE(host_.status(at("wEb\\nEwS\\pAgE.hTm")));
  EXPECT_EQ(host_.status(at("web\\news\\page.htm"))->size, 5);
  EXPECT_TRUE(host_.exists(at("WEB\\NEWS")));
  EXPECT_EQ(host_.stored_name(at("web\\news\\page.htm")).value_or("<none>"), "Page.htm");
  EXPECT_EQ(host_.stored_name(at("web\\NEWS")).value_or("<none>"), "News");
  EXPECT_TRUE(host_.set_times(at("web\\news\\PAGE.htm"), 1000000000));
  EXPECT_EQ(host_.status(at("Web\\News\\Page.htm"))->mtime, 1000000000);
  EXPECT_EQ(host_.identity(at("web\\news")), host_.identity(at("Web\\News")));
  ASSERT_TRUE(host_.list_directory(at("WEB\\news")));
  EXPECT_EQ(host_.list_directory(at("WEB\\news"))->size(), 1u);
  EXPECT_TRUE(host_.remove(at("web\\news\\page.HTM")));
  EXPECT_TRUE(names_in("Web/News").empty());
  // Bytes from 0x80 up are compared exactly.
  dir_.write("\xC4pfel.htm", "a");
  EXPECT_FALSE(host_.exists(at("\xE4pfel.htm")));
  EXPECT_TRUE(host_.exists(at("\xC4PFEL.htm")));
}

// Directories are found ignoring case too, also where the last component is
// spelt exactly as stored, and also within a step of a walk.
TEST_P(PosixHostTest, DirectoriesInOtherCaseAreFound) {
  dir_.write("web/news/today.htm", "today");
  dir_.write("web/Img/a.gif", "gif");
  dir_.write("web/Img/deep/b.gif", "b");
  dir_.write("web/Docs/x.htm", "mixed");
  dir_.write("web/DOCS/x.htm", "upper");
  for (const bool stepping : {false, true}) {
    SCOPED_TRACE(stepping ? "within a step" : "outside steps");
    if (stepping) host_.begin_step();
    EXPECT_EQ(read(at("web\\News\\today.htm")), "today");
    EXPECT_EQ(read(at("WEB\\img\\a.gif")), "gif");
    EXPECT_EQ(read(at("Web\\IMG\\Deep\\b.gif")), "b");
    ASSERT_TRUE(host_.status(at("web\\NEWS\\today.htm")));
    EXPECT_EQ(host_.status(at("web\\NEWS\\today.htm"))->size, 5);
    EXPECT_TRUE(host_.exists(at("web\\img\\a.gif")));
    EXPECT_TRUE(host_.exists(at("Web\\News")));
    EXPECT_EQ(host_.stored_name(at("web\\News\\today.htm")).value_or("<none>"), "today.htm");
    EXPECT_EQ(host_.stored_name(at("web\\img\\A.GIF")).value_or("<none>"), "a.gif");
    EXPECT_TRUE(host_.set_times(at("WEB\\NEWS\\today.htm"), 1000000000));
    EXPECT_EQ(host_.status(at("web\\news\\today.htm"))->mtime, 1000000000);
    EXPECT_EQ(host_.identity(at("web\\img\\a.gif")), host_.identity(at("web\\Img\\a.gif")));
    ASSERT_TRUE(host_.list_directory(at("web\\img\\deep")));
    EXPECT_EQ(host_.list_directory(at("web\\img\\deep"))->size(), 1u);
    // Writing goes into the stored directories, also for a new file.
    ASSERT_TRUE(write(at("web\\News\\today.htm"), "new"));
    ASSERT_TRUE(write(at("web\\img\\new.gif"), "n"));
    EXPECT_EQ(names_in("web"), (std::set<std::string>{"DOCS", "Docs", "Img", "news"}));
    EXPECT_EQ(names_in("web/Img"), (std::set<std::string>{"a.gif", "deep", "new.gif"}));
    EXPECT_FALSE(host_.make_directory(at("web\\img\\deep")));  // exists in other case
    EXPECT_TRUE(host_.make_directory(at("web\\IMG\\more")));
    EXPECT_TRUE(host_.rename(at("web\\img\\new.gif"), at("web\\IMG\\more\\moved.gif")));
    EXPECT_TRUE(host_.replace(at("web\\img\\more\\moved.gif"), at("web\\NEWS\\today.htm")));
    EXPECT_EQ(dir_.read("web/news/today.htm"), "n");
    EXPECT_TRUE(host_.remove(at("web\\img\\MORE\\..\\a.gif")));
    EXPECT_FALSE(host_.exists(at("web\\img\\a.gif")));
    ASSERT_TRUE(write(at("web\\img\\a.gif"), "gif"));
    EXPECT_TRUE(fs::remove(dir_.path() / "web/Img/more"));
    ASSERT_TRUE(write(at("web\\news\\today.htm"), "today"));
    if (stepping) host_.end_steps();
  }
  // Of several directories equal ignoring case, the smallest name wins, and the exact one first.
  EXPECT_EQ(read(at("web\\docs\\x.htm")), "upper");
  EXPECT_EQ(read(at("web\\Docs\\x.htm")), "mixed");
  EXPECT_EQ(host_.stored_name(at("web\\dOCS")).value_or("<none>"), "DOCS");
}

// A name written in Windows-1252 finds the entry stored in UTF-8, exactly or
// ignoring ASCII case, when no entry equals it as written.
TEST_P(PosixHostTest, Windows1252NameFindsItsUtf8Entry) {
  dir_.write("web/Modifikasjon str\xc3\xb8mgeneratorer.JPG", "jpg");
  dir_.write("web/\xc3\x86" "ble/\xc3\xa5.htm", "a");
  dir_.write("web/both/\xe6.htm", "latin");
  dir_.write("web/both/\xc3\xa6.htm", "utf8");
  dir_.write("web/undefined/\xc2\x81.htm", "u");
  for (const bool stepping : {false, true}) {
    SCOPED_TRACE(stepping ? "within a step" : "outside steps");
    if (stepping) host_.begin_step();
    EXPECT_EQ(read(at("web\\Modifikasjon str\xf8mgeneratorer.JPG")), "jpg");
    EXPECT_EQ(read(at("WEB\\modifikasjon STR\xf8MGENERATORER.jpg")), "jpg");
    EXPECT_EQ(read(at("web\\\xc6" "ble\\\xe5.htm")), "a");
    EXPECT_EQ(read(at("web\\\xc6" "BLE\\\xe5.HTM")), "a");
    EXPECT_EQ(read(at("web\\both\\\xe6.htm")), "latin");  // the entry as written first
    EXPECT_EQ(read(at("web\\undefined\\\x81.htm")), "u");
    ASSERT_TRUE(host_.status(at("web\\\xc6" "ble\\\xe5.htm")));
    EXPECT_TRUE(host_.exists(at("web\\\xc6" "ble")));
    // The stored name comes back in the caller's encoding, so only case differences show.
    EXPECT_EQ(host_.stored_name(at("web\\modifikasjon str\xf8mgeneratorer.jpg")).value_or("<none>"),
              "Modifikasjon str\xf8mgeneratorer.JPG");
    EXPECT_EQ(host_.stored_name(at("web\\\xc3\x86" "ble")).value_or("<none>"), "\xc3\x86" "ble");
    EXPECT_EQ(host_.stored_name(at("web\\\xc6" "ble")).value_or("<none>"), "\xc6" "ble");
    // The name kept on disk, only where the step found it.
    EXPECT_EQ(host_.utf8_name(at("web\\\xc6" "BLE")).value_or("<none>"), "\xc3\x86" "ble");
    EXPECT_EQ(host_.utf8_name(at("web\\\xc6" "ble\\\xe5.htm")).value_or("<none>"), "\xc3\xa5.htm");
    EXPECT_FALSE(host_.utf8_name(at("web\\both\\\xe6.htm")));  // found as written
    EXPECT_FALSE(host_.utf8_name(at("web\\\xc3\x86" "ble")));   // UTF-8 already
    EXPECT_FALSE(host_.utf8_name(at("web\\\xe6\xe6.htm")));     // nothing there
    // Bytes from 0x80 up still compare exactly, and valid UTF-8 is taken as written.
    EXPECT_FALSE(host_.exists(at("web\\\xe6" "ble")));
    EXPECT_FALSE(host_.exists(at("web\\\xc3\xa6" "ble")));
    // Writing reaches the stored entry; a new entry keeps the bytes as given.
    ASSERT_TRUE(write(at("web\\\xc6" "ble\\\xe5.htm"), "b"));
    EXPECT_EQ(dir_.read("web/\xc3\x86" "ble/\xc3\xa5.htm"), "b");
    ASSERT_TRUE(write(at("web\\\xc6" "ble\\\xf8.htm"), "new"));
    EXPECT_EQ(names_in("web/\xc3\x86" "ble"), (std::set<std::string>{"\xc3\xa5.htm", "\xf8.htm"}));
    EXPECT_TRUE(host_.remove(at("web\\\xc6" "ble\\\xf8.htm")));
    ASSERT_TRUE(write(at("web\\\xc6" "ble\\\xe5.htm"), "a"));
    if (stepping) host_.end_steps();
  }
}

TEST_P(PosixHostTest, ExactSpellingFirstThenSmallestName) {
  dir_.write("page.htm", "lower");
  dir_.write("PAGE.htm", "upper");
  dir_.write("Page.htm", "mixed");
  EXPECT_EQ(read(at("page.htm")), "lower");
  EXPECT_EQ(read(at("Page.htm")), "mixed");
  EXPECT_EQ(read(at("pAGE.htm")), "upper");  // "PAGE.htm" is the smallest in byte order
  EXPECT_EQ(host_.stored_name(at("pagE.HTM")).value_or("<none>"), "PAGE.htm");
}

TEST_P(PosixHostTest, WritingFindsTheStoredSpelling) {
  dir_.write("web/page.htm", "old");
  ASSERT_TRUE(write(at("Web\\Page.htm"), "new"));
  EXPECT_EQ(names_in("web"), (std::set<std::string>{"page.htm"}));
  EXPECT_EQ(dir_.read("web/page.htm"), "new");
  // A new entry takes the last component as given; the directories on the way keep theirs.
  ASSERT_TRUE(write(at("WEB\\New.HTM"), "x"));
  EXPECT_EQ(names_in("web"), (std::set<std::string>{"New.HTM", "page.htm"}));
  EXPECT_FALSE(write(at("missing\\new.htm"), "x"));
}

TEST_P(PosixHostTest, MakeDirectory) {
  dir_.write("Out/x", "");
  EXPECT_TRUE(host_.make_directory(at("Out\\SubDir")));
  EXPECT_EQ(names_in("Out"), (std::set<std::string>{"SubDir", "x"}));
  EXPECT_FALSE(host_.make_directory(at("out\\subdir")));  // exists in other case
  EXPECT_FALSE(host_.make_directory(at("OUT")));
  EXPECT_FALSE(host_.make_directory(at("out\\X")));        // a file of that name
  EXPECT_FALSE(host_.make_directory(at("none\\sub")));     // parent missing
  EXPECT_TRUE(host_.make_directory(at("out\\subdir\\Deep")));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "Out/SubDir/Deep"));
}

TEST_P(PosixHostTest, RenameNeverReplaces) {
  dir_.write("a.htm", "a");
  dir_.write("B.htm", "b");
  EXPECT_FALSE(host_.rename(at("a.htm"), at("B.htm")));
  EXPECT_FALSE(host_.rename(at("a.htm"), at("b.HTM")));
  EXPECT_FALSE(host_.rename(at("missing.htm"), at("c.htm")));
  EXPECT_EQ(dir_.read("a.htm"), "a");
  EXPECT_EQ(dir_.read("B.htm"), "b");
  EXPECT_TRUE(host_.rename(at("A.HTM"), at("C.htm")));
  EXPECT_EQ(names_in(""), (std::set<std::string>{"B.htm", "C.htm"}));
  // A change of letter case of the entry itself is no clash.
  EXPECT_TRUE(host_.rename(at("c.htm"), at("c.HTM")));
  EXPECT_EQ(names_in(""), (std::set<std::string>{"B.htm", "c.HTM"}));
}

// A directory that moves takes the names below it along, however deep they
// were listed: another one moved to its old place shows its own.
TEST_P(PosixHostTest, MovedDirectoryTakesItsNamesAlong) {
  dir_.write("out/a/b/Page.htm", "p");
  dir_.write("out/x/b/Other.htm", "o");
  EXPECT_EQ(host_.stored_name(at("out\\a\\b\\PAGE.htm")).value_or("<none>"), "Page.htm");
  ASSERT_TRUE(host_.rename(at("out\\a"), at("out\\c")));
  ASSERT_TRUE(host_.rename(at("out\\x"), at("out\\a")));
  EXPECT_EQ(host_.stored_name(at("out\\a\\b\\OTHER.htm")).value_or("<none>"), "Other.htm");
  EXPECT_FALSE(host_.exists(at("out\\a\\b\\PAGE.htm")));
  EXPECT_EQ(host_.stored_name(at("out\\c\\B\\PAGE.htm")).value_or("<none>"), "Page.htm");
}

TEST_P(PosixHostTest, ReplaceTakesThePlaceOfTheTarget) {
  dir_.write("Page.htm", "old");
  dir_.write("page.htm.pelmo-part", "new");
  EXPECT_TRUE(host_.replace(at("PAGE.htm.pelmo-part"), at("page.htm")));
  EXPECT_EQ(names_in(""), (std::set<std::string>{"Page.htm"}));
  EXPECT_EQ(dir_.read("Page.htm"), "new");
  dir_.write("n.part", "n");
  EXPECT_TRUE(host_.replace(at("n.part"), at("New.htm")));
  EXPECT_EQ(dir_.read("New.htm"), "n");
  EXPECT_FALSE(host_.replace(at("n.part"), at("New.htm")));  // nothing left to move
}

TEST_P(PosixHostTest, RemoveTakesOnlyFiles) {
  dir_.write("d/f", "");
  EXPECT_FALSE(host_.remove(at("d")));
  EXPECT_FALSE(host_.remove(at("d\\g")));
  EXPECT_TRUE(host_.remove(at("D\\F")));
  EXPECT_FALSE(host_.exists(at("d\\f")));
}

TEST_P(PosixHostTest, RemoveDirectoryTakesOnlyEmptyOnes) {
  dir_.write("full/f", "");
  dir_.write("outside/kept", "");
  fs::create_directories(dir_.path() / "empty");
  fs::create_directory_symlink("outside", dir_.path() / "link");
  fs::create_directories(dir_.path() / "emptied");
  static const struct {
    const char* label;
    const char* path;
    bool removed;
  } kCases[] = {
      {"a file", "full\\f", false},
      {"a folder that holds a file", "full", false},
      {"a link to a folder, never followed", "link", false},
      {"nothing there", "none", false},
      {"an empty folder in other case", "EMPTY", true},
      {"an empty folder", "emptied", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(host_.remove_directory(at(c.path)), c.removed) << c.label;
  }
  EXPECT_EQ(names_in(""), (std::set<std::string>{"full", "link", "outside"}));
  EXPECT_EQ(names_in("outside"), std::set<std::string>{"kept"});
  EXPECT_FALSE(host_.exists(at("empty")));  // what the host keeps of the folder is gone too
}

// "nul" is an ordinary name on a POSIX host (a web may hold a file called NUL,
// also in the current directory); the walk's null output is a stream of its own.
TEST_P(PosixHostTest, NulIsAnOrdinaryName) {
  for (const char* name : {"nul", "NUL", "Nul"}) {
    testing::CurrentDir here(dir_.path());
    EXPECT_TRUE(write(name, "kept\n", OpenMode::kWriteText)) << name;
    EXPECT_EQ(dir_.read(name), "kept\r\n") << name;
    EXPECT_EQ(read(name, OpenMode::kReadText), "kept\n") << name;
    EXPECT_FALSE(host_.status(name)->is_special) << name;
    EXPECT_TRUE(host_.remove(name)) << name;
    EXPECT_FALSE(fs::exists(dir_.path() / name)) << name;
  }
  std::unique_ptr<File> null = host_.open_null();
  ASSERT_TRUE(null);
  EXPECT_EQ(null->write("gone", 4), 4u);
  EXPECT_TRUE(null->close());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_P(PosixHostTest, TextModeOnDisk) {
  ASSERT_TRUE(write(at("t.htm"), "a\nb\r\nc", OpenMode::kWriteText));
  EXPECT_EQ(dir_.read("t.htm"), "a\r\nb\r\r\nc");
  dir_.write("s.htm", "one\r\ntwo\rthree\r\n\x1A" "after\r\n");
  EXPECT_EQ(read(at("s.htm"), OpenMode::kReadText), "one\ntwo\rthree\n");
  EXPECT_EQ(read(at("s.htm"), OpenMode::kReadBinary), "one\r\ntwo\rthree\r\n\x1A" "after\r\n");
}

TEST_P(PosixHostTest, DirectoryIsNoStream) {
  dir_.write("Sub/f", "");
  for (OpenMode mode : {OpenMode::kReadText, OpenMode::kReadBinary, OpenMode::kWriteText,
                        OpenMode::kWriteBinary}) {
    EXPECT_FALSE(host_.open(at("sub"), mode));
  }
  const std::optional<FileStatus> status = host_.status(at("SUB"));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->is_directory);
  EXPECT_EQ(status->size, 0);
}

// A FIFO, a device or a link to one is no stream for reading: the open neither
// blocks nor reads for ever; nor is the null device, named by its path.
TEST_P(PosixHostTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(::mkfifo((dir_.path() / "Pipe").c_str(), 0644), 0);
  fs::create_symlink("Pipe", dir_.path() / "to-pipe");
  fs::create_symlink("/dev/zero", dir_.path() / "Zero.gif");
  dir_.write("plain.htm", "text");
  fs::create_symlink("plain.htm", dir_.path() / "to-plain.htm");
  for (const char* name : {"pipe", "TO-PIPE", "zero.gif"}) {
    EXPECT_FALSE(host_.open(at(name), OpenMode::kReadBinary)) << name;
    EXPECT_FALSE(host_.open(at(name), OpenMode::kReadText)) << name;
    const std::optional<FileStatus> status = host_.status(at(name));
    ASSERT_TRUE(status) << name;
    EXPECT_TRUE(status->is_special) << name;
    EXPECT_FALSE(status->is_directory) << name;
  }
  EXPECT_EQ(read(at("TO-PLAIN.HTM")), "text");
  EXPECT_FALSE(host_.status(at("to-plain.htm"))->is_special);
  EXPECT_FALSE(host_.status(at(""))->is_special);  // a directory
  EXPECT_FALSE(host_.open("/dev/null", OpenMode::kReadBinary));
  EXPECT_TRUE(host_.status("/dev/null")->is_special);
}

TEST_P(PosixHostTest, EmptyPathNamesNothing) {
  EXPECT_FALSE(host_.open("", OpenMode::kReadBinary));
  EXPECT_FALSE(host_.open("", OpenMode::kWriteText));
  EXPECT_FALSE(host_.status(""));
  EXPECT_FALSE(host_.exists(""));
  EXPECT_FALSE(host_.set_times("", 0));
  EXPECT_FALSE(host_.make_directory(""));
  EXPECT_FALSE(host_.remove(""));
  EXPECT_FALSE(host_.rename("", at("x")));
  EXPECT_FALSE(host_.replace(at("x"), ""));
  EXPECT_FALSE(host_.stored_name(""));
  EXPECT_FALSE(host_.list_directory(""));
  EXPECT_FALSE(host_.identity(""));
}

TEST_P(PosixHostTest, PathOverTheLimitFails) {
  dir_.write("index.htm", "i");
  // Both texts name index.htm; only the one within 4095 bytes is read.
  std::string climbs = at("");
  while (climbs.size() + 5 + 9 <= kMaxPathBytes) climbs += "a\\..\\";
  const std::string within = climbs + "index.htm";
  const std::string over = climbs + "a\\..\\index.htm";
  ASSERT_LE(within.size(), kMaxPathBytes);
  ASSERT_GT(over.size(), kMaxPathBytes);
  EXPECT_EQ(read(within), "i");
  EXPECT_FALSE(host_.open(over, OpenMode::kReadBinary));
  EXPECT_FALSE(host_.status(over));
  EXPECT_FALSE(host_.exists(over));
  EXPECT_FALSE(host_.open(over, OpenMode::kWriteBinary));
}

TEST_P(PosixHostTest, RelativePathsAndDotDot) {
  dir_.write("Web/Page.htm", "p");
  dir_.write("Sub/x", "");
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path() / "Sub");
  EXPECT_EQ(read("..\\web\\page.htm"), "p");
  EXPECT_EQ(read("nothing\\..\\..\\WEB\\.\\page.htm"), "p");
  EXPECT_TRUE(host_.exists("X"));
  EXPECT_TRUE(host_.exists("."));
  fs::current_path(before);
}

TEST_P(PosixHostTest, ListingReportsEveryEntry) {
  dir_.write("d/.hidden", "12");
  dir_.write("d/Page.htm", "12345");
  dir_.write("d/Sub/inner", "1");
  fs::create_directory_symlink(dir_.path() / "d", dir_.path() / "d/up");  // a loop
  fs::create_symlink("Page.htm", dir_.path() / "d/to-file");
  fs::create_symlink("gone", dir_.path() / "d/dangling");
  fs::create_symlink("self", dir_.path() / "d/self");  // ELOOP when followed
  const std::optional<std::vector<DirEntry>> entries = host_.list_directory(at("D"));
  ASSERT_TRUE(entries);
  std::string shown;
  for (const DirEntry& e : *entries) {
    shown += e.name + ":" + std::to_string(e.size) + (e.is_directory ? "/" : "") + " ";
  }
  EXPECT_EQ(shown, ".hidden:2 Page.htm:5 Sub:0/ dangling:0 self:0 to-file:5 up:0 ");
  EXPECT_FALSE(host_.list_directory(at("d\\Page.htm")));
  EXPECT_FALSE(host_.list_directory(at("none")));
}

// Names in plain byte order, also where they share their first eight bytes or
// one is the start of another, and bytes from 0x80 up after all ASCII.
TEST_P(PosixHostTest, ListingIsInByteOrder) {
  const std::vector<std::string> names = {
      "abcdefgh1", "abcdefgh", "abcdefgh0", "abcdefgI", "abcdefghij", "a", "B", "\xe4x",
      "abcdefg", "abcdefgh\xe4", "Z\x80", "_"};
  for (const std::string& name : names) dir_.write("d/" + name, "");
  const std::optional<std::vector<DirEntry>> entries = host_.list_directory(at("d"));
  ASSERT_TRUE(entries);
  std::vector<std::string> got;
  for (const DirEntry& e : *entries) got.push_back(e.name);
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_P(PosixHostTest, SizesOverTwoGigabytes) {
  const fs::path big = dir_.write("Big.bin", "");
  const std::uintmax_t size = (std::uintmax_t{5} << 30) + 7;  // sparse: takes no room
  fs::resize_file(big, size);
  ASSERT_TRUE(host_.status(at("big.bin")));
  EXPECT_EQ(host_.status(at("big.bin"))->size, static_cast<std::int64_t>(size));
  EXPECT_EQ(host_.list_directory(at(""))->at(0).size, static_cast<std::int64_t>(size));
}

// Times are set and read with every digit the host keeps, after 2038 and before 1970 too.
TEST_P(PosixHostTest, TimesAtFullPrecision) {
  dir_.write("T.htm", "");
  static const FileTime kTimes[] = {{4102444800, 0}, {4102444800, 999999999}, {2147483648, 1},
                                    {1, 500000000}, {0, 0}, {-86400, 123456789}};
  for (const FileTime& t : kTimes) {
    const std::string label = std::to_string(t.seconds) + "." + std::to_string(t.nanoseconds);
    ASSERT_TRUE(host_.set_times(at("t.htm"), t)) << label;
    const std::optional<FileStatus> status = host_.status(at("t.htm"));
    ASSERT_TRUE(status) << label;
    EXPECT_EQ(status->mtime.seconds, t.seconds) << label;
    EXPECT_EQ(status->mtime.nanoseconds, t.nanoseconds) << label;
    struct stat st;
    ASSERT_EQ(::stat((dir_.path() / "T.htm").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, t.seconds) << "access time " << label;
    EXPECT_EQ(st.st_atim.tv_nsec, t.nanoseconds) << "access time " << label;
  }
  // Two times within one second order as the host keeps them.
  EXPECT_LT(FileTime(7, 1), FileTime(7, 2));
  EXPECT_LT(FileTime(-1, 999999999), FileTime(0, 0));
  host_.end_steps();
}

TEST_P(PosixHostTest, IdentityNamesTheDirectory) {
  dir_.write("Web/x", "");
  dir_.write("Other/x", "");
  fs::create_directory_symlink(dir_.path() / "Web", dir_.path() / "link");
  const std::optional<FileIdentity> web = host_.identity(at("web\\"));
  ASSERT_TRUE(web);
  EXPECT_EQ(host_.identity(at(".\\Web\\.")), web);
  EXPECT_EQ(host_.identity(at("Other\\..\\WEB")), web);
  EXPECT_EQ(host_.identity(at("LINK")), web);
  EXPECT_NE(host_.identity(at("other")), web);
  EXPECT_FALSE(host_.identity(at("none")));
}

TEST_P(PosixHostTest, StreamsReportFailures) {
  // A full device: the buffered bytes fail when close hands them on, a large block at once.
  std::unique_ptr<File> small = host_.open("/dev/full", OpenMode::kWriteBinary);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->write("abc", 3), 3u);
  EXPECT_FALSE(small->close());
  EXPECT_TRUE(small->close());  // later calls report nothing more
  std::unique_ptr<File> large = host_.open("/dev/full", OpenMode::kWriteBinary);
  const std::string block(3 * kFileBufferSize, 'b');
  EXPECT_LT(large->write(block.data(), block.size()), block.size());
  EXPECT_TRUE(large->failed());
  EXPECT_FALSE(large->close());
}

TEST_P(PosixHostTest, LargeFilesPassWhole) {
  std::string bytes;
  for (std::size_t i = 0; i < 5 * kFileBufferSize + 123; ++i) {
    bytes += static_cast<char>((i * 7919) >> 3);
  }
  ASSERT_TRUE(write(at("blob"), bytes));
  EXPECT_EQ(dir_.read("blob"), bytes);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{1000}, 2 * kFileBufferSize}) {
    std::unique_ptr<File> in = host_.open(at("BLOB"), OpenMode::kReadBinary);
    std::string got;
    std::string buf(chunk, '\0');
    while (std::size_t n = in->read(buf.data(), chunk)) got.append(buf, 0, n);
    EXPECT_TRUE(in->at_end()) << chunk;
    EXPECT_FALSE(in->failed()) << chunk;
    EXPECT_EQ(got, bytes) << chunk;
  }
}

// Within a step a read stream knows the size the step's status saw: every
// byte still arrives in any chunk size, the end comes only after the last one,
// and a file that grew or shrank since the status is read as it is now.
TEST_P(PosixHostTest, ReadsWithinAStepEndAtTheEnd) {
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>('a' + i % 26);
  dir_.write("whole.bin", bytes);
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                  std::size_t{10000}, std::size_t{65536}}) {
    host_.begin_step();
    ASSERT_TRUE(host_.status(at("whole.bin")));
    std::unique_ptr<File> in = host_.open(at("whole.bin"), OpenMode::kReadBinary);
    ASSERT_TRUE(in);
    std::string got;
    std::string buf(chunk, '\0');
    while (!in->at_end()) {
      const std::size_t n = in->read(buf.data(), chunk);
      if (n == 0) break;
      got.append(buf, 0, n);
    }
    EXPECT_TRUE(in->at_end()) << chunk;
    EXPECT_EQ(got, bytes) << chunk;
  }
  static const struct {
    const char* label;
    std::size_t now;  // bytes of the file when it is opened, after a status saw 100
  } kCases[] = {{"grown", 150}, {"shrunk", 60}, {"same", 100}};
  for (const auto& c : kCases) {
    dir_.write("changing.bin", bytes.substr(0, 100));
    host_.begin_step();
    ASSERT_TRUE(host_.status(at("changing.bin")));
    dir_.write("changing.bin", bytes.substr(0, c.now));
    EXPECT_EQ(read(at("changing.bin")), bytes.substr(0, c.now)) << c.label;
  }
  host_.end_steps();
}

// Every level of a deep chain, some stored in other case: the part spelt
// exactly is skipped as a whole, the rest resolved component by component.
TEST_P(PosixHostTest, EachLevelOfADeepPathResolves) {
  constexpr int kLevels = 24;
  const std::set<int> capital = {0, 3, 11, 12, 23};
  std::string stored;  // on disk
  std::string spelt;   // as a link writes it: lower case throughout
  std::vector<std::string> spelt_at, stored_at;
  for (int level = 0; level < kLevels; ++level) {
    const std::string name = std::string(capital.count(level) ? "L" : "l") + std::to_string(level);
    stored += name + "/";
    spelt += "l" + std::to_string(level) + "/";
    dir_.write(stored + "p.htm", std::to_string(level));
    spelt_at.push_back(spelt);
    stored_at.push_back(stored);
  }
  for (const bool stepping : {false, true}) {
    for (int level = 0; level < kLevels; ++level) {
      SCOPED_TRACE("level " + std::to_string(level) + (stepping ? " in a step" : ""));
      if (stepping) host_.begin_step();
      const std::string here = spelt_at[level];
      EXPECT_EQ(read(at(here + "p.htm")), std::to_string(level));
      EXPECT_EQ(host_.stored_name(at(here.substr(0, here.size() - 1))).value_or("<none>"),
                (capital.count(level) ? "L" : "l") + std::to_string(level));
      EXPECT_FALSE(host_.status(at(here + "none/p.htm")));
      EXPECT_FALSE(host_.exists(at(here + "none")));
      const std::string made = stepping ? "Made" : "New";
      EXPECT_TRUE(host_.make_directory(at(here + made)));
      EXPECT_TRUE(write(at(here + made + "/q.htm"), "q"));
      EXPECT_TRUE(host_.remove(at(here + made + "/Q.htm")));
      EXPECT_EQ(names_in(stored_at[level] + made), std::set<std::string>{});
    }
    host_.end_steps();
  }
}

// A file written without a name shows up only when it takes one, and never
// takes the name of an entry that is there in any letter case.
TEST_P(PosixHostTest, UnnamedFileTakesItsNameWhenWhole) {
  dir_.write("Out/keep", "");
  fs::create_symlink("nowhere", dir_.path() / "Out/dangling");
  std::unique_ptr<File> file = host_.open_unnamed(at("out\\New.htm"), OpenMode::kWriteText);
  if (!file) GTEST_SKIP() << "this file system makes no unnamed files";
  const std::set<std::string> before = {"dangling", "keep"};
  ASSERT_EQ(file->write("a\n", 2), 2u);
  EXPECT_EQ(names_in("Out"), before);
  EXPECT_EQ(file->finish(1000000000), 3);
  EXPECT_FALSE(file->link(at("out\\KEEP")));      // there in other case
  EXPECT_FALSE(file->link(at("out\\dangling")));  // a link that leads nowhere is there too
  EXPECT_FALSE(file->link(at("none\\New.htm")));  // no such directory
  EXPECT_EQ(names_in("Out"), before);
  ASSERT_TRUE(file->link(at("OUT\\New.htm")));
  EXPECT_TRUE(file->close());
  EXPECT_EQ(dir_.read("Out/New.htm"), "a\r\n");
  EXPECT_EQ(host_.status(at("out\\new.htm"))->mtime, 1000000000);
  // One that never takes a name leaves nothing, and a name taken is not taken again.
  file = host_.open_unnamed(at("out\\other.gif"), OpenMode::kWriteBinary);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->write("b", 1), 1u);
  EXPECT_FALSE(file->link(at("out\\new.HTM")));
  file.reset();
  EXPECT_EQ(names_in("Out"), (std::set<std::string>{"New.htm", "dangling", "keep"}));
  EXPECT_FALSE(host_.open_unnamed(at("none\\x.htm"), OpenMode::kWriteBinary));
  // In a directory this host made, a name free when the file was opened is
  // not taken once the host has put it there in other case meanwhile.
  ASSERT_TRUE(host_.make_directory(at("made")));
  for (const bool stepping : {false, true}) {
    if (stepping) host_.begin_step();
    const std::string n = std::to_string(stepping);
    file = host_.open_unnamed(at("made\\p" + n + ".htm"), OpenMode::kWriteBinary);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write(at("made\\P" + n + ".HTM"), "w"));
    EXPECT_FALSE(file->link(at("made\\p" + n + ".htm")));
    EXPECT_TRUE(file->link(at("made\\q" + n + ".htm")));
    file.reset();
  }
  host_.end_steps();
  EXPECT_EQ(names_in("made"), (std::set<std::string>{"P0.HTM", "P1.HTM", "q0.htm", "q1.htm"}));
}

// In a directory the host made, the names its list lacks are missing without
// a look at the disk, and what this host adds, removes or renames there is
// seen at once. What another process puts there is seen where the host reads
// each miss anew; a host that watches keeps a directory it made without a
// watch, so, like a host that keeps its lists, it sees only an exact spelling
// that no kept list tells missing. In a directory it did not make, a host
// that watches sees every outside change at the next step.
TEST_P(PosixHostTest, MadeDirectoryTellsWhatIsMissing) {
  const bool watched = GetParam() == Listings::kWatched;
  ASSERT_TRUE(host_.make_directory(at("out")));
  for (int i = 0; i < 4; ++i) {
    host_.begin_step();
    const std::string name = at("out\\p" + std::to_string(i) + ".htm");
    EXPECT_FALSE(host_.status(name)) << i;
    ASSERT_TRUE(write(name, "x"));
    EXPECT_TRUE(host_.status(name)) << i;
    EXPECT_TRUE(host_.status(at("OUT\\P" + std::to_string(i) + ".HTM"))) << i;
  }
  host_.begin_step();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(host_.status(at("out\\p" + std::to_string(i) + ".htm"))) << i;
  // The host's own changes, seen within the step that makes them.
  ASSERT_TRUE(host_.rename(at("out\\p1.htm"), at("out\\Moved.htm")));
  EXPECT_FALSE(host_.status(at("out\\P1.htm")));
  EXPECT_EQ(host_.stored_name(at("out\\MOVED.HTM")).value_or("<none>"), "Moved.htm");
  ASSERT_TRUE(host_.remove(at("out\\P2.HTM")));
  EXPECT_FALSE(host_.status(at("out\\p2.htm")));
  EXPECT_FALSE(host_.exists(at("out\\P2.htm")));
  ASSERT_TRUE(host_.make_directory(at("out\\Sub")));
  ASSERT_TRUE(write(at("out\\sub\\Page.htm"), "s"));
  EXPECT_EQ(host_.stored_name(at("out\\SUB\\page.HTM")).value_or("<none>"), "Page.htm");
  // A made directory that the host renames is found under its new name only.
  ASSERT_TRUE(host_.rename(at("out\\sub"), at("out\\Renamed")));
  EXPECT_FALSE(host_.status(at("out\\sub\\page.htm")));
  EXPECT_FALSE(host_.exists(at("out\\SUB")));
  EXPECT_EQ(host_.stored_name(at("out\\renamed\\PAGE.htm")).value_or("<none>"), "Page.htm");
  EXPECT_FALSE(host_.status(at("out\\renamed\\other.htm")));
  // A forked child answers from what it inherited and sees its own changes.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host_.begin_step();
    bool right = !host_.status(at("out\\child.htm")) && host_.status(at("out\\P3.htm"));
    right = right && write(at("out\\Child.htm"), "c");
    right = right && host_.stored_name(at("out\\CHILD.htm")).value_or("") == "Child.htm";
    ::_exit(right ? 0 : 1);
  }
  int child_status = -1;
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  EXPECT_TRUE(WIFEXITED(child_status) && WEXITSTATUS(child_status) == 0) << "the child's answers";

  // From outside: into the made directory, and into one the host did not make.
  dir_.write("web/keep", "");
  host_.begin_step();
  EXPECT_FALSE(host_.status(at("web\\other.htm")));  // the directory is read now
  for (const char* dir : {"out", "web", "out/Renamed"}) {
    dir_.write(std::string(dir) + "/plain.htm", "o");
    dir_.write(std::string(dir) + "/Other.htm", "o");
  }
  fs::remove(dir_.path() / "out/p0.htm");
  fs::remove(dir_.path() / "web/keep");
  host_.begin_step();
  EXPECT_EQ(host_.status(at("out\\plain.htm")).has_value(), !watched);
  EXPECT_EQ(host_.status(at("out\\other.htm")).has_value(), GetParam() == Listings::kReadAnew);
  EXPECT_FALSE(host_.status(at("out\\p0.htm")));
  if (sees_outside_changes(GetParam())) {
    for (const char* dir : {"web", "out\\renamed"}) {
      EXPECT_TRUE(host_.status(at(std::string(dir) + "\\plain.htm"))) << dir;
      EXPECT_EQ(host_.stored_name(at(std::string(dir) + "\\OTHER.htm")).value_or("<none>"), "Other.htm") << dir;
    }
    EXPECT_FALSE(host_.status(at("web\\keep")));
  }
  // A case variant put into a made directory from outside: only a host that
  // reads anew writes into it; the others make their own file beside it.
  dir_.write("out/Late.htm", "o");
  host_.begin_step();
  ASSERT_TRUE(write(at("out\\late.htm"), "mine"));
  EXPECT_EQ(names_in("out").count("late.htm"), GetParam() == Listings::kReadAnew ? 0u : 1u);
  EXPECT_EQ(dir_.read("out/Late.htm"), GetParam() == Listings::kReadAnew ? "mine" : "o");
  host_.end_steps();
  EXPECT_FALSE(host_.status(at("out\\none.htm")));
}

TEST_P(PosixHostTest, ExactSpellingReadsNoDirectory) {
  dir_.write("web/sub/page.htm", "p");
  EXPECT_EQ(read(at("web\\sub\\page.htm")), "p");
  EXPECT_TRUE(host_.status(at("web\\sub\\page.htm")));
  EXPECT_TRUE(host_.exists(at("web\\sub")));
  EXPECT_TRUE(host_.set_times(at("web\\sub\\page.htm"), 5));
  EXPECT_EQ(host_.stored_name(at("web\\sub\\page.htm")).value_or(""), "page.htm");
  EXPECT_EQ(host_.directory_reads(), 0u);
}

TEST_P(PosixHostTest, DirectoryReadOnceForManyNewFiles) {
  dir_.write("out/keep", "");
  for (int i = 0; i < 200; ++i) {
    const std::string name = at("out\\f" + std::to_string(i) + ".htm");
    EXPECT_FALSE(host_.status(name));
    ASSERT_TRUE(write(name + ".pelmo-part", "x"));
    ASSERT_TRUE(host_.replace(name + ".pelmo-part", name));
  }
  EXPECT_EQ(names_in("out").size(), 201u);
  if (keeps_lists(GetParam())) {
    EXPECT_LE(host_.directory_reads(), 2u);
  }
}

TEST_P(PosixHostTest, ChangesFromOutsideAreSeen) {
  if (!sees_outside_changes(GetParam())) GTEST_SKIP() << "this host keeps its lists";
  dir_.write("out/a", "");
  EXPECT_FALSE(host_.exists(at("out\\LATE.htm")));  // the directory is read now
  dir_.write("out/Late.htm", "l");
  EXPECT_EQ(host_.stored_name(at("out\\LATE.htm")).value_or("<none>"), "Late.htm");
  fs::rename(dir_.path() / "out/Late.htm", dir_.path() / "out/Moved.htm");
  EXPECT_FALSE(host_.exists(at("out\\late.htm")));
  EXPECT_EQ(read(at("out\\MOVED.htm")), "l");
  fs::remove(dir_.path() / "out/Moved.htm");
  EXPECT_FALSE(host_.exists(at("out\\moved.htm")));
  // The directory itself replaced by another of the same name.
  fs::remove_all(dir_.path() / "out");
  dir_.write("out/Fresh", "");
  EXPECT_TRUE(host_.exists(at("out\\FRESH")));
  EXPECT_FALSE(host_.exists(at("out\\A")));
}

// A forked child shares the parent's kernel objects: each process must still
// see every change, and neither may take the other's reports of them.
TEST_P(PosixHostTest, ForkedChildAndParentBothSeeChanges) {
  if (!sees_outside_changes(GetParam())) GTEST_SKIP() << "this host keeps its lists";
  dir_.write("out/a", "");
  host_.begin_step();
  EXPECT_FALSE(host_.exists(at("out\\LATE.htm")));  // the directory is read now
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host_.begin_step();
    bool right = !host_.exists(at("out\\CHILD.htm"));
    dir_.write("out/Child.htm", "c");
    host_.begin_step();
    right = right && host_.stored_name(at("out\\CHILD.htm")).value_or("") == "Child.htm";
    ::_exit(right ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's answers";
  // The child's file was made after the parent read the directory.
  dir_.write("out/Late.htm", "l");
  host_.begin_step();
  EXPECT_EQ(host_.stored_name(at("out\\CHILD.htm")).value_or("<none>"), "Child.htm");
  EXPECT_EQ(host_.stored_name(at("out\\LATE.htm")).value_or("<none>"), "Late.htm");
  host_.end_steps();
}

TEST_P(PosixHostTest, FinishStampsAndMeasuresTheOpenStream) {
  std::unique_ptr<File> text = host_.open(at("a.htm"), OpenMode::kWriteText);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->write("x\ny\n", 4), 4u);
  EXPECT_EQ(text->finish(FileTime(4102444800, 250)).value_or(-1), 6);  // CR LF counted, in 2100
  ASSERT_TRUE(text->close());
  const std::optional<FileStatus> status = host_.status(at("a.htm"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mtime.seconds, 4102444800);
  EXPECT_EQ(status->mtime.nanoseconds, 250);
  EXPECT_EQ(status->size, 6);
  // Without a time only the size; a stream for reading offers nothing.
  std::unique_ptr<File> binary = host_.open(at("b.bin"), OpenMode::kWriteBinary);
  ASSERT_TRUE(binary);
  ASSERT_EQ(binary->write("abc", 3), 3u);
  EXPECT_EQ(binary->finish(std::nullopt).value_or(-1), 3);
  EXPECT_TRUE(binary->close());
  std::unique_ptr<File> in = host_.open(at("b.bin"), OpenMode::kReadBinary);
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->finish(std::nullopt));
  // A longer file written anew, also under another spelling, measures what this stream wrote.
  dir_.write("Old.bin", "twelve bytes");
  for (const char* name : {"Old.bin", "OLD.BIN"}) {
    std::unique_ptr<File> again = host_.open(at(name), OpenMode::kWriteBinary);
    ASSERT_TRUE(again) << name;
    ASSERT_EQ(again->write("ab", 2), 2u);
    EXPECT_EQ(again->finish(std::nullopt).value_or(-1), 2) << name;
    EXPECT_TRUE(again->close());
    EXPECT_EQ(fs::file_size(dir_.path() / "Old.bin"), 2u) << name;
  }
}

// Steps of a walk: a host that reads the reports once per step must answer
// every lookup as a host that reads each directory anew, after its own changes
// within the step and after changes from outside made before the step began.
TEST_P(PosixHostTest, StepsAnswerAsAFreshLook) {
  // A host that keeps its lists is shown only its own changes; one that
  // watches, outside changes only in "out", which it did not make.
  const bool from_outside = sees_outside_changes(GetParam());
  const bool outside_anywhere = GetParam() == Listings::kReadAnew;
  static const char* const kPaths[] = {
      "out\\a.htm", "out\\A.htm", "out\\Page.htm", "out\\page.HTM", "out\\PAGE.htm.part",
      "out\\page.htm.part", "out\\sub", "out\\SUB", "out\\sub\\x", "out\\SUB\\X",
      "out\\Sub\\y.htm", "out\\sub\\Y.HTM", "out\\sub\\x\\Z.htm", "out\\SUB\\X\\z.htm",
  };
  constexpr std::size_t kCount = sizeof kPaths / sizeof kPaths[0];
  dir_.write("out/keep", "");
  PosixHost fresh(Listings::kReadAnew);
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  host_.begin_step();
  for (int op = 0; op < 400; ++op) {
    const std::string p = at(kPaths[next(kCount)]);
    const std::string q = at(kPaths[next(kCount)]);
    std::string what;
    switch (next(8)) {
      case 0: what = "write " + p; write(p, std::to_string(op)); break;
      case 1: what = "mkdir " + p; host_.make_directory(p); break;
      case 2: what = "rename " + p + " " + q; host_.rename(p, q); break;
      case 3: what = "replace " + p + " " + q; host_.replace(p, q); break;
      case 4: what = "remove " + p; host_.remove(p); break;
      case 5: {
        if (!from_outside) {
          what = "step";
          host_.begin_step();
          break;
        }
        // From outside, then a new step: seen from here on.
        std::string relative = kPaths[next(kCount)];
        std::replace(relative.begin(), relative.end(), '\\', '/');
        if (!outside_anywhere && relative.find('/') != relative.rfind('/')) {
          relative.erase(relative.find('/', 4));  // its directory, an entry of "out"
        }
        const fs::path raw = dir_.path() / relative;
        what = "outside " + raw.string();
        std::error_code ignored;
        if (next(2) == 0) {
          fs::remove(raw, ignored);
        } else if (fs::is_directory(raw.parent_path())) {
          dir_.write(relative, "o");
        }
        host_.begin_step();
        break;
      }
      case 6: what = "step"; host_.begin_step(); break;
      default: what = "end"; host_.end_steps(); host_.begin_step(); break;
    }
    for (const char* const relative : kPaths) {
      const std::string path = at(relative);
      ASSERT_EQ(host_.exists(path), fresh.exists(path)) << what << " then exists " << relative;
      ASSERT_EQ(host_.stored_name(path), fresh.stored_name(path))
          << what << " then stored_name " << relative;
      const std::optional<FileStatus> got = host_.status(path);
      const std::optional<FileStatus> want = fresh.status(path);
      ASSERT_EQ(got.has_value(), want.has_value()) << what << " then status " << relative;
      if (got) {
        ASSERT_EQ(got->size, want->size) << what << " then status " << relative;
      }
    }
  }
  host_.end_steps();
}

INSTANTIATE_TEST_SUITE_P(Host, PosixHostTest, testing::all_listings(), testing::listings_name);

}  // namespace
}  // namespace pelmo
