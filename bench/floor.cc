// The floor of the benchmark: the least work that any rewrite of a web's HTML
// must do. It reads every HTML file below the source directory and writes it
// to the same relative path below the target directory, each bare LF turned
// into CR LF (as a text-mode write does), and nothing else: no scanning, no
// links, no time stamps. Pelmo's times are judged against this one.
//
//   pelmo_floor <source-directory> <target-directory>
//
// It is no part of the product, so it calls the operating system directly.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmo {
namespace {

constexpr std::size_t kChunk = 1 << 16;

// An open file descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool is_html(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return ext == ".htm" || ext == ".html";
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd, data, n);
    if (written <= 0) return false;
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies one file, LF to CR LF where no CR stands before it; false on failure.
bool copy_text(const std::filesystem::path& from, const std::filesystem::path& to,
               std::vector<char>& in, std::vector<char>& out) {
  Descriptor source(::open(from.c_str(), O_RDONLY));
  if (!source.ok()) return false;
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (!target.ok()) return false;
  bool after_cr = false;
  for (;;) {
    const ssize_t got = ::read(source.get(), in.data(), in.size());
    if (got < 0) return false;
    if (got == 0) return true;
    char* put = out.data();
    const char* p = in.data();
    const char* const end = p + got;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
      const char* stop = lf ? lf : end;
      std::memcpy(put, p, stop - p);
      put += stop - p;
      if (stop > p) after_cr = stop[-1] == '\r';
      if (!lf) break;
      if (!after_cr) *put++ = '\r';
      *put++ = '\n';
      after_cr = false;
      p = lf + 1;
    }
    if (!write_all(target.get(), out.data(), static_cast<std::size_t>(put - out.data()))) return false;
  }
}

int run(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::vector<char> in(kChunk);
  std::vector<char> out(2 * kChunk);  // every byte may become two
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(source, error);
  if (error) {
    std::fprintf(stderr, "pelmo_floor: cannot read %s\n", source.c_str());
    return 1;
  }
  long files = 0;
  std::filesystem::path made;  // the last directory made: files come directory by directory
  for (const std::filesystem::directory_entry& entry : it) {
    if (!entry.is_regular_file() || !is_html(entry.path())) continue;
    const std::filesystem::path to = target / entry.path().lexically_relative(source);
    if (to.parent_path() != made) {
      made = to.parent_path();
      std::filesystem::create_directories(made, error);
    }
    if (!copy_text(entry.path(), to, in, out)) {
      std::fprintf(stderr, "pelmo_floor: cannot copy %s\n", entry.path().c_str());
      return 1;
    }
    ++files;
  }
  std::printf("%ld HTML files\n", files);
  return 0;
}

}  // namespace
}  // namespace pelmo

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelmo_floor <source-directory> <target-directory>\n");
    return 2;
  }
  return pelmo::run(argv[1], argv[2]);
}
