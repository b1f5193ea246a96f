/*
 * Splits the wide command line on Windows and narrows each word to Windows-1252; elsewhere, or
 * when the split fails, argv is copied as it stands.
 */
#include "platform/arguments.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include "platform/code_page.h"
#endif

namespace pelmo {

std::vector<std::string> program_arguments(int argc, char** argv) {
#if defined(_WIN32)
  int count = 0;
  if (LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
      const std::wstring_view word = words[i];
      args.push_back(cp1252_from_utf16(std::u16string(word.begin(), word.end())));
    }
    ::LocalFree(words);
    return args;
  }
#endif
  // With argc 0 both ends are argv, so the result is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace pelmo
