#include "platform/windows_host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/code_page.h"
#include "platform/path_rules.h"
#include "platform/text_stream.h"

namespace pelmo {
namespace {

// Size of the buffer of each open file.
constexpr std::size_t kBufferSize = 65536;

// A file time counts 100 ns steps from 1601; the program's times count seconds from 1970.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kEpochTicks = 116444736000000000;

std::wstring wide(std::string_view bytes) {
  const std::u16string text = utf16_from_1252(bytes);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view text) {
  const std::u16string units(text.begin(), text.end());
  return cp1252_from_utf16(units);
}

bool is_wide_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A byte that no Windows name may hold: a control character or one of <>:"|?*
// (':' would name a stream of a file, '*' and '?' are patterns to FindFirstFileW).
bool forbidden_in_name(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

// An absolute Windows path taken apart: the "\\?\" form of its drive or
// share, and the directories below it.
struct Root {
  std::wstring prefix;               // "\\?\C:" or "\\?\UNC\server\share"
  std::vector<std::wstring> dirs;    // the components below it
};

// Splits text at both separators, dropping empty and "." components.
std::vector<std::wstring> wide_components(std::wstring_view text) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_wide_separator(text[i])) continue;
    const std::wstring_view part = text.substr(start, i - start);
    if (!part.empty() && part != L".") parts.emplace_back(part);
    start = i + 1;
  }
  return parts;
}

// An absolute path as Windows gives one ("C:\dir", "\\server\share\dir", or
// either in the "\\?\" form); empty for any other text.
std::optional<Root> parse_root(std::wstring_view text) {
  Root root;
  if (text.size() >= 4 && text.substr(0, 4) == L"\\\\?\\") {
    text.remove_prefix(4);
    if (text.size() >= 4 && (text.substr(0, 3) == L"UNC" || text.substr(0, 3) == L"unc") &&
        is_wide_separator(text[3])) {
      text.remove_prefix(4);
      std::vector<std::wstring> parts = wide_components(text);
      if (parts.size() < 2) return std::nullopt;
      root.prefix = L"\\\\?\\UNC\\" + parts[0] + L"\\" + parts[1];
      root.dirs.assign(parts.begin() + 2, parts.end());
      return root;
    }
  }
  if (text.size() >= 2 && is_wide_separator(text[0]) && is_wide_separator(text[1])) {
    std::vector<std::wstring> parts = wide_components(text);
    if (parts.size() < 2) return std::nullopt;
    root.prefix = L"\\\\?\\UNC\\" + parts[0] + L"\\" + parts[1];
    root.dirs.assign(parts.begin() + 2, parts.end());
    return root;
  }
  if (text.size() >= 2 && text[1] == L':') {
    root.prefix = L"\\\\?\\";
    root.prefix += text.substr(0, 2);
    root.dirs = wide_components(text.substr(2));
    return root;
  }
  return std::nullopt;
}

