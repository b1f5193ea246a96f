#include <gtest/gtest.h>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/console.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

void* handle_of(std::FILE* stream) { return reinterpret_cast<void*>(_get_osfhandle(_fileno(stream))); }

// The characters of a row of a console screen buffer, trailing blanks cut.
std::u16string row(HANDLE buffer, SHORT y) {
  std::wstring cells(80, L' ');
  DWORD got = 0;
  ::ReadConsoleOutputCharacterW(buffer, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, y}, &got);
  cells.resize(got);
  cells.erase(cells.find_last_not_of(L' ') + 1);
  return std::u16string(cells.begin(), cells.end());
}

// Streams redirected to files (or pipes) get the program's bytes as before:
// Windows-1252, line ends as the C library's text mode writes them.
TEST(WindowsConsole, RedirectedStreamsGetTheBytes) {
  testing::TempDir dir;
  std::FILE* out = _wfopen((dir.path() / "out").c_str(), L"w");
  std::FILE* err = _wfopen((dir.path() / "err").c_str(), L"w");
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  {
    std::unique_ptr<Console> console = make_windows_console(out, err, handle_of(out), handle_of(err));
    console->out("Caf\xe9\n");
    console->progress(".");
    console->err("\x85\x9d\n");
    console->flush();
  }
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(dir.read("out"), "Caf\xe9\r\n.");
  EXPECT_EQ(dir.read("err"), "\x85\x9d\r\n");
}

// A console window shows each character as the page spells it, also where its
// code page (850 here) has another character for the byte; a line shows when
// it is whole, and standard error's text follows what output holds.
TEST(WindowsConsole, AConsoleWindowShowsTheCharactersInAnyCodePage) {
  const HANDLE buffer = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no console: wine_tests.py --console runs this on a terminal";
  }
  const UINT code_page = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(850);
  {
    std::unique_ptr<Console> console = make_windows_console(stdout, stderr, buffer, buffer);
    console->out("Caf\xe9 \x80 \xc4rger.htm\n");
    console->progress(".");
    console->err("\x85\x1b[2J\n");
    console->out("tail");
    EXPECT_EQ(row(buffer, 2), u"") << "a line without its end is not shown before a flush";
    console->flush();
  }
  EXPECT_EQ(row(buffer, 0), u"Caf\u00e9 \u20ac \u00c4rger.htm");
  EXPECT_EQ(row(buffer, 1), u".\u2026?[2J");
  EXPECT_EQ(row(buffer, 2), u"tail");
  ::SetConsoleOutputCP(code_page);
  ::CloseHandle(buffer);
}

}  // namespace
}  // namespace pelmo
