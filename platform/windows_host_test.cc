#include "platform/windows_host.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_rules.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so a test can compare the directory's whole
// contents with an exact list.
class WindowsHostTest : public ::testing::Test {
 protected:
  // The program's text for a name below the test's directory, with backslashes.
  std::string at(std::string_view name) const {
    std::string path = dir_.path().string() + "\\" + std::string(name);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  bool write(std::string_view name, std::string_view bytes, OpenMode mode = OpenMode::kWriteBinary) {
    std::unique_ptr<File> file = host_.open(at(name), mode);
    if (!file) return false;
    // The byte count is kept and close() is called first in the return, so the file is closed even
    // after a short write, and either failure makes the result false.
    const bool whole = file->write(bytes.data(), bytes.size()) == bytes.size();
    return file->close() && whole;
  }
  std::string read(std::string_view name, OpenMode mode = OpenMode::kReadBinary) {
    std::unique_ptr<File> file = host_.open(at(name), mode);
    // A file that cannot be opened gives "(none)", which keeps it apart from an empty file, read
    // as "".
    if (!file) return "(none)";
    std::string bytes;
    char buf[7];  // small reads cross every block edge
    for (std::size_t got; (got = file->read(buf, sizeof buf)) > 0;) bytes.append(buf, got);
    return bytes;
  }
  // The names stored in the test's directory, as Windows holds them.
  std::vector<std::wstring> disk_names() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().wstring());
    }
    // directory_iterator promises no order. The sort is by UTF-16 unit, so capitals come before
    // small letters and "Gr..." (0x47) before U+00C6; expected lists must be written in that
    // order.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  WindowsHost host_;
};

TEST(WindowsPath, ProgramTextsBecomeLongPaths) {
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  const std::wstring here = std::wstring(L"\\\\?\\") + cwd;
  static const struct {
    const char* text;
    std::wstring expected;  // empty: names nothing
  } kCases[] = {
      {"C:\\Homepage\\www\\index.html", L"\\\\?\\C:\\Homepage\\www\\index.html"},
      {"c:/a/./b//c.htm", L"\\\\?\\c:\\a\\b\\c.htm"},
      {"C:\\a\\..\\..\\b.htm", L"\\\\?\\C:\\b.htm"},  // '..' stops at the drive's root
      {"C:\\", L"\\\\?\\C:\\"},
      {"\\\\server\\share\\x\\y.htm", L"\\\\?\\UNC\\server\\share\\x\\y.htm"},
      {"\\\\?\\D:\\deep\\x.htm", L"\\\\?\\D:\\deep\\x.htm"},
      {"Gr\xf8n \x80.htm", here + L"\\Gr\u00f8n \u20ac.htm"},  // Windows-1252 into UTF-16
      {"page.htm:stream", L""},   // a stream of a file is no name of the web
      {"a*.htm", L""},
      {"a?.htm", L""},
      {"x\\a|b", L""},
      {"tab\there", L""},
      {"", L""},
  };
  for (const auto& c : kCases) {
    const std::optional<std::wstring> got = windows_path(c.text);
    if (c.expected.empty()) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.expected) << c.text;
    }
  }
  // A relative text is taken against the current directory, '..' climbing above it.
  const std::optional<std::wstring> up = windows_path("..\\x.htm");
  ASSERT_TRUE(up);
  // Cutting at the last backslash gives the parent: from \\?\C:\w\t the expected path is
  // \\?\C:\w\x.htm.
  EXPECT_EQ(*up, here.substr(0, here.rfind(L'\\')) + L"\\x.htm");
  // The limit counts the bytes of the program's text, not the path made from it: kMaxPathBytes
  // letters pass although the current directory is still put before them, and one letter more is
  // refused.
  EXPECT_FALSE(windows_path(std::string(kMaxPathBytes + 1, 'a')));
  EXPECT_TRUE(windows_path(std::string(kMaxPathBytes, 'a')));
}

