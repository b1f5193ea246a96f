// Webs and targets holding what a plain copy does not expect: FIFOs, sockets,
// devices and directories where files belong, pages that only their owner may
// read, output that cannot be written. Each run must end, read only regular
// files, and never take an odd entry for an up-to-date target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "testing/fault_host.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

constexpr std::int64_t kSourceTime = 1000000000;

std::string halted(int code) {
  return "\nERROR: Pelmo halted (" + std::to_string(code) +
         "). Details maybe in \"pelmo_log.log\".\n\n";
}

std::string broken(const std::string& name) {
  return "ERROR #9: Could not read \"" + name + "\" referenced by \"index.htm\". Broken Hyperlink?\n";
}

// Binds a socket of the local domain to path; false when the host refuses.
bool make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);  // the socket file stays
  return bound;
}

// The lines of a text, sorted.
std::multiset<std::string> lines_of(const std::string& text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line + "\n");
  return lines;
}

// Runs the binary in cwd with standard output on a terminal (a pseudo-terminal
// in raw mode, so that the bytes arrive as written); returns what it showed.
std::string run_on_terminal(const fs::path& cwd, const std::vector<std::string>& args) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "<no terminal>";
  const std::string slave_name = ::ptsname(master);
  const pid_t child = ::fork();
  if (child == 0) {
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    struct termios raw;
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) ::_exit(126);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const int quiet = ::open("/dev/null", O_RDWR);
    ::dup2(quiet, 0);
    ::dup2(slave, 1);
    ::dup2(quiet, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(PELMO_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(PELMO_BINARY, argv.data());
    ::_exit(127);
  }
  std::string shown;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(master, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the child has closed the terminal
    shown.append(buf, static_cast<std::size_t>(got));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  return shown;
}

class OddEntries : public ::testing::Test {
 protected:
  void web(const std::string& relative, std::string_view bytes) {
    testing::set_mtime(dir_.write("web/" + relative, bytes), kSourceTime);
  }
  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(PELMO_BINARY, dir_.path(), args);
  }
  fs::path at(const std::string& relative) const { return dir_.path() / relative; }

  TempDir dir_;
};