// The full path Windows makes of a short text: the current directory for "",
// that of a drive for "X:".
std::optional<Root> full_path_root(const wchar_t* text) {
  const DWORD size = ::GetFullPathNameW(text, 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring full(size, L'\0');
  const DWORD got = ::GetFullPathNameW(text, size, full.data(), nullptr);
  if (got == 0 || got >= size) return std::nullopt;
  full.resize(got);
  return parse_root(full);
}

// A program path made ready for Windows.
struct Prepared {
  std::wstring path;    // the "\\?\" path
  bool named = false;   // its normal form ends in a name (not a drive, not "..")
};

std::optional<Prepared> prepare(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return std::nullopt;
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<Root> root;
  std::string_view rest = path;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // A share, or a path in the "\\?\" form given as it is: Windows takes it apart.
    std::string_view head = path;
    std::size_t skip = 2;  // past the server and the share, or past the drive
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_separator(path[3])) {
      head = path.substr(4);
      if (head.size() >= 4 && (head.substr(0, 3) == "UNC" || head.substr(0, 3) == "unc") &&
          is_separator(head[3])) {
        head = path.substr(7);
      } else {
        skip = 0;
      }
    }
    if (skip == 0) {
      if (head.size() < 2 || !is_drive_letter(head[0]) || head[1] != ':') return std::nullopt;
      root = parse_root(wide(head.substr(0, 2)));
      rest = head.substr(2);
    } else {
      // head begins with the separators of the share: "\\server\share\rest".
      std::size_t pos = 0;
      std::string_view parts[2];
      for (std::string_view& part : parts) {
        while (pos < head.size() && is_separator(head[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < head.size() && !is_separator(head[pos])) ++pos;
        part = head.substr(start, pos - start);
        if (part.empty() || std::any_of(part.begin(), part.end(), forbidden_in_name)) {
          return std::nullopt;
        }
      }
      root = Root{L"\\\\?\\UNC\\" + wide(parts[0]) + L"\\" + wide(parts[1]), {}};
      rest = head.substr(pos);
    }
    if (rest.empty()) rest = "\\";
  } else if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    rest = path.substr(2);
    if (!rest.empty() && is_separator(rest[0])) {
      root = Root{L"\\\\?\\" + wide(path.substr(0, 2)), {}};
    } else {
      // "C:name": below the current directory of that drive.
      const std::wstring drive = wide(path.substr(0, 2));
      root = full_path_root(drive.c_str());
    }
  } else {
    root = full_path_root(L".");
    // "\name": below the root of the current directory's drive or share.
    if (root && is_separator(path[0])) root->dirs.clear();
  }
  if (!root) return std::nullopt;

  Prepared prepared;
  if (!rest.empty()) {
    const std::optional<NormalPath> normal = normalise_path(rest);
    if (!normal) return std::nullopt;
    for (const std::string& component : normal->components) {
      if (component == "..") {
        if (!root->dirs.empty()) root->dirs.pop_back();
        continue;
      }
      if (std::any_of(component.begin(), component.end(), forbidden_in_name)) return std::nullopt;
      root->dirs.push_back(wide(component));
    }
    prepared.named = !normal->components.empty() && normal->components.back() != "..";
  }
  prepared.path = root->prefix;
  for (const std::wstring& dir : root->dirs) {
    prepared.path += L'\\';
    prepared.path += dir;
  }
  if (root->dirs.empty()) prepared.path += L'\\';  // the root directory of the drive or share
  return prepared;
}

// The part of a "\\?\" path before its last component, separator included.
std::wstring_view parent_of(std::wstring_view path) {
  return path.substr(0, path.rfind(L'\\') + 1);
}

std::int64_t ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// The time in seconds since 1970 (rounded down also before it) and the
// nanoseconds within that second, in Windows' steps of 100 ns.
FileTime program_time(const FILETIME& time) {
  const std::int64_t since = ticks(time) - kEpochTicks;
  const std::int64_t seconds = since >= 0 ? since / kTicksPerSecond
                                          : -((-since + kTicksPerSecond - 1) / kTicksPerSecond);
  return FileTime(seconds, static_cast<std::int32_t>((since - seconds * kTicksPerSecond) * 100));
}

std::optional<FILETIME> file_time(FileTime time) {
  constexpr std::int64_t kLowest = -kEpochTicks / kTicksPerSecond;
  constexpr std::int64_t kHighest = (INT64_MAX - kEpochTicks) / kTicksPerSecond - 1;
  if (time.seconds < kLowest || time.seconds > kHighest) return std::nullopt;
  if (time.nanoseconds < 0 || time.nanoseconds > 999999999) return std::nullopt;
  const auto value = static_cast<std::uint64_t>(time.seconds * kTicksPerSecond +
                                                time.nanoseconds / 100 + kEpochTicks);
  FILETIME stamp;
  stamp.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  stamp.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return stamp;
}

