// A temporary directory for a test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pelmo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path.
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory (parents created); returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
  // Reads a file below the directory; empty when it is missing.
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it is missing.
std::string read_file(const std::filesystem::path& path);

}  // namespace pelmo::testing