// A FIFO would block the run for ever, a link to /dev/zero fill the disk: every
// source that is no regular file is a broken link, in both forms, and is never opened;
// a link to a device lies outside the web and is not followed at all.
TEST_F(OddEntries, OnlyRegularFilesAreRead) {
  web("real.gif", "GIF89a");
  std::vector<std::string> odd = {"fifo.gif", "fifo.htm", "link-fifo.gif", "link-fifo.htm",
                                  "zero.gif", "zero.htm", "null.gif",      "socket.gif"};
  // Only root may make a device node (where allowed): a copy of /dev/zero in the web itself.
  const bool device = ::geteuid() == 0 && ::mknod(at("web/device.gif").c_str(), S_IFCHR | 0644,
                                                  ::makedev(1, 5)) == 0;
  if (device) odd.push_back("device.gif");
  std::string page;
  for (const std::string& name : odd) page += "<img src=\"" + name + "\">\n";
  web("index.htm", page + "<img src=\"real.gif\">\n");
  ASSERT_EQ(::mkfifo(at("web/fifo.gif").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(at("web/fifo.htm").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(at("web/fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", at("web/link-fifo.gif"));
  fs::create_symlink("fifo", at("web/link-fifo.htm"));
  fs::create_symlink("/dev/zero", at("web/zero.gif"));
  fs::create_symlink("/dev/zero", at("web/zero.htm"));
  fs::create_symlink("/dev/null", at("web/null.gif"));
  ASSERT_TRUE(make_socket(at("web/socket.gif")));
  std::multiset<std::string> expected;
  for (const std::string& name : odd) {
    expected.insert(name.starts_with("zero") || name.starts_with("null")
                        ? "WARNING #25: \"" + name + "\" is a symbolic link that leads out of the web; it is not published.\n"
                        : broken(name));
  }

  const RunResult normal = run({"web/index.htm", "out"});
  EXPECT_EQ(normal.status, 1) << normal.err;
  EXPECT_EQ(lines_of(dir_.read("pelmo_log.log")), expected);
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(at("out"))) {
    written.insert(entry.path().filename().string());
  }
  EXPECT_EQ(written, (std::set<std::string>{"index.htm", "real.gif"}));

  const RunResult overwrite = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(overwrite.status, 1) << overwrite.err;
  EXPECT_EQ(lines_of(dir_.read("pelmo_log.log")), expected);
  EXPECT_TRUE(fs::is_fifo(at("web/fifo.htm")));
  EXPECT_FALSE(fs::exists(at("web/fifo.htm.pelmed")));
}

// A target whose entry is no regular file is never up to date: a FIFO is
// replaced by the file, a directory makes the replace fail with #8.
TEST_F(OddEntries, TargetThatIsNoRegularFileIsNeverUpToDate) {
  static const struct {
    const char* label;
    const char* name;
    bool directory;  // a directory stands in the target's place, else a FIFO
  } kCases[] = {
      {"FIFO as a copied file", "a.gif", false},
      {"FIFO as a rewritten page", "a.htm", false},
      {"directory as a copied file", "a.gif", true},
      {"directory as a rewritten page", "a.htm", true},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const std::string name = c.name;
    testing::set_mtime(dir.write("web/index.htm", "<img src=\"" + name + "\">\n"), kSourceTime);
    testing::set_mtime(dir.write("web/" + name, "data\n"), kSourceTime);
    fs::create_directories(dir.path() / "out");
    const fs::path target = dir.path() / "out" / name;
    if (c.directory) {
      fs::create_directories(target / "inside");
    } else {
      ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0) << c.label;
    }
    // Newer than its source, so by its time alone it would be up to date.
    testing::set_mtime(target, kSourceTime + 100);
    const RunResult r = testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out"});
    if (c.directory) {
      EXPECT_EQ(r.status, 251) << c.label;
      EXPECT_EQ(r.err, halted(3)) << c.label;
      EXPECT_EQ(dir.read("pelmo_log.log"),
                "ERROR #8: Could not write to \"out\\" + name +
                    "\". Process is aborted. More files might be missing in target directory.\n")
          << c.label;
      EXPECT_TRUE(fs::is_directory(target / "inside")) << c.label;
    } else {
      EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
      EXPECT_TRUE(fs::is_regular_file(target)) << c.label;
      EXPECT_EQ(testing::mtime_of(target), kSourceTime) << c.label;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out" / (name + ".pelmo-part"))) << c.label;
  }
}

// A target gets its source's permission bits less the umask, as a copy with cp
// does: a new target and one written over an old one, a page and a copied file.
TEST_F(OddEntries, TargetsGetTheSourcesPermissions) {
  static const struct {
    const char* name;
    fs::perms source;
    mode_t umask;
    fs::perms target;
  } kCases[] = {
      {"owner.htm", fs::perms(0600), 022, fs::perms(0600)},
      {"group.gif", fs::perms(0640), 022, fs::perms(0640)},
      {"script.cgi", fs::perms(0755), 022, fs::perms(0755)},
      {"readonly.htm", fs::perms(0444), 022, fs::perms(0444)},
      {"masked.gif", fs::perms(0666), 077, fs::perms(0600)},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const std::string name = c.name;
    testing::set_mtime(dir.write("web/index.htm", "<a href=\"" + name + "\">x</a>\n"), kSourceTime);
    const fs::path source = dir.write("web/" + name, "data\n");
    testing::set_mtime(source, kSourceTime);
    fs::permissions(source, c.source);
    const mode_t saved = ::umask(c.umask);
    const RunResult first = testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out"});
    const fs::perms made = fs::status(dir.path() / "out" / name).permissions();
    // An old target of other bits is written anew (-touch) and takes the source's.
    fs::permissions(dir.path() / "out" / name, fs::perms(0666));
    const RunResult again =
        testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out", "-touch"});
    ::umask(saved);
    EXPECT_EQ(first.status, 0) << name << ": " << first.err;
    EXPECT_EQ(again.status, 0) << name << ": " << again.err;
    EXPECT_EQ(made, c.target) << name << ", new target";
    EXPECT_EQ(fs::status(dir.path() / "out" / name).permissions(), c.target) << name;
  }
}

// A target follows the case of its link: after a rename in the source web (and
// its links), the published copy takes the new spelling of a file, up to date or
// not, and a directory stored in other case in the target never stops the run.
TEST_F(OddEntries, TargetFollowsTheCaseOfItsLink) {
  static const struct {
    const char* label;
    const char* source;  // the file in web/, as the page links it
    const char* old;     // the target an earlier run left, below the target directory
    bool older;          // that target is older than its source
    const char* target;  // the target directory argument
    std::set<std::string> after;  // every file below the target directory afterwards
    const char* bytes;   // what the linked file's target holds afterwards
  } kCases[] = {
      {"file renamed, target up to date", "Pic.gif", "out/pic.gif", false, "out",
       {"index.htm", "Pic.gif"}, "old"},
      {"file renamed, target older", "Pic.gif", "out/pic.gif", true, "out",
       {"index.htm", "Pic.gif"}, "new"},
      {"directory renamed", "images/logo.gif", "out/Images/logo.gif", true, "out",
       {"index.htm", "Images/logo.gif"}, "new"},
      {"directory and file renamed", "images/logo.gif", "out/Images/Logo.GIF", false, "out",
       {"index.htm", "Images/logo.gif"}, "old"},
      {"target typed in other case", "logo.gif", "deploy/logo.gif", true, "Deploy",
       {"index.htm", "logo.gif"}, "new"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const std::string link = c.source;
    testing::set_mtime(dir.write("web/index.htm", "<img src=\"" + link + "\">\n"), kSourceTime);
    testing::set_mtime(dir.write("web/" + link, "new"), kSourceTime);
    testing::set_mtime(dir.write(c.old, "old"), c.older ? kSourceTime - 10 : kSourceTime + 10);
    const RunResult r = testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", c.target});
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.err << dir.read("pelmo_log.log");
    const fs::path root = dir.path() / fs::path(c.old).begin()->string();
    std::set<std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) after.insert(fs::relative(entry.path(), root).string());
    }
    EXPECT_EQ(after, c.after) << c.label;
    const std::string linked = *std::find_if(c.after.begin(), c.after.end(),
                                             [](const std::string& name) { return name != "index.htm"; });
    EXPECT_EQ(testing::read_file(root / linked), c.bytes) << c.label;
  }
}

// A link holding escape sequences cannot clear the screen or retitle the window:
// a name's control bytes are shown as their escapes, in the log, on a pipe and
// on a terminal; a byte that a message shows as it is (#12's character) is
// shown as '?' on a terminal, while the log and a pipe keep it.
TEST_F(OddEntries, ControlBytesAreInertOnATerminal) {
  web("index.htm", "<img src=\"a%1B[2J%1B]0;owned%07.gif\">\n<p>\x7f</p>\n");
  const std::string name = "a%1B[2J%1B]0;owned%07.gif";
  const std::string shown = run_on_terminal(dir_.path(), {"web/index.htm", "out", "-verbose"});
  if (shown == "<no terminal>") GTEST_SKIP() << "no pseudo-terminal on this machine";
  EXPECT_NE(shown.find("ERROR #9: Could not read \"" + name + "\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("VERBOSE: Starting to process " + name + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("illegal character '?' (127)"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x7f'), std::string::npos) << shown;
  const std::string log = dir_.read("pelmo_log.log");
  EXPECT_NE(log.find("ERROR #9: Could not read \"" + name + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("illegal character '\x7f' (127)"), std::string::npos) << log;
  const RunResult piped = run({"web/index.htm", "out", "-verbose"});
  EXPECT_NE(piped.out.find("VERBOSE: Starting to process " + name + "\n"), std::string::npos);
  EXPECT_NE(piped.out.find("illegal character '\x7f' (127)"), std::string::npos);
}

// Once a write of a rewritten page has failed, nothing more of the page is read.
TEST_F(OddEntries, RewriteStopsAtItsFirstFailedWrite) {
  std::string page;
  while (page.size() < (std::size_t{8} << 20)) page += "<p>A line of text for the rewrite.</p>\n";
  web("index.htm", page);
  std::unique_ptr<Host> native = make_native_host();
  testing::FaultHost host(*native);
  host.fail_path(testing::Service::kWrite, "index.htm");
  const RunResult r = testing::run_in_process(host, dir_.path(), {"web/index.htm", "out"});
  EXPECT_EQ(r.status, -5);
  EXPECT_EQ(r.err, halted(101));
  EXPECT_EQ(dir_.read("pelmo_log.log"),
            "ERROR #18: Non-trivial error while compressing / copying \"web\\index.htm\" -- STOP.\n");
  EXPECT_FALSE(fs::exists(at("out/index.htm.pelmo-part")));
  // The scanner reads 8 KB at a time: a scan that went on would read about a thousand
  // blocks, one that stops reads those up to the first write of its buffers.
  EXPECT_LE(host.count(testing::Service::kRead), 16u);
}

}  // namespace
}  // namespace pelmo