std::int64_t size_of(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle at the end of its scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// An entry opened to read or set its attributes; a directory opens too.
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A binary stream over a file handle with a buffer of its own.
class WindowsFile final : public File {
 public:
  WindowsFile(HANDLE handle, bool writing) : handle_(handle), writing_(writing) {}
  ~WindowsFile() override { close(); }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  std::size_t read(char* buf, std::size_t n) override {
    if (writing_ || !open() || n == 0) return 0;
    std::size_t given = 0;
    while (given < n) {
      if (pos_ < len_) {
        const std::size_t take = std::min(n - given, len_ - pos_);
        std::memcpy(buf + given, buf_.data() + pos_, take);
        pos_ += take;
        given += take;
        continue;
      }
      if (given > 0 || at_end_) break;
      // A large read goes straight into the caller's buffer.
      const bool direct = n - given >= kBufferSize;
      const std::size_t got = read_some(direct ? buf + given : fill_buffer(), direct ? n - given : kBufferSize);
      if (got == 0) break;
      if (direct) {
        given += got;
      } else {
        pos_ = 0;
        len_ = got;
      }
    }
    return given;
  }

  std::size_t write(const char* buf, std::size_t n) override {
    if (!writing_ || !open() || failed_) return 0;
    if (len_ + n <= kBufferSize) {
      if (buf_.size() < kBufferSize) buf_.resize(kBufferSize);
      std::memcpy(buf_.data() + len_, buf, n);
      len_ += n;
      return n;
    }
    if (!flush()) return 0;
    if (n >= kBufferSize) return write_through(buf, n);
    if (buf_.size() < kBufferSize) buf_.resize(kBufferSize);
    std::memcpy(buf_.data(), buf, n);
    len_ = n;
    return n;
  }

  bool at_end() const override { return at_end_; }
  bool failed() const override { return failed_; }

  // Writes the buffer out; false once any of it could not be written.
  bool flush() override {
    if (!writing_ || !open()) return !failed_;
    if (len_ == 0) return !failed_;
    const std::size_t held = len_;
    len_ = 0;
    return write_through(buf_.data(), held) == held;
  }

  bool close() override {
    if (!open()) return true;
    bool ok = true;
    if (writing_) ok = flush() && !failed_;
    if (!::CloseHandle(handle_) && writing_) ok = false;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

  std::optional<std::int64_t> finish(std::optional<FileTime> time) override {
    if (!writing_ || !open() || failed_ || !flush()) return std::nullopt;
    if (time) {
      const std::optional<FILETIME> stamp = file_time(*time);
      if (!stamp || !::SetFileTime(handle_, nullptr, &*stamp, &*stamp)) return std::nullopt;
    }
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle_, &size)) return std::nullopt;
    return static_cast<std::int64_t>(size.QuadPart);
  }

 private:
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

  char* fill_buffer() {
    if (buf_.size() < kBufferSize) buf_.resize(kBufferSize);
    return buf_.data();
  }

  // One ReadFile of at most n bytes; 0 at the end or on an error.
  std::size_t read_some(char* buf, std::size_t n) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::ReadFile(handle_, buf, want, &got, nullptr)) {
      failed_ = true;
      at_end_ = true;
      return 0;
    }
    if (got == 0) at_end_ = true;
    return got;
  }

  std::size_t write_through(const char* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
      if (!::WriteFile(handle_, buf + done, want, &put, nullptr) || put == 0) {
        failed_ = true;
        break;
      }
      done += put;
    }
    return done;
  }

  HANDLE handle_;
  bool writing_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;  // reading: next byte of buf_ to hand on
  std::size_t len_ = 0;  // bytes held in buf_
  bool at_end_ = false;
  bool failed_ = false;
};

// The stored name of the last component of path, as its directory holds it.
std::optional<std::wstring> find_stored(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  const HANDLE find =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  return std::wstring(data.cFileName);
}

