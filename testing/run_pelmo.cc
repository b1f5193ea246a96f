// Test code may use the host's process functions directly: it checks the program from outside.
#include "testing/run_pelmo.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "testing/memory_file.h"
#include "testing/temp_dir.h"
#include "walk/entry.h"

namespace pelmo::testing {

// Windows has its own forms of run_binary, snapshot_tree, set_mtime, mtime_of
// and mtime_nanoseconds_of (run_pelmo_windows.cc).
#if !defined(_WIN32)
namespace {

constexpr auto kRunLimit = std::chrono::seconds(60);

// In the child: the streams on files, then the program. Never returns.
[[noreturn]] void exec_child(const std::filesystem::path& binary, const std::filesystem::path& cwd,
                             const std::filesystem::path& out, const std::filesystem::path& err,
                             std::vector<char*>& argv) {
  const int in_fd = open("/dev/null", O_RDONLY);
  // The capture files are opened before chdir, so their paths are resolved in the parent's
  // directory; a relative binary path is resolved in cwd.
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
      dup2(err_fd, 2) < 0 || chdir(cwd.c_str()) != 0) {
    // 126 means the set-up failed, 127 below that the program could not be started. _exit skips
    // the exit handlers and stream buffers inherited from the test process.
    _exit(126);
  }
  execv(binary.c_str(), argv.data());
  _exit(127);
}

// Polls every 2 ms, because a blocking waitpid could not keep the time limit. Returns -1 when
// waiting fails or the limit is passed.
int wait_limited(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  int raw = 0;
  for (;;) {
    const pid_t done = waitpid(child, &raw, WNOHANG);
    if (done == child) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie.
      waitpid(child, &raw, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // An exit with 3 gives 3; an end by signal 9 gives 137.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

RunResult run_binary(const std::filesystem::path& binary, const std::filesystem::path& cwd,
                     const std::vector<std::string>& args) {
  // Output goes to files, not pipes: a child that writes a lot cannot block on a full pipe while
  // the parent only waits.
  TempDir capture;
  const std::filesystem::path out = capture.path() / "stdout";
  const std::filesystem::path err = capture.path() / "stderr";
  std::string name = binary.string();
  std::vector<std::string> words(args);
  // argv points into name and words, so neither may change before execv. The null pointer at the
  // end is required by execv.
  std::vector<char*> argv{name.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  RunResult result;
  const pid_t child = fork();
  if (child == 0) exec_child(binary, cwd, out, err, argv);
  result.status = child < 0 ? -1 : wait_limited(child);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}
#endif

RunResult run_in_process(Host& host, const std::filesystem::path& cwd,
                         const std::vector<std::string>& args) {
  // The current directory belongs to the whole process, so nothing else may depend on it during
  // the run; it is restored on return.
  CurrentDir here(cwd);
  CaptureConsole console;
  RunResult result;
  result.status = run_pelmo(args, host, console);
  result.out = console.out_text();
  result.err = console.err_text();
  return result;
}

#if !defined(_WIN32)
Tree snapshot_tree(const std::filesystem::path& root) {
  Tree tree;
  std::error_code error;
  // The error code replaces exceptions: an absent root skips the loop, and an error on the way
  // ends it with the entries gathered so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    // lstat describes a symbolic link itself, not its target. An entry that cannot be examined is
    // left out.
    if (lstat(it->path().c_str(), &info) != 0) continue;
    TreeEntry entry;
    entry.is_directory = S_ISDIR(info.st_mode);
    // Directories keep zero for time and inode, so two snapshots stay equal when only a
    // directory's time has changed.
    entry.mtime = entry.is_directory ? 0 : static_cast<std::int64_t>(info.st_mtime);
    entry.inode = entry.is_directory ? 0 : static_cast<std::uint64_t>(info.st_ino);
    if (!entry.is_directory) entry.bytes = read_file(it->path());
    tree[it->path().lexically_relative(root).generic_string()] = entry;
  }
  return tree;
}

void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = nanoseconds;
  // Index 0 is the access time, index 1 the modification time.
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::int64_t mtime_of(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_mtime);
}

long mtime_nanoseconds_of(const std::filesystem::path& path) {
  struct stat info {};
  // -1 cannot be mistaken for a real value, which lies in 0..999999999.
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mtim.tv_nsec;
}
#endif

// The old directory is saved before the change. If dir cannot be entered the constructor throws,
// and the current directory is still the old one.
CurrentDir::CurrentDir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

CurrentDir::~CurrentDir() {
  std::error_code ignored;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the test process.
  std::filesystem::current_path(saved_, ignored);
}

}  // namespace pelmo::testing
