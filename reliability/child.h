// Runs the built binary as a child process, killed after a delay if asked,
// and measures its peak memory. Test code checks the program from outside,
// so it calls the OS directly.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

namespace pelmo::reliability {

struct ChildRun {
  int status = 0;             // exit status as the program returned it (-5, not 251)
  int signal = 0;             // the signal that ended it, 0 when it exited
  long max_rss_kb = 0;        // peak resident set size of the child, from before its exec too
  long parent_rss_kb = 0;     // this process's resident size when it forked the child
  double seconds = 0;         // wall time from start to end
  std::string out;            // standard output
  std::string err;            // standard error
};

// Runs the built binary with args in cwd; kills it with SIGKILL after kill_after;
// limits its address space to memory_limit bytes unless that is 0.
inline ChildRun run_child(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           std::optional<std::chrono::microseconds> kill_after = std::nullopt,
                           std::size_t memory_limit = 0) {
  testing::TempDir io;
  const std::string out_path = (io.path() / "stdout").string();
  const std::string err_path = (io.path() / "stderr").string();
  const std::string dir = cwd.string();
  std::vector<std::string> words{PELMO_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A run that is killed on purpose may die inside the leak check that a
  // sanitized build makes at exit, which then reports that it could not finish.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (kill_after && entry.starts_with("ASAN_OPTIONS=")) entry += ":detect_leaks=0";
    environment.push_back(std::move(entry));
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child's peak counts its time as a copy of this process before the
  // exec, so memory freed here is handed back first and the rest measured.
  malloc_trim(0);
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages >> pages;
  const long parent_rss_kb = pages * (sysconf(_SC_PAGESIZE) / 1024);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    if (memory_limit != 0) {
      const struct rlimit limit {memory_limit, memory_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ChildRun run;
  run.parent_rss_kb = parent_rss_kb;
  if (pid < 0) {
    run.status = -1000;
    return run;
  }
  int wstatus = 0;
  struct rusage usage {};
  pid_t done = 0;
  if (kill_after) {
    // Poll until the deadline, then kill; a child that is not reaped yet keeps its pid.
    const auto deadline = start + *kill_after;
    while ((done = wait4(pid, &wstatus, WNOHANG, &usage)) == 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        kill(pid, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(1)));
    }
  }
  while (done <= 0 && (done = wait4(pid, &wstatus, 0, &usage)) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.max_rss_kb = usage.ru_maxrss;
  if (WIFSIGNALED(wstatus)) {
    run.signal = WTERMSIG(wstatus);
  } else {
    run.status = static_cast<signed char>(WEXITSTATUS(wstatus));
  }
  run.out = testing::read_file(out_path);
  run.err = testing::read_file(err_path);
  return run;
}

}  // namespace pelmo::reliability