TEST_F(WindowsHostTest, NamesKeepTheirCaseAndAreFoundInAnyCase) {
  ASSERT_TRUE(write("Page.htm", "one"));
  ASSERT_TRUE(host_.make_directory(at("Images")));
  EXPECT_FALSE(host_.make_directory(at("IMAGES"))) << "exists in other case";
  // Writing in other case writes the stored file and keeps its name.
  ASSERT_TRUE(write("PAGE.HTM", "two"));
  EXPECT_EQ(read("page.htm"), "two");
  EXPECT_EQ(disk_names(), (std::vector<std::wstring>{L"Images", L"Page.htm"}));
  EXPECT_EQ(host_.stored_name(at("page.HTM")), "Page.htm");
  EXPECT_EQ(host_.stored_name(at("images")), "Images");
  EXPECT_FALSE(host_.stored_name(at("missing.htm")));
  // The '..' is taken away by text before the directory is asked, so the name found is that of the
  // test's directory, not "..".
  EXPECT_EQ(host_.stored_name(at("images\\..")), dir_.path().filename().string());
  EXPECT_TRUE(host_.exists(at("IMAGES\\..\\pAGE.htm")));
  const std::optional<FileStatus> st = host_.status(at("images"));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->is_directory);
  EXPECT_EQ(st->size, 0);
  // A directory is not a file.
  EXPECT_EQ(host_.open(at("Images"), OpenMode::kReadBinary), nullptr);
  EXPECT_EQ(host_.open(at("Images"), OpenMode::kWriteBinary), nullptr);
}

TEST_F(WindowsHostTest, RenameNeverReplacesAndReplaceDoes) {
  ASSERT_TRUE(write("a.htm", "a"));
  ASSERT_TRUE(write("B.htm", "b"));
  EXPECT_FALSE(host_.rename(at("a.htm"), at("b.HTM"))) << "taken in other case";
  EXPECT_EQ(read("B.htm"), "b");
  // The target exists, since Windows finds a.htm under that name, but it is the source itself; the
  // rule against replacing must let this through or a name's case could never be changed.
  EXPECT_TRUE(host_.rename(at("a.htm"), at("A.htm"))) << "a change of its own case";
  EXPECT_EQ(host_.stored_name(at("a.htm")), "A.htm");
  EXPECT_TRUE(host_.rename(at("A.htm"), at("A.htm")));
  EXPECT_TRUE(host_.rename(at("A.htm"), at("c.htm")));
  // A replace overwrites, and the file replaced keeps its stored name.
  EXPECT_TRUE(host_.replace(at("c.htm"), at("b.htm")));
  EXPECT_EQ(disk_names(), (std::vector<std::wstring>{L"B.htm"}));
  EXPECT_EQ(read("B.htm"), "a");
  EXPECT_TRUE(host_.remove(at("b.htm")));
  EXPECT_FALSE(host_.exists(at("B.htm")));
  EXPECT_FALSE(host_.remove(at("b.htm")));
}

TEST_F(WindowsHostTest, IdentityIsVolumeAndFileIndex) {
  ASSERT_TRUE(write("x.htm", "x"));
  ASSERT_TRUE(write("y.htm", "y"));
  ASSERT_TRUE(host_.make_directory(at("sub")));
  const std::optional<FileIdentity> x = host_.identity(at("x.htm"));
  ASSERT_TRUE(x);
  EXPECT_NE(x->inode, 0u);
  // Another spelling of the same file must give an equal identity, as callers can tell by it that
  // two paths meet.
  EXPECT_EQ(host_.identity(at("sub\\..\\X.HTM")), x);
  EXPECT_NE(host_.identity(at("y.htm")), x);
  EXPECT_NE(host_.identity(at("sub")), host_.identity(dir_.path().string()));
  EXPECT_FALSE(host_.identity(at("none.htm")));
  // The directory's chain runs up to the drive's root, itself first.
  const std::optional<std::vector<FileIdentity>> chain = host_.ancestry(at("sub"));
  ASSERT_TRUE(chain);
  // Three is the least possible: sub, the test's directory and at least the root above it.
  ASSERT_GE(chain->size(), 3u);
  EXPECT_EQ(chain->at(0), host_.identity(at("sub")));
  EXPECT_EQ(chain->at(1), host_.identity(dir_.path().string()));
  EXPECT_FALSE(host_.ancestry(at("x.htm"))) << "a file has none";
}

