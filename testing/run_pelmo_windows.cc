// The Windows forms of the test helpers that start processes and read file
// facts. Test code may use the host's functions directly: it checks the
// program from outside.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/code_page.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo::testing {
namespace {

// Runs a program with its output streams sent to files and reads them back, and turns Windows file
// records into the times, numbers and trees that tests compare. run_binary quotes the arguments
// into one command line, lends the child three inheritable handles, waits for it to end and then
// reads both captures. snapshot_tree and the two time readers go through facts_of, and set_mtime
// applies the inverse of its tick conversion.
constexpr DWORD kRunLimitMs = 60 * 1000;
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kEpochTicks = 116444736000000000;  // 1601 to 1970 in 100 ns steps

// The UTF-16 units can be copied one to one because wchar_t is 16 bits wide on Windows.
std::wstring wide(std::string_view bytes) {
  const std::u16string text = utf16_from_1252(bytes);
  return std::wstring(text.begin(), text.end());
}

// One argument as the C run-time library takes the command line apart again.
void append_quoted(std::wstring& line, const std::wstring& word) {
  if (!line.empty()) line += L' ';
  if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  // Backslashes are held back until the next character shows whether they precede a quote: a\"b is
  // written as a\\\"b, with 1 * 2 + 1 = 3 of them.
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes come before the closing quote and would escape it if left single.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Returns INVALID_HANDLE_VALUE on failure; otherwise the caller closes the handle. The TRUE in the
// attributes lets a child process inherit it.
HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A program's console text as a Linux run gives it: CR LF read as LF.
std::string console_text(const std::filesystem::path& path) {
  const std::string raw = read_file(path);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Only a CR directly before LF is dropped: a lone or final CR stays, and CR CR LF becomes CR
    // LF.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return text;
}

struct Facts {
  std::int64_t mtime = -1;   // whole seconds since 1970
  long nanoseconds = -1;     // within that second
  std::uint64_t index = 0;
  bool directory = false;
};

std::optional<Facts> facts_of(const std::filesystem::path& path) {
  // Backup semantics are needed to open a directory at all. The reparse flag makes a symbolic link
  // report on itself, not on its target.
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (!ok) return std::nullopt;
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  const std::int64_t since = ticks - kEpochTicks;
  Facts facts;
  // Integer division rounds towards zero, so times before 1970 are rounded down by hand. For since
  // = -1 this gives second -1 and 999999900 nanoseconds, which keeps the nanoseconds from going
  // negative.
  facts.mtime = since >= 0 ? since / kTicksPerSecond
                           : -((-since + kTicksPerSecond - 1) / kTicksPerSecond);
  facts.nanoseconds = static_cast<long>((since - facts.mtime * kTicksPerSecond) * 100);
  facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return facts;
}

}  // namespace

// The status stays -1 when the program cannot be started or runs past the limit; a real exit gives
// 0 to 255.
RunResult run_binary(const std::filesystem::path& binary, const std::filesystem::path& cwd,
                     const std::vector<std::string>& args) {
  TempDir capture;
  const std::filesystem::path out = capture.path() / "stdout";
  const std::filesystem::path err = capture.path() / "stderr";
  std::wstring line;
  append_quoted(line, binary.wstring());
  for (const std::string& arg : args) append_quoted(line, wide(arg));

  RunResult result;
  result.status = -1;
  const HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out_file = inheritable(out.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err_file = inheritable(err.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out_file;
  startup.hStdError = err_file;
  PROCESS_INFORMATION process{};
  // The handles are checked first, so no process starts without its streams. CreateProcessW may
  // write into its command line, hence the mutable line.data().
  const bool started = in != INVALID_HANDLE_VALUE && out_file != INVALID_HANDLE_VALUE &&
                       err_file != INVALID_HANDLE_VALUE &&
                       ::CreateProcessW(binary.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, cwd.c_str(), &startup, &process);
  // The child has its own inherited copies, so these are closed whether or not it started.
  for (const HANDLE handle : {in, out_file, err_file}) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  if (started) {
    // TerminateProcess only requests the end; the second wait ensures the process is gone before
    // its captures are read.
    if (::WaitForSingleObject(process.hProcess, kRunLimitMs) != WAIT_OBJECT_0) {
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, INFINITE);
    } else {
      DWORD code = 0;
      // As a POSIX parent sees it: the low byte of the exit code.
      if (::GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code & 0xFF);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  // Both files must be read here, because capture deletes them when the function returns.
  result.out = console_text(out);
  result.err = console_text(err);
  return result;
}

Tree snapshot_tree(const std::filesystem::path& root) {
  Tree tree;
  std::error_code error;
  // A missing root sets error and gives an empty tree; an error midway ends the walk with the
  // entries found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::optional<Facts> facts = facts_of(it->path());
    if (!facts) continue;
    TreeEntry entry;
    entry.is_directory = facts->directory;
    // A directory's time changes when entries are made in it, so directories count by name only
    // and trees stay comparable.
    entry.mtime = entry.is_directory ? 0 : facts->mtime;
    entry.inode = entry.is_directory ? 0 : facts->index;
    if (!entry.is_directory) entry.bytes = read_file(it->path());
    tree[it->path().lexically_relative(root).generic_string()] = entry;
  }
  return tree;
}

// Second 1000000000 with 500000000 nanoseconds becomes tick 126444736005000000. Nanoseconds below
// a full 100 are dropped, and a path that cannot be opened is left alone without a report.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  // Windows keeps times in steps of 100 ns.
  const auto value =
      static_cast<std::uint64_t>(seconds * kTicksPerSecond + nanoseconds / 100 + kEpochTicks);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  ::SetFileTime(handle, nullptr, &time, &time);
  ::CloseHandle(handle);
}

std::int64_t mtime_of(const std::filesystem::path& path) {
  const std::optional<Facts> facts = facts_of(path);
  return facts ? facts->mtime : -1;
}

// Real values run from 0 to 999999900, so -1 can only mean that the file could not be read.
long mtime_nanoseconds_of(const std::filesystem::path& path) {
  const std::optional<Facts> facts = facts_of(path);
  return facts ? facts->nanoseconds : -1;
}

}  // namespace pelmo::testing

#endif  // _WIN32
