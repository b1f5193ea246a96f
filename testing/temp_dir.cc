// Test code may use the host's file functions directly: it checks the program from outside.
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace pelmo::testing {

#if defined(_WIN32)
// Windows has no mkdtemp: a random name is tried until one is new.
TempDir::TempDir() {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("pelmo-test-" + std::to_string(random()));
    std::error_code error;
    // True means that this call made the directory, so two test processes cannot share one. A name
    // already taken and an error both lead to the next attempt.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made");
}
#else
TempDir::TempDir() {
  // mkdtemp overwrites the six X in place, so pattern holds the real name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  // The error_code form keeps the destructor from throwing; what cannot be removed stays behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view bytes) const {
  // An absolute relative would replace path_ in this join and lead outside the directory.
  const std::filesystem::path file = path_ / std::filesystem::path(std::string(relative));
  std::filesystem::create_directories(file.parent_path());
  // Binary mode keeps line ends as given. The stream closes on return, so callers can stamp the
  // file's time afterwards.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::string TempDir::read(std::string_view relative) const {
  return read_file(path_ / std::filesystem::path(std::string(relative)));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // For a missing file nothing is inserted, and text stays empty.
  text << in.rdbuf();
  return text.str();
}

}  // namespace pelmo::testing