TEST_F(WindowsHostTest, Windows1252NamesAreStoredAsTheirCharacters) {
  ASSERT_TRUE(write("Gr\xf8n \x80.gif", "g"));
  // The literal is split because a hex escape takes as many hex digits as follow, and 'b' is one:
  // "\xc6ble" would be read as \xc6b.
  ASSERT_TRUE(host_.make_directory(at("\xc6" "ble")));
  EXPECT_EQ(disk_names(), (std::vector<std::wstring>{L"Gr\u00f8n \u20ac.gif", L"\u00c6ble"}));
  const std::optional<std::vector<DirEntry>> list = host_.list_directory(dir_.path().string());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->at(0).name, "Gr\xf8n \x80.gif");
  EXPECT_EQ(list->at(0).size, 1);
  EXPECT_EQ(list->at(1).name, "\xc6" "ble");
  EXPECT_TRUE(list->at(1).is_directory);
  // A name Windows-1252 has no character for comes back with '?' in its place.
  ASSERT_TRUE(fs::create_directory(dir_.path() / L"\u03b1"));
  // The new entry is expected first because '?' (0x3F) comes before 'G' (0x47); by its stored
  // character, U+03B1, it would come last.
  EXPECT_EQ(host_.list_directory(dir_.path().string())->at(0).name, "?");
  EXPECT_EQ(host_.stored_name(at("\xc6" "BLE")), "\xc6" "ble");
}

TEST_F(WindowsHostTest, PathsPastTheOldLimitOf260) {
  std::string deep;
  for (int i = 0; i < 12; ++i) {
    deep += std::string(40, static_cast<char>('a' + i)) + "\\";
    // One level is made per pass, the parent always before its child, and the text ends in a
    // backslash that make_directory must accept.
    ASSERT_TRUE(host_.make_directory(at(deep))) << deep.size();
  }
  const std::string file = deep + "page.htm";
  // Twelve levels of 41 bytes make 492, and "page.htm" brings that to 500 before the test's
  // directory is added.
  ASSERT_GT(at(file).size(), 500u);
  ASSERT_TRUE(write(file, "deep\n", OpenMode::kWriteText));
  EXPECT_EQ(read(file), "deep\r\n");
  EXPECT_EQ(read(file, OpenMode::kReadText), "deep\n");
  EXPECT_TRUE(host_.set_times(at(file), 1000000000));
  EXPECT_EQ(host_.status(at(file))->mtime, 1000000000);
  EXPECT_EQ(host_.stored_name(at(file)), "page.htm");
  EXPECT_TRUE(host_.rename(at(file), at(deep + "other.htm")));
  EXPECT_EQ(host_.list_directory(at(deep))->size(), 1u);
}

TEST_F(WindowsHostTest, SizesAndTimesPastThirtyTwoBits) {
  ASSERT_TRUE(write("big.bin", ""));
  {
    // A file of 5 GiB, made by setting its end: no data is written.
    const std::wstring path = *windows_path(at("big.bin"));
    // Share mode 0 keeps others out while the handle is open, so it is closed before the host
    // looks at the file.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    // 5 GiB is 5368709120; cut to 32 bits it would read as 1073741824. The 64-bit operand is
    // needed, as 5 << 30 overflows an int.
    end.QuadPart = std::int64_t{5} << 30;
    // SetEndOfFile cuts or extends at the file pointer, so the pointer has to be moved first.
    EXPECT_TRUE(::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h));
    ::CloseHandle(h);
  }
  EXPECT_EQ(host_.status(at("big.bin"))->size, std::int64_t{5} << 30);
  EXPECT_EQ(host_.list_directory(dir_.path().string())->at(0).size, std::int64_t{5} << 30);
  // Zero must count as a real time, 2147483647 and 2147483648 stand on either side of the signed
  // 32-bit limit, and the last value lies before zero.
  static const std::int64_t kTimes[] = {0, 1, 2147483647, 2147483648, 4102444800, -86400};
  for (const std::int64_t t : kTimes) {
    ASSERT_TRUE(host_.set_times(at("big.bin"), t)) << t;
    EXPECT_EQ(host_.status(at("big.bin"))->mtime, t) << t;
  }
  // A stream stamps and measures its own file.
  std::unique_ptr<File> file = host_.open(at("small.htm"), OpenMode::kWriteBinary);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->write("12345", 5), 5u);
  // finish() returns the length, 5, and sets the time; the close that follows must leave that time
  // alone.
  EXPECT_EQ(file->finish(4102444800), 5);
  EXPECT_TRUE(file->close());
  EXPECT_EQ(host_.status(at("small.htm"))->mtime, 4102444800);
}