std::optional<FileIdentity> identity_of(const std::wstring& path) {
  Handle entry(open_entry(path, FILE_READ_ATTRIBUTES));
  BY_HANDLE_FILE_INFORMATION info;
  if (!entry.valid() || !::GetFileInformationByHandle(entry.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Removes the file or link at path, whose attributes are given; a directory
// stays (false). The read-only mark does not keep a file from going.
bool remove_entry(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                   : ::DeleteFileW(path.c_str());
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) &&
      !::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return false;
  }
  return ::DeleteFileW(path.c_str());
}

// Shared for reading and writing, not for deleting: while it is open, nobody
// renames or removes the entry.
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The final path of the entry open on handle (links resolved); empty when Windows cannot tell.
std::optional<std::wstring> final_path_of(HANDLE handle) {
  const DWORD size = ::GetFinalPathNameByHandleW(handle, nullptr, 0, VOLUME_NAME_DOS);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  const DWORD got = ::GetFinalPathNameByHandleW(handle, path.data(), size, VOLUME_NAME_DOS);
  if (got == 0 || got >= size) return std::nullopt;
  path.resize(got);
  return path;
}

// True when path lies below the folder root, letter case ignored.
bool lies_below(std::wstring_view path, std::wstring_view root) {
  if (root.empty() || path.size() <= root.size()) return false;
  if (root.back() != L'\\' && path[root.size()] != L'\\') return false;
  return ::CompareStringOrdinal(path.data(), static_cast<int>(root.size()), root.data(),
                                static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

// The null device's identity: no file on any volume has it.
constexpr FileIdentity kNullIdentity{~std::uint64_t{0}, ~std::uint64_t{0}};

}  // namespace

std::optional<std::wstring> windows_path(std::string_view path) {
  std::optional<Prepared> prepared = prepare(path);
  if (!prepared) return std::nullopt;
  return std::move(prepared->path);
}

std::unique_ptr<File> WindowsHost::open_binary(std::string_view path, bool for_writing) {
  if (is_null_device(path)) return make_null_file();
  const std::optional<Prepared> p = prepare(path);
  if (!p) return nullptr;
  WalkRoot* root = nullptr;
  if (way_to(p->path, &root) != Way::kClear) return nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (for_writing) {
    // An existing file is emptied and keeps its stored name; only where there
    // is none is a new one created, with the last component as spelt.
    handle = ::CreateFileW(p->path.c_str(), GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
      handle = ::CreateFileW(p->path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  } else {
    // Below a web root a link at the end is opened as itself first, and followed
    // only where what it leads to lies inside the root.
    const DWORD as_link = root && root->web ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    handle = ::CreateFileW(p->path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN | as_link, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (as_link != 0 && handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::CloseHandle(handle);
      handle = ::CreateFileW(p->path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (handle != INVALID_HANDLE_VALUE && !inside(*root, handle)) {
        ::CloseHandle(handle);
        return nullptr;
      }
    }
  }
  Handle file(handle);
  // A directory does not open without backup semantics; a device or a pipe is no file.
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return nullptr;
  }
  return std::make_unique<WindowsFile>(file.release(), for_writing);
}

std::unique_ptr<File> WindowsHost::open_locked(std::string_view path) {
  if (is_null_device(path)) return nullptr;
  const std::optional<Prepared> p = prepare(path);
  if (!p || !p->named) return nullptr;
  // Not shared for writing: while the stream is open, another run's open for
  // writing fails; reading it and removing it stay possible. A link is opened
  // as itself, and refused below.
  Handle file(::CreateFileW(p->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return nullptr;
  }
  // Emptied only once it is known to be a file that no other run holds.
  if (!::SetEndOfFile(file.get())) return nullptr;
  return std::make_unique<WindowsFile>(file.release(), true);
}

std::unique_ptr<File> WindowsHost::create_new_binary(std::string_view path,
                                                     std::optional<std::uint32_t> permissions,
                                                     InTheWay in_the_way) {
  // Windows keeps no permission bits: a new file gets the directory's defaults.
  static_cast<void>(permissions);
  if (is_null_device(path)) return make_null_file();
  const std::optional<Prepared> p = prepare(path);
  if (!p || !p->named || way_to(p->path) != Way::kClear) return nullptr;
  // What is there in any letter case goes first: a link itself, never what it
  // leads to; a file marked read-only too, as a POSIX system removes one.
  const DWORD attributes = ::GetFileAttributesW(p->path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (in_the_way == InTheWay::kKept || !remove_entry(p->path, attributes))) {
    return nullptr;
  }
  // CREATE_NEW fails on any entry, a link that leads nowhere included.
  Handle file(::CreateFileW(p->path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return nullptr;
  return std::make_unique<WindowsFile>(file.release(), true);
}

std::optional<FileStatus> WindowsHost::status(std::string_view path) {
  if (is_null_device(path)) return FileStatus{};
  const std::optional<Prepared> p = prepare(path);
  if (!p) return std::nullopt;
  WalkRoot* root = nullptr;
  FileStatus out;
  out.is_link = true;
  out.leads_out = true;
  switch (way_to(p->path, &root)) {
    case Way::kLeadsOut: return out;
    case Way::kLink: return std::nullopt;  // below a target root: replaced where the walk writes
    case Way::kClear: break;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(p->path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  DWORD attributes = data.dwFileAttributes;
  DWORD high = data.nFileSizeHigh;
  DWORD low = data.nFileSizeLow;
  FILETIME written = data.ftLastWriteTime;
  if (link && root && !root->web) {
    // Below a target root a link is told as itself: it is never followed there.
    attributes = 0;
    high = low = 0;
  } else if (link) {
    // A link: the status is that of what it leads to, as a POSIX stat gives it;
    // below a web root only while that lies inside it.
    Handle target(open_entry(p->path, FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION info;
    if (root && target.valid() && !inside(*root, target.get())) return out;
    if (!target.valid() || !::GetFileInformationByHandle(target.get(), &info)) return std::nullopt;
    attributes = info.dwFileAttributes;
    high = info.nFileSizeHigh;
    low = info.nFileSizeLow;
    written = info.ftLastWriteTime;
  }
  FileStatus status;
  status.is_link = link;
  status.is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.size = status.is_directory ? 0 : size_of(high, low);
  status.mtime = program_time(written);
  return status;
}

bool WindowsHost::set_times(std::string_view path, FileTime time) {
  if (is_null_device(path)) return false;
  const std::optional<Prepared> p = prepare(path);
  const std::optional<FILETIME> stamp = file_time(time);
  if (!p || !stamp || way_to(p->path) != Way::kClear) return false;
  Handle entry(open_entry(p->path, FILE_WRITE_ATTRIBUTES));
  return entry.valid() && ::SetFileTime(entry.get(), nullptr, &*stamp, &*stamp);
}

bool WindowsHost::exists(std::string_view path) {
  if (is_null_device(path)) return true;
  const std::optional<Prepared> p = prepare(path);
  if (!p) return false;
  WalkRoot* root = nullptr;
  if (way_to(p->path, &root) != Way::kClear) return false;
  const DWORD attributes = ::GetFileAttributesW(p->path.c_str());
  // Below a target root a link counts as nothing there: the walk puts its own entry in its place.
  if (root && !root->web && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  return attributes != INVALID_FILE_ATTRIBUTES;
}

bool WindowsHost::make_directory(std::string_view path) {
  if (is_null_device(path)) return false;
  const std::optional<Prepared> p = prepare(path);
  if (!p || !p->named) return false;
  WalkRoot* root = nullptr;
  if (way_to(p->path, &root) != Way::kClear) return false;
  if (root && !root->web) {
    // Below a target root a link in the folder's place is replaced, never followed.
    const DWORD attributes = ::GetFileAttributesW(p->path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !remove_entry(p->path, attributes)) {
      return false;
    }
  }
  // A directory or file that exists in any letter case makes this fail.
  return ::CreateDirectoryW(p->path.c_str(), nullptr);
}

bool WindowsHost::remove(std::string_view path) {
  if (is_null_device(path)) return false;
  const std::optional<Prepared> p = prepare(path);
  return p && p->named && way_to(p->path) == Way::kClear && ::DeleteFileW(p->path.c_str());
}

bool WindowsHost::remove_directory(std::string_view path) {
  if (is_null_device(path)) return false;
  const std::optional<Prepared> p = prepare(path);
  if (!p || !p->named) return false;
  // A junction or directory link is a reparse point: it is left alone.
  const DWORD attributes = ::GetFileAttributesW(p->path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  // The run's own hold on the folder (and on those below it) ends first: it
  // keeps anyone from removing it, this host included.
  if (way_to(p->path) != Way::kClear) return false;
  release_below(p->path);
  return ::RemoveDirectoryW(p->path.c_str());
}

bool WindowsHost::rename(std::string_view from, std::string_view to) {
  if (is_null_device(from) || is_null_device(to)) return false;
  const std::optional<Prepared> source = prepare(from);
  const std::optional<Prepared> target = prepare(to);
  if (!source || !target || !source->named || !target->named) return false;
  if (way_to(source->path) != Way::kClear || way_to(target->path) != Way::kClear) return false;
  // Under a name that is taken only a change of the entry's own letter case may go.
  if (::GetFileAttributesW(target->path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    const std::optional<FileIdentity> old_id = identity_of(source->path);
    if (!old_id || old_id != identity_of(target->path)) return false;
    const std::wstring wanted(std::wstring_view(target->path).substr(parent_of(target->path).size()));
    if (find_stored(source->path) == wanted) return true;
    if (::MoveFileExW(source->path.c_str(), target->path.c_str(), 0) &&
        find_stored(target->path) == wanted) {
      return true;
    }
    // Where the system takes a change of case for no change at all (wine), the
    // entry goes by way of a name of its own in the same directory.
    const std::wstring aside = target->path + L".pelmo-case";
    if (!::MoveFileExW(source->path.c_str(), aside.c_str(), 0)) return false;
    if (::MoveFileExW(aside.c_str(), target->path.c_str(), 0)) return true;
    ::MoveFileExW(aside.c_str(), source->path.c_str(), 0);
    return false;
  }
  // Without MOVEFILE_REPLACE_EXISTING an existing entry is never replaced.
  return ::MoveFileExW(source->path.c_str(), target->path.c_str(), 0);
}

bool WindowsHost::replace(std::string_view from, std::string_view to) {
  if (is_null_device(from) || is_null_device(to)) return false;
  const std::optional<Prepared> source = prepare(from);
  std::optional<Prepared> target = prepare(to);
  if (!source || !target || !source->named || !target->named) return false;
  if (way_to(source->path) != Way::kClear || way_to(target->path) != Way::kClear) return false;
  // The file replaced keeps its stored name, whatever the case of the text.
  if (const std::optional<std::wstring> stored = find_stored(target->path)) {
    target->path = std::wstring(parent_of(target->path)) + *stored;
  }
  // A file marked read-only is replaced too, as on a POSIX system.
  const DWORD attributes = ::GetFileAttributesW(target->path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetFileAttributesW(target->path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  return ::MoveFileExW(source->path.c_str(), target->path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::optional<std::string> WindowsHost::stored_name(std::string_view path) {
  if (is_null_device(path)) return std::nullopt;
  const std::optional<Prepared> p = prepare(path);
  if (!p || !p->named) return std::nullopt;
  const std::optional<std::wstring> stored = find_stored(p->path);
  if (!stored) return std::nullopt;
  return narrow(*stored);
}

// The listing gives every size without a further call: known is not needed.
std::optional<std::vector<DirEntry>> WindowsHost::list_directory(std::string_view path,
                                                                 const SizeLookup* known) {
  static_cast<void>(known);
  if (is_null_device(path)) return std::nullopt;
  const std::optional<Prepared> p = prepare(path);
  if (!p) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(p->path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  std::wstring pattern = p->path;
  if (pattern.back() != L'\\') pattern += L'\\';
  const std::size_t dir_length = pattern.size();
  pattern += L'*';
  WIN32_FIND_DATAW data;
  const HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    // An empty directory has no entry at all on some file systems.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return std::nullopt;
  }
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry item;
    item.name = narrow(name);
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory) {
      // A link to a directory is a plain entry of size 0: a loop of links ends here.
      item.is_directory = !link;
    } else if (link) {
      // A link to a file counts as the file's size.
      const std::wstring full = pattern.substr(0, dir_length) + std::wstring(name);
      Handle target(::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
      BY_HANDLE_FILE_INFORMATION info;
      if (target.valid() && ::GetFileInformationByHandle(target.get(), &info)) {
        item.size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
      }
    } else {
      item.size = size_of(data.nFileSizeHigh, data.nFileSizeLow);
    }
    entries.push_back(std::move(item));
  } while (::FindNextFileW(find, &data));
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(find);
  if (!complete) return std::nullopt;
  return in_name_order(std::move(entries));
}

std::optional<FileIdentity> WindowsHost::identity(std::string_view path) {
  if (is_null_device(path)) return kNullIdentity;
  const std::optional<Prepared> p = prepare(path);
  if (!p) return std::nullopt;
  return identity_of(p->path);
}

std::optional<std::vector<FileIdentity>> WindowsHost::ancestry(std::string_view path) {
  if (is_null_device(path)) return std::nullopt;
  const std::optional<Prepared> p = prepare(path);
  if (!p) return std::nullopt;
  Handle dir(open_entry(p->path, FILE_READ_ATTRIBUTES));
  BY_HANDLE_FILE_INFORMATION info;
  if (!dir.valid() || !::GetFileInformationByHandle(dir.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  // The directory's real path, links and junctions on the way resolved: its
  // parents are the real ones. Where Windows cannot tell, the path as given.
  std::wstring real = p->path;
  const DWORD size = ::GetFinalPathNameByHandleW(dir.get(), nullptr, 0, VOLUME_NAME_DOS);
  if (size > 0) {
    std::wstring final_path(size, L'\0');
    const DWORD got = ::GetFinalPathNameByHandleW(dir.get(), final_path.data(), size, VOLUME_NAME_DOS);
    if (got > 0 && got < size) {
      final_path.resize(got);
      real = std::move(final_path);
    }
  }
  std::optional<Root> root = parse_root(real);
  if (!root) return std::nullopt;
  std::vector<FileIdentity> chain;
  for (std::size_t depth = root->dirs.size() + 1; depth-- > 0;) {
    std::wstring up = root->prefix;
    for (std::size_t i = 0; i < depth; ++i) {
      up += L'\\';
      up += root->dirs[i];
    }
    if (depth == 0) up += L'\\';
    const std::optional<FileIdentity> id = identity_of(up);
    if (!id) break;
    chain.push_back(*id);
  }
  if (chain.empty()) return std::nullopt;
  return chain;
}

WindowsHost::~WindowsHost() { release_all(); }

void WindowsHost::release_all() {
  for (const auto& [path, handle] : held_) ::CloseHandle(handle);
  for (HANDLE handle : followed_) ::CloseHandle(handle);
  held_.clear();
  followed_.clear();
}

void WindowsHost::release_below(const std::wstring& folder) {
  for (auto it = held_.begin(); it != held_.end();) {
    const bool same = it->first.size() == folder.size() &&
                      ::CompareStringOrdinal(it->first.data(), static_cast<int>(it->first.size()), folder.data(),
                                             static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
    if (same || lies_below(it->first, folder)) {
      ::CloseHandle(it->second);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

void WindowsHost::set_root(std::string_view path, RootKind kind) {
  // A web root starts the roots of a new run.
  if (kind == RootKind::kWeb) {
    release_all();
    roots_.clear();
  }
  const std::optional<Prepared> p = prepare(path.empty() ? std::string_view(".") : path);
  if (!p) return;
  roots_.push_back(WalkRoot{p->path, kind == RootKind::kWeb, {}});
}

void WindowsHost::end_run() {
  release_all();
  roots_.clear();
}

WindowsHost::WalkRoot* WindowsHost::root_of(const std::wstring& path) {
  WalkRoot* found = nullptr;
  for (WalkRoot& root : roots_) {
    if (lies_below(path, root.path) && (!found || root.path.size() > found->path.size())) found = &root;
  }
  return found;
}

bool WindowsHost::inside(const WalkRoot& root, void* handle) const {
  // Where Windows cannot tell the root's final path, paths are taken as given.
  if (root.real.empty()) return true;
  const std::optional<std::wstring> real = final_path_of(handle);
  return real && lies_below(*real, root.real);
}

WindowsHost::Way WindowsHost::hold_way(WalkRoot& root, const std::wstring& path) {
  if (root.real.empty()) {
    // The root itself as the user named it, links followed; not there yet, it is made later.
    HANDLE handle = ::CreateFileW(root.path.c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Way::kClear;
    const std::optional<std::wstring> real = final_path_of(handle);
    if (!real) {
      ::CloseHandle(handle);
      return Way::kClear;
    }
    root.real = *real;
    held_.emplace(root.path, handle);
  }
  // A folder is held only once every folder above it is: the path's own folder tells.
  const std::size_t last = path.rfind(L'\\');
  if (last != std::wstring::npos && held_.count(path.substr(0, last)) != 0) return Way::kClear;
  std::size_t pos = root.path.size() - (root.path.back() == L'\\' ? 1 : 0);
  for (;;) {
    const std::size_t next = path.find(L'\\', pos + 1);
    if (next == std::wstring::npos) return Way::kClear;  // the rest is the entry itself
    pos = next;
    std::wstring folder = path.substr(0, next);
    if (held_.count(folder) != 0) continue;
    // The entry itself, a link as a link; a missing folder is left to the service.
    HANDLE handle = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Way::kClear;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) {
      ::CloseHandle(handle);
      return Way::kClear;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (!root.web) {
        ::CloseHandle(handle);
        return Way::kLink;
      }
      HANDLE led = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareNoDelete, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (led == INVALID_HANDLE_VALUE || !inside(root, led)) {
        if (led != INVALID_HANDLE_VALUE) ::CloseHandle(led);
        ::CloseHandle(handle);
        return Way::kLeadsOut;
      }
      followed_.push_back(led);
    }
    held_.emplace(std::move(folder), handle);
  }
}

WindowsHost::Way WindowsHost::way_to(const std::wstring& path, WalkRoot** found) {
  WalkRoot* root = root_of(path);
  if (found != nullptr) *found = root;
  return root ? hold_way(*root, path) : Way::kClear;
}

std::unique_ptr<Host> make_native_host() { return std::make_unique<WindowsHost>(); }

}  // namespace pelmo
