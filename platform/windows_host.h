// The Host of a Windows machine, on the wide-character Win32 calls. A program
// path (Windows-1252 bytes) is normalised by text as on every host, made
// absolute against the current directory and handed to Windows as a UTF-16
// "\\?\" path, so that the program's own limit of 4095 bytes holds, not 260.
// Windows itself compares names ignoring case and keeps the case an entry was
// created in; the stored name comes from the directory (FindFirstFileW).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

namespace pelmo {

// The "\\?\" path that Windows is given for a program path, relative ones
// taken against the current directory; empty when the text names nothing
// (empty, too long, a NUL byte, a character no Windows name may hold).
std::optional<std::wstring> windows_path(std::string_view path);

class WindowsHost final : public Host {
 public:
  WindowsHost() = default;
  ~WindowsHost() override;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  std::unique_ptr<File> open_binary(std::string_view path, bool for_writing) override;
  std::unique_ptr<File> open_locked(std::string_view path) override;
  std::unique_ptr<File> create_new_binary(std::string_view path,
                                          std::optional<std::uint32_t> permissions,
                                          InTheWay in_the_way) override;
  std::optional<FileStatus> status(std::string_view path) override;
  bool set_times(std::string_view path, FileTime time) override;
  bool exists(std::string_view path) override;
  bool make_directory(std::string_view path) override;
  bool remove(std::string_view path) override;
  bool remove_directory(std::string_view path) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  std::optional<std::string> stored_name(std::string_view path) override;
  std::optional<std::vector<DirEntry>> list_directory(std::string_view path,
                                                      const SizeLookup* known = nullptr) override;
  std::optional<FileIdentity> identity(std::string_view path) override;
  std::optional<std::vector<FileIdentity>> ancestry(std::string_view path) override;
  // Below a root, each folder on the way is held open for the run, so that
  // nobody can rename, remove or replace it; a link (reparse point) on the way
  // is followed below a web root only where it ends inside it, below a target
  // root never.
  void set_root(std::string_view path, RootKind kind) override;
  // The roots are forgotten and every folder held for them let go.
  void end_run() override;
  bool reads_on_any_thread() const override { return true; }

 private:
  // How the way from a root down to a path's folder is.
  enum class Way { kClear, kLeadsOut, kLink };
  struct WalkRoot {
    std::wstring path;   // its "\\?\" path
    bool web = true;     // a web root, else a target root
    std::wstring real;   // its final path, once its handle is held
  };
  // The deepest root that holds path; null when none does.
  WalkRoot* root_of(const std::wstring& path);
  // Holds every folder from root down to path's own folder; the way as found.
  Way hold_way(WalkRoot& root, const std::wstring& path);
  // True when the entry open on handle lies below root by its final path.
  bool inside(const WalkRoot& root, void* handle) const;
  // The way to path where it lies below a root: kClear where it lies below none.
  Way way_to(const std::wstring& path, WalkRoot** root = nullptr);
  // Closes every handle held.
  void release_all();
  // Closes the handles held of folder and of the folders below it.
  void release_below(const std::wstring& folder);

  std::vector<WalkRoot> roots_;
  std::unordered_map<std::wstring, void*> held_;  // folders held open, by path
  std::vector<void*> followed_;                        // what links on the way lead to, held too
};

}  // namespace pelmo