TEST_F(WindowsHostTest, StreamsAsOnEveryHost) {
  // Text mode: LF goes out as CR LF; reading turns CR LF into LF, keeps a lone CR, stops at 0x1A.
  ASSERT_TRUE(write("t.htm", "a\nb\rc\n", OpenMode::kWriteText));
  EXPECT_EQ(read("t.htm"), "a\r\nb\rc\r\n");
  // Written in binary so the bytes reach the disk unchanged. In text mode CR LF becomes LF, the CR
  // before 0x1A stays because no LF follows it, and "z" is never reached.
  ASSERT_TRUE(write("u.htm", std::string("x\r\ny\r") + '\x1a' + "z"));
  EXPECT_EQ(read("u.htm", OpenMode::kReadText), "x\ny\r");
  // Binary mode: bytes pass as they are, in blocks larger than the buffer too.
  std::string bytes;
  // As 7 is odd, the low byte runs through all 256 values, CR, LF and 0x1A among them, which
  // binary mode must not touch.
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7));
  ASSERT_TRUE(write("b.bin", bytes));
  EXPECT_EQ(read("b.bin"), bytes);
  std::unique_ptr<File> whole = host_.open(at("b.bin"), OpenMode::kReadBinary);
  std::string big(300000, '\0');
  // The request is larger than the file, so 200000 bytes come back and the next read gives 0, with
  // the end reached and no failure.
  EXPECT_EQ(whole->read(big.data(), big.size()), bytes.size());
  EXPECT_EQ(whole->read(big.data(), big.size()), 0u);
  EXPECT_TRUE(whole->at_end());
  EXPECT_FALSE(whole->failed());
  EXPECT_EQ(host_.open(at("missing.htm"), OpenMode::kReadBinary), nullptr);
}

TEST_F(WindowsHostTest, ALockedFileIsHeldUntilClosed) {
  ASSERT_TRUE(write("run.log", "an old run's lines\n"));
  std::unique_ptr<File> held = host_.open_locked(at("RUN.LOG"));
  ASSERT_TRUE(held);
  EXPECT_EQ(read("run.log"), "") << "emptied; still readable";
  // The lock holds against a second open_locked, even in other case, while the plain read above
  // still succeeds.
  EXPECT_EQ(host_.open_locked(at("run.log")), nullptr) << "another run's open fails";
  ASSERT_EQ(held->write("mine\n", 5), 5u);
  EXPECT_TRUE(held->close());
  EXPECT_EQ(read("run.log"), "mine\n");
  std::unique_ptr<File> again = host_.open_locked(at("run.log"));
  EXPECT_TRUE(again);
  ASSERT_TRUE(host_.make_directory(at("dir.log")));
  EXPECT_EQ(host_.open_locked(at("dir.log")), nullptr);
  EXPECT_EQ(host_.open_locked("nul"), nullptr);
}

TEST_F(WindowsHostTest, TheNullDevice) {
  for (const char* nul : {"nul", "NUL", "Nul"}) {
    // The bare name is passed, without at(), since it is the device and not a file in the test's
    // directory.
    std::unique_ptr<File> file = host_.open(nul, OpenMode::kWriteText);
    ASSERT_TRUE(file) << nul;
    EXPECT_EQ(file->write("gone\n", 5), 5u);
    EXPECT_TRUE(file->close());
    EXPECT_TRUE(host_.exists(nul));
    EXPECT_FALSE(host_.remove(nul));
    EXPECT_FALSE(host_.set_times(nul, 0));
    EXPECT_FALSE(host_.make_directory(nul));
    EXPECT_FALSE(host_.rename(nul, at("x")));
  }
  // The refused renames must not have left an "x" behind.
  EXPECT_EQ(disk_names(), std::vector<std::wstring>{});
}

