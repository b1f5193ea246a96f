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
#include <vector>

#include "platform/host.h"

namespace pelmo {

// The "\\?\" path that Windows is given for a program path, relative ones
// taken against the current directory; empty when the text names nothing
// (empty, too long, a NUL byte, a character no Windows name may hold).
std::optional<std::wstring> windows_path(std::string_view path);

class WindowsHost final : public Host {
 public:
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
};

}  // namespace pelmo