// Below a root every folder on the way is held for the run, so nobody renames
// it away or puts a link in its place; a link (reparse point) that leads out of
// a web root is not followed, and one in a target root is replaced by a folder.
TEST_F(WindowsHostTest, FoldersBelowARootAreHeldAndLinksOutOfItNotFollowed) {
  ASSERT_TRUE(fs::create_directories(dir_.path() / "web" / "sub"));
  ASSERT_TRUE(fs::create_directories(dir_.path() / "outside"));
  ASSERT_TRUE(write("web\\sub\\page.htm", "page"));
  ASSERT_TRUE(write("outside\\secret.txt", "secret"));
  host_.set_root(at("web") + "\\", RootKind::kWeb);
  host_.set_root(at("out") + "\\", RootKind::kTarget);
  EXPECT_EQ(read("web\\sub\\page.htm"), "page");
  // Windows refuses to rename a folder that is open without the share for
  // deleting; wine does not keep share modes for folders.
  const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) {
    EXPECT_FALSE(::MoveFileExW((dir_.path() / "web" / "sub").wstring().c_str(),
                               (dir_.path() / "moved").wstring().c_str(), 0))
        << "a folder below the root was moved away during the run";
  }

  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const auto link = [&](const char* name, const wchar_t* to) {
    return ::CreateSymbolicLinkW((dir_.path() / name).wstring().c_str(), to,
                                 SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) != 0;
  };
  ASSERT_TRUE(fs::create_directories(dir_.path() / "out"));
  if (!link("web\\ext", L"..\\outside") || !link("out\\sub", L"..\\outside") ||
      !(::GetFileAttributesW((dir_.path() / "web" / "ext").wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
      ::GetFileAttributesW((dir_.path() / "web" / "ext" / "secret.txt").wstring().c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system makes no symbolic links that lead anywhere (wine)";
  }
  const std::optional<FileStatus> out = host_.status(at("web\\ext\\secret.txt"));
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->leads_out);
  EXPECT_EQ(read("web\\ext\\secret.txt"), "(none)");
  EXPECT_FALSE(host_.exists(at("out\\sub")));
  EXPECT_TRUE(host_.make_directory(at("out\\sub")));
  EXPECT_FALSE(::GetFileAttributesW((dir_.path() / "out" / "sub").wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(write("out\\sub\\page.htm", "copy"));
  EXPECT_FALSE(fs::exists(dir_.path() / "outside" / "page.htm"));
}

// The holds end with the run: a folder held open would only be marked for
// removal and stay listed in its parent for as long as the host lives, so that
// a tree that a run worked in could not be removed before a second run of the
// same host (and a removal that lists the tree anew never ends under wine).
TEST_F(WindowsHostTest, ASecondRunOfOneHostFindsTheFoldersOfTheFirstGone) {
  ASSERT_TRUE(fs::create_directories(dir_.path() / "web" / "sub"));
  ASSERT_TRUE(write("web\\sub\\page.htm", "page"));
  const auto remove_tree = [&](const char* name) {
    // One pass, deepest first: each removal must take the entry off the disk at once.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / name)) entries.push_back(entry.path());
    std::sort(entries.rbegin(), entries.rend());
    entries.push_back(dir_.path() / name);
    for (const fs::path& entry : entries) {
      const bool folder = fs::is_directory(entry);
      EXPECT_TRUE(folder ? ::RemoveDirectoryW(entry.wstring().c_str()) : ::DeleteFileW(entry.wstring().c_str()))
          << entry.string() << " was not removed, error " << ::GetLastError();
    }
  };
  for (const char* text : {"first", "second"}) {
    SCOPED_TRACE(text);
    host_.set_root(at("web") + "\\", RootKind::kWeb);
    host_.set_root(at("out") + "\\", RootKind::kTarget);
    host_.begin_step();
    ASSERT_TRUE(host_.make_directory(at("out")));
    ASSERT_TRUE(host_.make_directory(at("out\\sub")));
    EXPECT_EQ(read("web\\sub\\page.htm"), "page");
    EXPECT_TRUE(write("out\\sub\\page.htm", text));
    const std::optional<std::vector<DirEntry>> listed = host_.list_directory(at("out\\sub"));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "page.htm");
    host_.end_steps();
    host_.end_run();
    remove_tree("out");
    EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  }
}

}  // namespace
}  // namespace pelmo
