// End-to-end runs of the built binary on small webs in a temporary working
// directory: stdout, stderr, the exit status, the log and the target tree are
// compared exactly.
#include <gtest/gtest.h>

// The tests of FIFOs, devices, locks and size limits are POSIX only.
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/names.h"
#include "testing/corpus.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;
using testing::Tree;

constexpr std::int64_t kSourceTime = 1000000000;  // every fixture source is stamped so
using testing::kBanner;
using testing::kUsage;
constexpr std::string_view kAuthoring =
    "\n  Web uses only FP Authoring-Time components; no Server Ext. needed; FTP ok.\n";
constexpr std::string_view kRunTime =
    "\n  Web uses FP Run-Time Components; publish with FP Explorer; CANNOT FTP.\n";
constexpr std::string_view kIssued =
    "  THIS RESULT COULD BE WRONG BECAUSE Errors & Warnings WERE ISSUED!\n"
    "\nThe error and warning messages printed above are in \"pelmo_log.log\" as well.\n";
constexpr std::string_view kDoctype = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\r\n";
constexpr std::string_view kGenerator =
    "<meta name=\"GENERATOR\" content=\"postprocessed by Pelmo 1.1d, see "
    "https://pelmo.example.org/\">\r\n";

// The STATISTICS section with both statistics.
std::string statistics(std::string_view before, std::string_view after, int percent,
                       std::string_view in_total, std::string_view out_total, int tree_percent) {
  return "\nSTATISTICS\n  The total size of referenced HTML documents before compression was " +
         std::string(before) + ",\n    afterwards only " + std::string(after) + ", that's " +
         std::to_string(percent) +
         "% less; saved download time for visitors.\n  The total size of ALL FILES in the input "
         "web incl. _vti & stuff was " +
         std::string(in_total) + ",\n    in the output web only " + std::string(out_total) +
         ", that's " + std::to_string(tree_percent) + "% less; saved space on webhost.\n";
}

// The closing line of a normal run: where the copy is and what was written.
std::string copied(std::string_view target, int written, int up_to_date) {
  return "\nThe copy is in \"" + std::string(target) + "\": " + std::to_string(written) +
         (written == 1 ? " file" : " files") + " written, " + std::to_string(up_to_date) +
         " up to date.\n";
}

std::string halted(int code) {
  return "\nERROR: Pelmo halted (" + std::to_string(code) +
         "). Details maybe in \"pelmo_log.log\".\n\n";
}

class EndToEnd : public ::testing::Test {
 protected:
  // Writes a file of the source web below web/, stamped with kSourceTime.
  void web(const std::string& relative, std::string_view bytes) {
    testing::set_mtime(dir_.write("web/" + relative, bytes), kSourceTime);
  }
  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(PELMO_BINARY, dir_.path(), args);
  }
  bool has_log() const { return fs::exists(dir_.path() / "pelmo_log.log"); }
  std::string log() const { return dir_.read("pelmo_log.log"); }
  Tree out_tree() const { return testing::snapshot_tree(dir_.path() / "out"); }
  Tree web_tree() const { return testing::snapshot_tree(dir_.path() / "web"); }

  TempDir dir_;  // the working directory of every run
};

TEST_F(EndToEnd, TooFewArgumentsPrintUsage) {
  static const struct {
    const char* label;
    std::vector<std::string> args;
  } kCases[] = {
      {"none", {}},
      {"root file only", {"web/index.htm"}},
      {"-overwrite alone", {"-overwrite"}},
  };
  const std::string usage = std::string(kBanner) + std::string(kUsage);
  for (const auto& c : kCases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 255) << c.label;
    EXPECT_EQ(r.out, usage) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_FALSE(has_log()) << c.label;
  }
}

TEST_F(EndToEnd, CleanRunOfABinaryRootFile) {
  static constexpr char kGif[] = "GIF89a\r\n\x1a\0\xff tail";
  const std::string gif(kGif, sizeof kGif - 1);
  web("logo.gif", gif);
  const RunResult r = run({"web/logo.gif", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kBanner) + ".\nLOGFILE\n" +
                       statistics("0 bytes", "0 bytes", 100, "16 bytes", "16 bytes", 0) +
                       std::string(kAuthoring) + copied("out", 1, 0));
  EXPECT_FALSE(has_log());
  const Tree out = out_tree();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out.at("logo.gif").bytes, gif);
  EXPECT_EQ(out.at("logo.gif").mtime, kSourceTime);
}

#if !defined(_WIN32)
TEST_F(EndToEnd, FileCalledNulIsAnOrdinaryFile) {
  // A POSIX file system allows a file called NUL; only the walk's own output
  // to nowhere is the null device. Typed bare, as a web in the current
  // directory lists it, the name was read as the device: an empty copy.
  for (const char* name : {"NUL", "nul", "nUl"}) {
    for (const bool web_is_here : {true, false}) {
      TempDir dir;
      testing::set_mtime(dir.write("web/index.htm", "<a href=\"" + std::string(name) + "\">n</a>\n"),
                         kSourceTime);
      testing::set_mtime(dir.write("web/" + std::string(name), "the web's own file\n"), kSourceTime);
      const RunResult r =
          web_is_here ? testing::run_binary(PELMO_BINARY, dir.path() / "web", {"index.htm", "../out"})
                      : testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out"});
      const std::string label = std::string(name) + (web_is_here ? " in the current directory" : " below it");
      EXPECT_EQ(r.status, 0) << label << r.err;
      EXPECT_EQ(dir.read("out/" + std::string(name)), "the web's own file\n") << label;
      EXPECT_EQ(testing::mtime_of(dir.path() / "out" / name), kSourceTime) << label;
      EXPECT_EQ(dir.read("web/" + std::string(name)), "the web's own file\n") << label;
    }
  }
}

TEST_F(EndToEnd, LogCannotBeCreated) {
  // Anything but a regular file under the log's name, or a log that another
  // run holds, fails the run before it writes anything, and is left as it is.
  web("logo.gif", "gif");
  const fs::path log_path = dir_.path() / "pelmo_log.log";
  dir_.write("outside/kept.txt", "a file the log's name leads to\n");
  testing::set_mtime(dir_.path() / "outside/kept.txt", kSourceTime);
  static const struct {
    const char* label;
    bool (*plant)(const fs::path& log, const fs::path& dir);
  } kCases[] = {
      {"a directory", [](const fs::path& log, const fs::path&) { return fs::create_directory(log); }},
      {"a link to a file",
       [](const fs::path& log, const fs::path&) {
         fs::create_symlink("outside/kept.txt", log);
         return true;
       }},
      {"a link that leads nowhere",
       [](const fs::path& log, const fs::path&) {
         fs::create_symlink("outside/new.txt", log);
         return true;
       }},
      {"a FIFO", [](const fs::path& log, const fs::path&) { return mkfifo(log.c_str(), 0644) == 0; }},
      {"a device (needs the right to make one)",
       [](const fs::path& log, const fs::path&) { return mknod(log.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
  };
  for (const auto& c : kCases) {
    if (!c.plant(log_path, dir_.path())) {
      std::printf("[ skipped ] the log as %s: cannot be made here\n", c.label);
      continue;
    }
    const RunResult r = run({"web/logo.gif", "out"});
    EXPECT_EQ(r.status, 254) << c.label;
    EXPECT_EQ(r.out, kBanner) << c.label;
    EXPECT_EQ(r.err, "ERROR: LOG file in current directory could not be openend for writting.\n") << c.label;
    EXPECT_FALSE(fs::exists(dir_.path() / "out")) << c.label;
    EXPECT_EQ(dir_.read("outside/kept.txt"), "a file the log's name leads to\n") << c.label;
    EXPECT_EQ(testing::mtime_of(dir_.path() / "outside/kept.txt"), kSourceTime) << c.label;
    EXPECT_FALSE(fs::exists(dir_.path() / "outside/new.txt")) << c.label;
    fs::remove(log_path);
  }

  // A log that another run holds: that run's messages stay.
  dir_.write("pelmo_log.log", "ERROR #9: the other run's message\n");
  const int held = open(log_path.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const RunResult r = run({"web/logo.gif", "out"});
  close(held);
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.err, "ERROR: LOG file in current directory could not be openend for writting.\n");
  EXPECT_EQ(log(), "ERROR #9: the other run's message\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  // Once it is let go, the log is emptied and taken as usual.
  EXPECT_EQ(run({"web/logo.gif", "out"}).status, 0);
  EXPECT_FALSE(has_log());
}

// Runs the built binary in cwd with the limit on a file's size set to limit
// bytes. SIGXFSZ has its default action, which ends a process that writes past
// the limit: the program must ignore it itself.
RunResult run_with_size_limit(const fs::path& cwd, std::vector<std::string> args, rlim_t limit) {
  TempDir capture;
  const fs::path out_path = capture.path() / "stdout";
  const fs::path err_path = capture.path() / "stderr";
  std::string binary = PELMO_BINARY;
  std::vector<char*> argv{binary.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGXFSZ, SIG_DFL);
    const struct rlimit size_limit {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunResult r;
  int raw = 0;
  if (waitpid(child, &raw, 0) != child) return r;
  r.status = WIFEXITED(raw) ? static_cast<signed char>(WEXITSTATUS(raw)) : 1000 + WTERMSIG(raw);
  r.out = testing::read_file(out_path);
  r.err = testing::read_file(err_path);
  return r;
}

TEST_F(EndToEnd, LogThatCannotBeWrittenCompletelyIsNamed) {
  // A run whose log meets the end of the disk goes on; it must not then say
  // that the messages are in the log. The limit on a file's size stands in
  // for a full disk: the pages fit, the log of 300 broken links does not.
  std::string page;
  for (int i = 0; i < 300; ++i) page += "<img src=\"missing" + std::to_string(i) + ".gif\">\n";
  web("index.htm", page);
  const RunResult r = run_with_size_limit(dir_.path(), {"web/index.htm", "out"}, 16384);
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.err, "ERROR: The log file could not be written completely; messages are missing from it.\n");
  EXPECT_NE(r.out.find("THIS RESULT COULD BE WRONG"), std::string::npos);
  EXPECT_EQ(r.out.find("are in \"pelmo_log.log\" as well"), std::string::npos)
      << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 300));
  EXPECT_EQ(fs::file_size(dir_.path() / "pelmo_log.log"), 16384u);
  EXPECT_TRUE(fs::exists(dir_.path() / "out/index.htm"));
}

TEST_F(EndToEnd, FileBeyondTheSizeLimitEndsTheRunInOrder) {
  // A file that reaches the limit on a file's size fails its write like one
  // that meets a full disk: #18 and a halt, nothing half written left, the
  // old target or the page in place. The signal the system sends with the
  // failed write ended the run at once (status 153, an empty log).
  const std::string big_page = "<p>" + std::string(100000, 'x') + "</p>\n";
  const std::string big_image = "GIF89a" + std::string(100000, 'g');
  static const struct {
    const char* label;
    std::vector<std::string> args;
    const char* file;      // the file too big for the limit
    bool old_target;       // an old target of the normal form is there
  } kCases[] = {
      {"a new image", {"web/index.htm", "out"}, "big.gif", false},
      {"an image over its old target", {"web/index.htm", "out"}, "big.gif", true},
      {"a page over its old target", {"web/index.htm", "out"}, "big.htm", true},
      {"a page rewritten in place", {"-overwrite", "web/index.htm"}, "big.htm", false},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const std::string file = c.file;
    const std::string big = file == "big.htm" ? big_page : big_image;
    testing::set_mtime(dir.write("web/index.htm", "<a href=\"" + file + "\">b</a>\n"), kSourceTime);
    testing::set_mtime(dir.write("web/" + file, big), kSourceTime);
    if (c.old_target) testing::set_mtime(dir.write("out/" + file, "old"), kSourceTime - 100);
    const RunResult r = run_with_size_limit(dir.path(), c.args, 65536);
    const std::string shown = "web\\" + file;
    EXPECT_EQ(r.status, -5) << c.label << r.err;
    EXPECT_EQ(r.err, halted(101)) << c.label;
    EXPECT_EQ(dir.read("pelmo_log.log"),
              "ERROR #18: Non-trivial error while compressing / copying \"" + shown + "\" -- STOP.\n")
        << c.label;
    EXPECT_EQ(dir.read("web/" + file), big) << c.label;
    const Tree left = testing::snapshot_tree(dir.path() / (c.args[0] == "-overwrite" ? "web" : "out"));
    for (const auto& [name, entry] : left) {
      EXPECT_TRUE(name == "index.htm" || name == file || name == "pelmo_log.log") << c.label << ": left " << name;
    }
    if (c.old_target) {
      EXPECT_EQ(dir.read("out/" + file), "old") << c.label;
    } else if (c.args[0] != "-overwrite") {
      EXPECT_FALSE(fs::exists(dir.path() / "out" / file)) << c.label;
    }
  }
}
#endif  // !_WIN32

TEST_F(EndToEnd, IdenticalRootsRefused) {
  web("index.htm", "<html></html>\n");
  // Windows grants symbolic links only to some users; without one that case is left out.
  std::error_code no_link;
  fs::create_directory_symlink("web", dir_.path() / "link", no_link);
  static const struct {
    const char* label;
    const char* root_file;
    const char* target;
  } kCases[] = {
      {"same text, other case", "web/index.htm", "WEB"},
      {"typed backslash", "web\\index.htm", "web\\"},
      {"same directory by identity", "web/index.htm", "./web"},
      {"symbolic link to it", "web/index.htm", "link"},
      {"empty root is the current directory", "index.htm", "."},
      {"a step back to the current directory", "index.htm", "web/.."},
      {"a step back through a missing directory", "web/index.htm", "web/none/.."},
      {"both roots C:\\", "C:\\web", "C:\\"},
  };
  const std::string seven =
      "ERROR #7: WebIn Root-Directory and WebOut Root-Directory are identical! This is not "
      "allowed as it would overwrite your original FP web. Choose a different WebOut "
      "Root-Directory or use option -overwrite.\n";
  const Tree before = web_tree();
  for (const auto& c : kCases) {
    if (no_link && std::string_view(c.target) == "link") continue;
    const RunResult r = run({c.root_file, c.target});
    EXPECT_EQ(r.status, 252) << c.label;
    EXPECT_EQ(r.out, kBanner) << c.label;
    // The reason itself, not the HINT about a root file that was given.
    EXPECT_EQ(r.err, seven) << c.label;
    EXPECT_EQ(log(), seven) << c.label;
  }
  EXPECT_EQ(web_tree(), before);
}

TEST_F(EndToEnd, TargetHoldingTheWebRefused) {
  // A target above the web would take a link 'web/x.htm' of a subweb to the
  // source file 'web/x.htm' itself; by the real path, not by the text.
  web("index.htm", "<html></html>\n");
  fs::create_directory_symlink(".", dir_.path() / "here");
  fs::create_directories(dir_.path() / "sub");
  fs::create_directory_symlink("../web", dir_.path() / "sub/weblink");
  const std::string seven =
      "ERROR #7: WebIn Root-Directory and WebOut Root-Directory are identical! This is not "
      "allowed as it would overwrite your original FP web. Choose a different WebOut "
      "Root-Directory or use option -overwrite.\n";
  static const struct {
    const char* label;
    const char* root_file;
    const char* target;
  } kRefused[] = {
      {"the web's parent", "web/index.htm", "."},
      {"the web's parent with a trailing separator", "web/index.htm", "./"},
      {"a link to the web's parent", "web/index.htm", "here"},
      {"the web's parent by its absolute path", "web/index.htm", ""},
      {"the real parent of a web reached through a link", "sub/weblink/index.htm", "."},
  };
  const Tree before = web_tree();
  for (const auto& c : kRefused) {
    const std::string target = *c.target ? c.target : dir_.path().string();
    const RunResult r = run({c.root_file, target});
    EXPECT_EQ(r.status, 252) << c.label;
    EXPECT_EQ(r.err, seven) << c.label;
    EXPECT_EQ(log(), seven) << c.label;
  }
  EXPECT_EQ(web_tree(), before);
  // The link's own directory is no parent of the web: a target there is allowed.
  fs::remove(dir_.path() / "pelmo_log.log");
  const RunResult r = run({"sub/weblink/index.htm", "sub"});
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_TRUE(fs::exists(dir_.path() / "sub/index.htm"));
  // And so is a target inside the web.
  EXPECT_EQ(run({"web/index.htm", "web/out"}).status, 0) << log();
  EXPECT_TRUE(fs::exists(dir_.path() / "web/out/index.htm"));
}

TEST_F(EndToEnd, EmptyTargetRefused) {
  web("index.htm", "<html></html>\n");
  // An unknown option stops the run first, before the log is made.
  RunResult r = run({"web/index.htm", "", "-bogus"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, std::string(kBanner) + std::string(kUsage));
  EXPECT_EQ(r.err, "WARNING: Unknown option -bogus\n");
  EXPECT_FALSE(has_log());
  r = run({"web/index.htm", "", "-touch"});
  EXPECT_EQ(r.status, 252);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "ERROR: Target directory argument is empty.\n");
  EXPECT_TRUE(has_log());
  EXPECT_EQ(log(), "");
}

TEST_F(EndToEnd, BrokenLinkIsLoggedAndEchoed) {
  web("index.htm", "<html>\n<body>\n<img src=\"images/missing.gif\">\n</body>\n</html>\n");
  const RunResult r = run({"web/index.htm", "out"});
  const std::string nine =
      "ERROR #9: Could not read \"images/missing.gif\" referenced by \"index.htm\". Broken "
      "Hyperlink?\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(log(), nine);
  const std::string html = std::string(kDoctype) +
                           "<html>\r\n<body>\r\n<img src=\"images/missing.gif\">\r\n</body>\r\n"
                           "</html>\r\n";
  EXPECT_EQ(out_tree().at("index.htm").bytes, html);
  // The echo cuts the line after 74 characters.
  EXPECT_EQ(r.out, std::string(kBanner) + "..\nLOGFILE\n" + nine.substr(0, 74) + "...\n" +
                       statistics("61 bytes", "114 bytes", -86, "61 bytes", "114 bytes", -86) +
                       std::string(kAuthoring) + std::string(kIssued) + copied("out", 1, 0));
}

TEST_F(EndToEnd, ControlBytesOfNamesAndUrlsAreEscapedInMessages) {
  // Nothing in a web can start a line of the log, or shape the console: a
  // control byte of a name or URL that a message shows is written as its %XX
  // escape. A decoded '%0A' forged the line "ERROR #99: forged.gif".
  web("index.htm",
      "<img src=\"x%0AERROR %2399: forged.gif\">\n<a href=\"../t\tab\x1b[2J\x7f.htm\">t</a>\n");
  const RunResult r = run({"web/index.htm", "out", "-verbose"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(),
            "ERROR #4: URL \"../t%09ab%1B[2J%7F.htm\" in file \"web\\index.htm\" leads out of the root "
            "directory (\"web\\\") (Ignored)\n"
            "ERROR #9: Could not read \"x%0AERROR #99: forged.gif\" referenced by \"index.htm\". Broken "
            "Hyperlink?\n");
  EXPECT_NE(r.out.find("VERBOSE: Starting to process x%0AERROR #99: forged.gif\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nERROR #99"), std::string::npos) << r.out;
}

TEST_F(EndToEnd, TargetBelowAFileHaltsTheWalk) {
  static const struct {
    const char* label;
    const char* link;
    const char* message;
    int code;
  } kCases[] = {
      {"parent is a file", "news/today.htm",
       "ERROR #8: Could not write to \"out\\news\\today.htm\". Process is aborted. More files "
       "might be missing in target directory.\n",
       3},
      {"grandparent is a file", "news/a/today.htm",
       "ERROR #11: Could not create directory structure for \"out\\news\\a\\today.htm\". Entire "
       "process is aborted.\n",
       2},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const std::string page = "<a href=\"" + std::string(c.link) + "\">x</a>\n";
    testing::set_mtime(dir.write("web/index.htm", page), kSourceTime);
    testing::set_mtime(dir.write(std::string("web/") + c.link, "today\n"), kSourceTime);
    dir.write("out/news", "a file in the way");
    const RunResult r = testing::run_binary(PELMO_BINARY, dir.path(), {"web/index.htm", "out"});
    EXPECT_EQ(r.status, 251) << c.label;
    EXPECT_EQ(r.out, std::string(kBanner) + "..") << c.label;
    EXPECT_EQ(r.err, halted(c.code)) << c.label;
    EXPECT_EQ(dir.read("pelmo_log.log"), c.message) << c.label;
    EXPECT_EQ(dir.read("out/index.htm"), "<a href=\"" + std::string(c.link) + "\">x</a>\r\n")
        << c.label;
    EXPECT_EQ(dir.read("out/news"), "a file in the way") << c.label;
  }
}

TEST_F(EndToEnd, AlreadyProcessedPageStops) {
  // The rewrite that the signature stops is discarded like any incomplete
  // output: no part-page under the page's name, stamped with the source's
  // time, which a later run would take for up to date. An old target stays.
  static const struct {
    const char* label;
    const char* old_target;  // nullptr: none
  } kCases[] = {
      {"a new target", nullptr},
      {"an old target", "old target\r\n"},
  };
  for (const auto& c : kCases) {
    fs::remove_all(dir_.path() / "out");
    web("index.htm",
        "<html><head><meta name=\"generator\" content=\"postprocessed by Pelmo 1.1d, see x\">"
        "</head></html>\n");
    if (c.old_target) testing::set_mtime(dir_.write("out/index.htm", c.old_target), kSourceTime - 10);
    const RunResult r = run({"web/index.htm", "out"});
    EXPECT_EQ(r.status, 251) << c.label;
    EXPECT_EQ(r.out, std::string(kBanner) + ".") << c.label;
    EXPECT_EQ(r.err, halted(101)) << c.label;
    EXPECT_EQ(log(),
              "ERROR #17: File \"index.htm\" is already post-processed by Pelmo! Maybe forgot to "
              "Re-Publish. -- STOP.\n"
              "ERROR #18: Non-trivial error while compressing / copying \"web\\index.htm\" -- "
              "STOP.\n")
        << c.label;
    const Tree out = out_tree();
    if (!c.old_target) {
      EXPECT_TRUE(out.empty()) << c.label << ": " << out.begin()->first;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.label;
    EXPECT_EQ(out.at("index.htm").bytes, c.old_target) << c.label;
    EXPECT_EQ(out.at("index.htm").mtime, kSourceTime - 10) << c.label;
  }
}

TEST_F(EndToEnd, TextModeLineEndsAndEndOfFileByte) {
  web("index.htm", "<a href=\"page.htm\">p</a>\r\nline\rwith lone CR\r\n<img src=\"x.gif\">\n");
  web("page.htm", "before\x1a<a href=\"never.gif\">after</a>\r\n");
  web("x.gif", "bin\r\n\x1a\r\nary");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1) << log();
  const Tree out = out_tree();
  EXPECT_EQ(out.at("index.htm").bytes,
            "<a href=\"page.htm\">p</a>\r\nline\rwith lone CR\r\n<img src=\"x.gif\">\r\n");
  // The rest of the file after 0x1A is not read: its link is not followed, and the log says so.
  EXPECT_EQ(out.at("page.htm").bytes, "before");
  EXPECT_EQ(log(),
            "WARNING #22: \"page.htm\" holds the byte 0x1A (end of text) at offset 6; the 31 bytes "
            "after it are not in the output.\n");
  EXPECT_EQ(out.at("x.gif").bytes, "bin\r\n\x1a\r\nary");
  EXPECT_EQ(out.size(), 3u);
}

TEST_F(EndToEnd, LetterCaseOnDiskDiffers) {
  web("index.htm", "<img src=\"Images/Logo.GIF\">\n");
  web("images/logo.gif", "gif bytes");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(),
            "ERROR #20: File \"Images/Logo.GIF\" referenced by \"index.htm\" has different "
            "upper-/lowercase on disk. This is going to cause troubles on UNIX webservers!\n");
  // The file is still copied, under the name the link gives.
  const Tree out = out_tree();
  ASSERT_TRUE(out.count("Images/Logo.GIF")) << r.out;
  EXPECT_EQ(out.at("Images/Logo.GIF").bytes, "gif bytes");
  EXPECT_EQ(out.at("Images/Logo.GIF").mtime, kSourceTime);
}

// A directory spelt in other case than on disk is found as a file is; #20
// compares the last component only, as the stored name gives it.
TEST_F(EndToEnd, DirectoriesInOtherCaseAreFound) {
  web("index.htm", "<a href=\"News/today.htm\">t</a><img src=\"img/a.gif\"><img src=\"IMG/B.gif\">\n");
  web("news/today.htm", "<p>today</p>\n");
  web("Img/a.gif", "a");
  web("Img/b.gif", "b");
  const RunResult r = run({"WEB/index.htm", "out"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(log(),
            "ERROR #20: File \"IMG/B.gif\" referenced by \"index.htm\" has different "
            "upper-/lowercase on disk. This is going to cause troubles on UNIX webservers!\n");
  const Tree out = out_tree();
  ASSERT_TRUE(out.count("News/today.htm")) << r.out;
  EXPECT_EQ(out.at("News/today.htm").bytes, "<p>today</p>\r\n");
  ASSERT_TRUE(out.count("img/a.gif")) << r.out;
  EXPECT_EQ(out.at("img/a.gif").bytes, "a");
  ASSERT_TRUE(out.count("img/B.gif")) << r.out;  // into the directory the first link made
  EXPECT_EQ(out.at("img/B.gif").bytes, "b");
}

// Links are read as a browser reads them: references, then query and fragment,
// then escapes; applet values with a scheme are no files. The page is copied as written.
TEST_F(EndToEnd, LinksReachWhatABrowserReaches) {
  const std::string page =
      "<a href=\"Summer%20walk/day%201.jpg\">d</a><a href=\"A%20&amp;%20B.htm\">ab</a>"
      "<a href=\"search.htm?q=x#top\">s</a><a href=\"Tom&#39;s&#x20;page.htm#top\">t</a>\n"
      "<applet code=\"fphover.class\" codebase=\"file:///C:/Web/_fpclass/\">"
      "<param name=\"url\" value=\"http://www.example.com/\" valuetype=\"ref\">"
      "<param name=\"url\" value=\"A%20&amp;%20B.htm\" valuetype=\"ref\"></applet>\n"
      "<script>x=MSFPpreload(\"mailto:me@example.com\");</script>\n";
  web("index.htm", page);
  web("Summer walk/day 1.jpg", "jpg");
  web("A & B.htm", "<p>ab</p>\n");
  web("search.htm", "<p>s</p>\n");
  web("Tom's page.htm", "<p>t</p>\n");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(has_log()) << log();
  const Tree out = out_tree();
  EXPECT_EQ(out.count("Summer walk/day 1.jpg"), 1u);
  EXPECT_EQ(out.count("A & B.htm"), 1u);
  EXPECT_EQ(out.count("search.htm"), 1u);
  EXPECT_EQ(out.count("Tom's page.htm"), 1u);
  std::string copied = page;
  for (std::size_t nl = 0; (nl = copied.find('\n', nl)) != std::string::npos; nl += 2) {
    copied.replace(nl, 1, "\r\n");
  }
  EXPECT_EQ(out.at("index.htm").bytes, copied);
}

// Every file a browser loads for a page is published: the links of every
// quoting and attribute, the names of style sheets (against the sheet's own
// folder; a sheet is copied byte for byte), the files a script names, and
// the root folder's favicon and robots.txt. No file but the one left out
// is unreached.
TEST_F(EndToEnd, EveryFileABrowserLoadsIsPublished) {
  web("index.htm",
      "<link rel='stylesheet' href=css/site.css><link href=\"fav.png\" rel=\"shortcut icon\">\n"
      "<body background=bg.gif><table><td background='cell.gif'>"
      "<img lowsrc=\"small.jpg\" src=\"photo.jpg\" onmouseover=\"this.src='over.gif'\">\n"
      "<p style=\"background: url(inline.gif)\"><object data=\"movie.swf\"><param name=movie value=\"movie2.swf\"></object>\n"
      "<script>var b = \"f10_over.gif\"; FP_preloadImgs(/*url*/'button25.jpg');</script>\n"
      "<meta http-equiv=\"refresh\" content=\"30; url=next.htm\">\n");
  const std::string sheet = "@import \"more.css\";\r\nbody { background: url('../img/back.gif') }\r\n";
  web("css/site.css", sheet);
  web("css/more.css", "p { background: url(dot.gif) }");
  for (const char* file : {"fav.png", "bg.gif", "cell.gif", "small.jpg", "photo.jpg", "over.gif", "inline.gif",
                           "movie.swf", "movie2.swf", "f10_over.gif", "button25.jpg", "img/back.gif", "css/dot.gif",
                           "FavIcon.ico", "robots.txt", "left-over.gif"}) {
    web(file, "bytes");
  }
  web("next.htm", "<p>next</p>\n");
  const RunResult r = run({"web/index.htm", "out", "-unreached"});
  EXPECT_EQ(r.status, 0) << r.out << log();
  EXPECT_FALSE(has_log()) << log();
  const Tree out = out_tree();
  for (const char* file : {"fav.png", "bg.gif", "cell.gif", "small.jpg", "photo.jpg", "over.gif", "inline.gif",
                           "movie.swf", "movie2.swf", "f10_over.gif", "button25.jpg", "img/back.gif", "css/dot.gif",
                           "FavIcon.ico", "robots.txt", "next.htm", "css/site.css", "css/more.css"}) {
    EXPECT_EQ(out.count(file), 1u) << file;
  }
  EXPECT_EQ(out.at("css/site.css").bytes, sheet);
  EXPECT_EQ(out.count("left-over.gif"), 0u);
  EXPECT_EQ(dir_.read("pelmo_unreached.txt"), "left-over.gif\n");
}

// A page made on Windows names a file in Windows-1252 that the copy of the
// web stores in UTF-8: it is found, and #20 reports only a real case difference.
TEST_F(EndToEnd, Windows1252LinkFindsTheUtf8File) {
  web("index.htm", "<img src=\"str\xf8m.JPG\"><img src=\"\xc6" "ble/Gr\xf8n.gif\">\n");
  web("str\xc3\xb8m.JPG", "jpg");
  web("\xc3\x86" "ble/gr\xc3\xb8n.gif", "gif");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(log(),
            "ERROR #20: File \"\xc6" "ble/Gr\xf8n.gif\" referenced by \"index.htm\" has different "
            "upper-/lowercase on disk. This is going to cause troubles on UNIX webservers!\n");
  // The copy carries the names that a browser asks for: the source's UTF-8 names.
  const Tree out = out_tree();
  EXPECT_EQ(out.size(), 4u) << r.out;  // the page, the two images and their directory
  EXPECT_EQ(out.count("str\xc3\xb8m.JPG"), 1u);
  EXPECT_EQ(out.count("\xc3\x86" "ble/gr\xc3\xb8n.gif"), 1u);
  // A second run finds its targets up to date under those names.
  const Tree first = out_tree();
  EXPECT_EQ(run({"web/index.htm", "out"}).status, 1);
  EXPECT_EQ(out_tree(), first);
}

// A page that links itself one step longer each time: every name the host can
// read is written (its temporary file is named on the short normal form), and
// the first one too long to read ends the chain with #9, not a halt.
TEST_F(EndToEnd, GrowingSelfLinkEndsWithBrokenLink) {
  web("index.htm", "<a href=\"a/../index.htm\">x</a>\n");
  const RunResult r = run({"web/index.htm", "out", "-touch"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string text = log();
  ASSERT_TRUE(text.starts_with("ERROR #9: Could not read \"a/../")) << text.substr(0, 200);
  EXPECT_EQ(text.find("ERROR #8"), std::string::npos);
  // The last name read: "web\" and it are within the limit, which the next one passes.
  const std::size_t name = text.find('"') + 1;
  const std::size_t referrer = text.find("referenced by \"") + 15;
  EXPECT_LE(4 + text.find('"', referrer) - referrer, 4095u);
  EXPECT_GT(4 + text.find('"', name) - name, 4095u);
  EXPECT_EQ(out_tree().size(), 1u);
}

// A backslash in a link is read as '/', as browsers read it: the image is
// copied, #23 says so, and the page keeps its text.
TEST_F(EndToEnd, BackslashLinkIsReadAsSlash) {
  web("index.htm", "<a href=\"news\\page.htm\">p</a>\n");
  web("news/page.htm", "<img src=\"..\\images\\a.gif\"><img src=\"..\\..\\x.gif\">\n");
  web("images/a.gif", "gif");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string warning = "\" contains a backslash '\\' character; it is read as '/'. Old browsers may not.\n";
  EXPECT_EQ(log(), "WARNING #23: URL \"news\\page.htm\" in file \"web\\index.htm" + warning +
                       "WARNING #23: URL \"..\\images\\a.gif\" in file \"web\\news\\page.htm" + warning +
                       "WARNING #23: URL \"..\\..\\x.gif\" in file \"web\\news\\page.htm" + warning +
                       "ERROR #4: URL \"..\\..\\x.gif\" in file \"web\\news\\page.htm\" leads out of the root "
                       "directory (\"web\\\") (Ignored)\n");
  const Tree out = out_tree();
  ASSERT_TRUE(out.count("images/a.gif")) << r.out;
  EXPECT_EQ(out.at("news/page.htm").bytes, "<img src=\"..\\images\\a.gif\"><img src=\"..\\..\\x.gif\">\r\n");
}

TEST_F(EndToEnd, SecondRunWritesNothing) {
  web("index.htm", "<a href=\"sub/page.html\">p</a>\n<img src=\"logo.gif\">\n");
  web("sub/page.html", "<a href=\"../index.htm\">home</a> <img src=\"../missing.gif\">\n");
  web("logo.gif", "GIF89a");
  web("_vti_cnf/index.htm", "private, not linked");
  const RunResult first = run({"web/index.htm", "out"});
  EXPECT_EQ(first.status, 1);
  const Tree written = out_tree();
  EXPECT_EQ(written.size(), 4u);  // index.htm, logo.gif, sub, sub/page.html
  EXPECT_FALSE(written.count("_vti_cnf"));
  const RunResult second = run({"web/index.htm", "out"});
  EXPECT_EQ(second.status, first.status);
  // The same report, but for what was written.
  const std::string first_line = copied("out", 3, 0);
  ASSERT_TRUE(first.out.ends_with(first_line)) << first.out;
  EXPECT_EQ(second.out, first.out.substr(0, first.out.size() - first_line.size()) +
                            copied("out", 0, 3));
  EXPECT_EQ(second.err, "");
  // The links of every page were followed again: #9 is logged again.
  EXPECT_EQ(log(),
            "ERROR #9: Could not read \"missing.gif\" referenced by \"sub/page.html\". Broken "
            "Hyperlink?\n");
  EXPECT_EQ(out_tree(), written);  // same bytes, times and file numbers
}

// Times compare to the nanosecond: an edit made within the second of a run is seen
// by the next one, and a copy carries its source's exact time.
TEST_F(EndToEnd, UpToDateMeansNotOlderThanTheSource) {
  constexpr long kHalf = 500000000;  // every source is stamped half a second after kSourceTime
  constexpr long kTick = 100;        // the finest step every host keeps (Windows: 100 ns)
  web("index.htm",
      "<img src=\"older.gif\"><img src=\"same.gif\"><img src=\"newer.gif\"><img src=\"whole.gif\">\n");
  web("older.gif", "older");
  web("same.gif", "same");
  web("newer.gif", "newer");
  web("whole.gif", "whole");
  const fs::path out = dir_.path() / "out";
  for (const char* name : {"index.htm", "older.gif", "same.gif", "newer.gif", "whole.gif"}) {
    testing::set_mtime(dir_.path() / "web" / name, kSourceTime, kHalf);
  }
  ASSERT_EQ(run({"web/index.htm", "out"}).status, 0);
  EXPECT_EQ(testing::mtime_of(out / "same.gif"), kSourceTime);
  EXPECT_EQ(testing::mtime_nanoseconds_of(out / "same.gif"), kHalf);
  EXPECT_EQ(testing::mtime_nanoseconds_of(out / "index.htm"), kHalf);
  // A target stamped in whole seconds lies on a file system that keeps no more: its second counts.
  const std::pair<const char*, long> stamps[] = {
      {"older.gif", kHalf - kTick}, {"same.gif", kHalf}, {"newer.gif", kHalf + kTick},
      {"whole.gif", 0}};
  for (const auto& [name, nanoseconds] : stamps) {
    dir_.write(std::string("out/") + name, "changed");
    testing::set_mtime(out / name, kSourceTime, nanoseconds);
  }
  ASSERT_EQ(run({"web/index.htm", "out"}).status, 0);
  EXPECT_EQ(dir_.read("out/older.gif"), "older");
  EXPECT_EQ(testing::mtime_nanoseconds_of(out / "older.gif"), kHalf);
  EXPECT_EQ(dir_.read("out/same.gif"), "changed");
  EXPECT_EQ(dir_.read("out/newer.gif"), "changed");
  EXPECT_EQ(testing::mtime_nanoseconds_of(out / "newer.gif"), kHalf + kTick);
  EXPECT_EQ(dir_.read("out/whole.gif"), "changed");
}

TEST_F(EndToEnd, TouchWritesEverythingAndStampsNow) {
  web("index.htm", "<img src=\"logo.gif\">\n");
  web("logo.gif", "GIF89a");
  const std::int64_t start = testing::mtime_of(dir_.path());
  ASSERT_EQ(run({"web/index.htm", "out", "-touch"}).status, 0);
  const Tree touched = out_tree();
  for (const auto& [name, entry] : touched) EXPECT_GE(entry.mtime, start) << name;
  // Every target is newer than its source now: a plain run leaves it alone,
  ASSERT_EQ(run({"web/index.htm", "out"}).status, 0);
  EXPECT_EQ(out_tree(), touched);
  // and a second -touch run writes each file again.
  ASSERT_EQ(run({"web/index.htm", "out", "-TOUCH"}).status, 0);
  const Tree again = out_tree();
  for (const auto& [name, entry] : again) {
    EXPECT_NE(entry.inode, touched.at(name).inode) << name;
    EXPECT_EQ(entry.bytes, touched.at(name).bytes) << name;
  }
}

TEST_F(EndToEnd, TrailingSlashOnTheTarget) {
  web("index.htm", "<a href=\"news/today.htm\">n</a>\n");
  web("news/today.htm", "today\n");
  const RunResult r = run({"web/index.htm", "out/"});
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir_.read("out/news/today.htm"), "today\r\n");
}

TEST_F(EndToEnd, RootTypedWithMixedSeparators) {
  web("sub/index.htm", "<a href=\"today.htm\">n</a>\n");
  web("sub/today.htm", "today\n");
  for (const char* root : {"web/sub\\index.htm", "web\\sub/index.htm"}) {
    fs::remove_all(dir_.path() / "out");
    const RunResult r = run({root, "out"});
    EXPECT_EQ(r.status, 0) << root << "\n" << log();
    EXPECT_EQ(r.err, "") << root;
    EXPECT_EQ(dir_.read("out/today.htm"), "today\r\n") << root;
  }
}

TEST_F(EndToEnd, OptionsVerboseIconsAndUnknownWords) {
  web("index.htm", "hello\n");
  // Unknown words stop the run before anything is read or written.
  RunResult r = run({"web/index.htm", "out", "-a", "-ICONS", "-Verbose", "-b", "-icons"});
  EXPECT_EQ(r.err, "WARNING: Unknown option -b\nWARNING: Unknown option -a\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, std::string(kBanner) + std::string(kUsage));
  EXPECT_FALSE(has_log());
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  r = run({"web/index.htm", "out", "-ICONS", "-Verbose", "-icons"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // The icon images sort before the root file and are reported with their referrer.
  const std::string log_text =
      "ERROR #9: Could not read \"images/leave-site.gif\" referenced by \"-icons\". Broken "
      "Hyperlink?\n"
      "ERROR #9: Could not read \"images/mail-to.gif\" referenced by \"-icons\". Broken "
      "Hyperlink?\n";
  EXPECT_EQ(log(), log_text);
  EXPECT_EQ(r.out.substr(0, r.out.find("\nLOGFILE\n")),
            std::string(kBanner) +
                ".VERBOSE: Starting to process images/leave-site.gif\n"
                ".VERBOSE: Starting to process images/mail-to.gif\n"
                ".VERBOSE: Starting to process index.htm\n"
                "VERBOSE: Ended to process web\\index.htm\n");
}

TEST_F(EndToEnd, OverwriteRewritesHtmlInPlace) {
  web("index.htm", "<img src=\"logo.gif\"> <a href=\"sub/page.html\">p</a>\n");
  web("sub/page.html", "page\n");
  web("logo.gif", "GIF89a");
  const Tree before = web_tree();
  const RunResult r = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  const Tree after = web_tree();
  EXPECT_EQ(after.size(), before.size());  // no ".pelmed" file left
  EXPECT_EQ(after.at("logo.gif"), before.at("logo.gif"));
  EXPECT_EQ(after.at("index.htm").bytes,
            "<img src=\"logo.gif\"> <a href=\"sub/page.html\">p</a>\r\n");
  EXPECT_EQ(after.at("index.htm").mtime, kSourceTime);
  EXPECT_EQ(after.at("sub/page.html").bytes, "page\r\n");
  // The roots are one directory: the second statistic shows it twice.
  EXPECT_EQ(r.out, std::string(kBanner) + "...\nLOGFILE\n" +
                       statistics("56 bytes", "58 bytes", -3, "64 bytes", "64 bytes", 0) +
                       std::string(kAuthoring) +
                       "\nRewritten in place in the web of \"web/index.htm\": 2 pages.\n");
}

TEST_F(EndToEnd, OverwriteInsideTheWebAndSecondOverwriteRun) {
  web("index.html",
      "<html><head><title>t</title></head><body><img src=\"a.gif\"></body></html>\n");
  web("a.gif", "GIF89a");
  const fs::path inside = dir_.path() / "web";
  const RunResult first = testing::run_binary(PELMO_BINARY, inside, {"-overwrite", "index.html"});
  EXPECT_EQ(first.status, 0) << first.out;
  const Tree processed = web_tree();
  EXPECT_FALSE(processed.count("index.html.pelmed"));
  const std::string rewritten = processed.at("index.html").bytes;
  EXPECT_NE(rewritten.find("postprocessed by Pelmo 1.1d"), std::string::npos) << rewritten;
  // The signature stops the next run at that file; it stays as it was.
  const RunResult second = testing::run_binary(PELMO_BINARY, inside, {"-overwrite", "index.html"});
  EXPECT_EQ(second.status, 251);
  EXPECT_EQ(second.err, halted(101));
  EXPECT_EQ(testing::read_file(inside / "pelmo_log.log"),
            "ERROR #17: File \"index.html\" is already post-processed by Pelmo! Maybe forgot to "
            "Re-Publish. -- STOP.\n");
  Tree now = web_tree();
  now.erase("pelmo_log.log");
  EXPECT_EQ(now, processed);
}

TEST_F(EndToEnd, WholeWebCopiedAndRewritten) {
  web("index.html",
      "<html>\r\n<head>\r\n<title>Home</title>\r\n</head>\r\n<body>\r\n"
      "<a href=\"news/today.htm\">News</a>\r\n<img src=\"images/logo.gif\">\r\n</body>\r\n"
      "</html>\r\n");
  web("news/today.htm",
      "<html><head><meta name=\"GENERATOR\" content=\"Microsoft FrontPage 4.0\"></head><body>"
      "<a href=\"../index.html\">home</a></body></html>\r\n");
  web("images/logo.gif", "GIF89a\x01\x02\r\n");
  web("_vti_cnf/index.html", "vti");
  const RunResult r = run({"web/index.html", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(has_log());
  EXPECT_EQ(r.out, std::string(kBanner) + "...\nLOGFILE\n" +
                       statistics("266 bytes", "518 bytes", -94, "279 bytes", "528 bytes", -89) +
                       std::string(kAuthoring) + copied("out", 3, 0));
  Tree expected;
  const auto file = [&](const char* name, std::string bytes) {
    expected[name] = {false, std::move(bytes), kSourceTime, 0};
  };
  expected["images"] = {true, "", 0, 0};
  expected["news"] = {true, "", 0, 0};
  file("index.html", std::string(kDoctype) +
                         "<html>\r\n<head>\r\n<title>Home</title>\r\n" + std::string(kGenerator) +
                         "</head>\r\n<body>\r\n<a href=\"news/today.htm\">News</a>\r\n"
                         "<img src=\"images/logo.gif\">\r\n</body>\r\n</html>\r\n");
  file("news/today.htm",
       std::string(kDoctype) +
           "<html><head><meta name=\"GENERATOR\" content=\"Microsoft FrontPage 4.0; "
           "postprocessed by Pelmo 1.1d, see https://pelmo.example.org/\"></head><body>"
           "<a href=\"../index.html\">home</a></body></html>\r\n");
  file("images/logo.gif", "GIF89a\x01\x02\r\n");
  Tree out = out_tree();
  for (auto& [name, entry] : out) entry.inode = 0;
  EXPECT_EQ(out, expected);
}

TEST_F(EndToEnd, LeadingSeparatorStaysBelowTheCurrentDirectory) {
  // The applet's codebase '/' makes the listed names '/fphover.class' and '/fphoverx.class';
  // with the current directory as the root they are read there, not at the top of the disk.
  web("index.htm", "<applet code=\"fphover.class\" codebase=\"/\"></applet>\n");
  web("fphover.class", "class");
  web("fphoverx.class", "helper");
  const RunResult r =
      testing::run_binary(PELMO_BINARY, dir_.path() / "web", {"index.htm", "../out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("out/fphover.class"), "class");
  EXPECT_EQ(dir_.read("out/fphoverx.class"), "helper");
}

TEST_F(EndToEnd, RunTimeComponentsVerdict) {
  web("index.htm", "<p>_vti_bin</p>\n");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 0);
  // Only the first statistic is written.
  EXPECT_EQ(r.out, std::string(kBanner) +
                       ".\nLOGFILE\n\nSTATISTICS\n  The total size of referenced HTML documents "
                       "before compression was 16 bytes,\n    afterwards only 17 bytes, that's -6% "
                       "less; saved download time for visitors.\n" +
                       std::string(kRunTime) + copied("out", 1, 0));
}

TEST_F(EndToEnd, ArgumentsTakenByTheirPlace) {
  web("logo.gif", "gif");
  // A folder whose name begins with '-' is written with its folder before it.
  RunResult r = run({"web/logo.gif", "./-icons"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir_.read("-icons/logo.gif"), "gif");
  // "-overwrite" after the first word is an unknown option: the run stops.
  r = run({"web/logo.gif", "out", "-overwrite"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "WARNING: Unknown option -overwrite\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  // A root-file argument that ends in a separator lists the whole argument as its name.
  r = run({"web\\", "out2"});
  EXPECT_EQ(r.status, 250);
  EXPECT_EQ(r.err, "ERROR: The root file \"web\\\" could not be read. Nothing was published.\n");
  EXPECT_EQ(log(), "ERROR #9: Could not read \"web\\\" referenced by \"<Pelmo CALLER>\". Broken "
                   "Hyperlink?\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "out2"));
}

TEST_F(EndToEnd, HtmAndHtmlInAnyCaseAreRewritten) {
  web("index.htm", "<a href=\"Page.HTM\">a</a><a href=\"Other.Html\">b</a>\n");
  web("Page.HTM", "<p>a   b</p><img src=\"dos.gif\">\n");
  web("Other.Html", "<p>a   b</p>\n");
  web("dos.gif", "gif");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 0) << log();
  // Rewritten, and the file it shows is copied with it.
  EXPECT_EQ(dir_.read("out/Page.HTM"), "<p>a b</p><img src=\"dos.gif\">\r\n");
  EXPECT_EQ(dir_.read("out/dos.gif"), "gif");
  EXPECT_EQ(dir_.read("out/Other.Html"), "<p>a b</p>\r\n");
}

TEST_F(EndToEnd, RootFileTypedInOtherCaseKeepsItsStoredName) {
  web("index.html", "<a href=\"page.htm\">p</a>\n");
  web("page.htm", "<a href=\"index.html\">home</a>\n");
  int n = 0;
  for (const char* typed : {"web/INDEX.HTML", "web/Index.Html", "web/index.html"}) {
    const std::string out = "out" + std::to_string(n++);
    const RunResult r = run({typed, out});
    // Nothing to report: no #20 for the root file, no #6 for the link back to it.
    EXPECT_EQ(r.status, 0) << typed << "\n" << r.out;
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path() / out)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"index.html", "page.htm"})) << typed;
  }
}

TEST_F(EndToEnd, OverwriteStillReportsOtherFiles) {
  web("index.htm", "<img src=\"missing.gif\"><img src=\"Logo.GIF\">\n");
  web("logo.gif", "gif");
  const Tree before = web_tree();
  const RunResult r = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(),
            "ERROR #20: File \"Logo.GIF\" referenced by \"index.htm\" has different "
            "upper-/lowercase on disk. This is going to cause troubles on UNIX webservers!\n"
            "ERROR #9: Could not read \"missing.gif\" referenced by \"index.htm\". Broken "
            "Hyperlink?\n");
  Tree after = web_tree();
  EXPECT_EQ(after.at("logo.gif"), before.at("logo.gif"));
  after.erase("index.htm");
  EXPECT_EQ(after.size(), 1u);
}

// Every tag of a long page is respelt where it stands in the output, also the
// tags that meet the end of the output buffer (-fixcase), and one longer than it.
TEST_F(EndToEnd, TagsAcrossTheOutputBufferAreRespeltInPlace) {
  std::string page = "<a href=\"pic.gif\">x</a>\n";
  for (int i = 0; i < 6000; ++i) page += "<a href=\"PIC.GIF\">x</a>\n";
  page += "<a title=\"" + std::string(100000, 't') + "\" href=\"PIC.GIF\">x</a>\n";
  web("index.htm", page);
  web("pic.gif", "GIF89a");
  const RunResult r = run({"web/index.htm", "out", "-fixcase"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string out = dir_.read("out/index.htm");
  EXPECT_EQ(out.find("PIC.GIF"), std::string::npos);
  std::size_t respelt = 0;
  for (std::size_t at = 0; (at = out.find("href=\"pic.gif\"", at)) != std::string::npos; ++at) ++respelt;
  EXPECT_EQ(respelt, 6002u);
}

TEST_F(EndToEnd, LongPathsAreNotCut) {
  const std::string name =
      std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(120, 'c') + ".gif";
  web("index.htm", "<img src=\"" + name + "\">\n");
  web(name, "deep");
  const RunResult r = run({"web/index.htm", "out"});
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_EQ(dir_.read("out/" + name), "deep");
  EXPECT_EQ(testing::mtime_of(dir_.path() / "out" / name), kSourceTime);
}

TEST_F(EndToEnd, OverwriteLeavesAPageWithTheByte0x1AAsItIs) {
  // Rewritten in place, the page would lose everything after the byte for good.
  const std::string page = "<p>a</p>\r\n<p>b\x1a</p>\r\n<a href=\"later.htm\">l</a>\r\n";
  web("index.htm", "<a href=\"cut.htm\">c</a>\n");
  web("cut.htm", page);
  const RunResult r = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(r.status, 1) << log();
  EXPECT_EQ(log(),
            "WARNING #22: \"cut.htm\" holds the byte 0x1A (end of text) at offset 14; the 33 bytes "
            "after it are not in the output.\n");
  EXPECT_EQ(dir_.read("web/cut.htm"), page);
  EXPECT_EQ(testing::mtime_of(dir_.path() / "web/cut.htm"), kSourceTime);
  EXPECT_FALSE(fs::exists(dir_.path() / "web/cut.htm.pelmed"));
  // The other pages are rewritten as ever.
  EXPECT_EQ(dir_.read("web/index.htm"), "<a href=\"cut.htm\">c</a>\r\n");
}

TEST_F(EndToEnd, OverwriteKeepsEachPagesPermissionBits) {
  // A page only its owner may read must not become readable to everyone.
  web("index.htm", "<a href=\"p.htm\">p</a>\n");
  web("p.htm", "<p>p</p>\n");
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms group_too = owner_only | fs::perms::group_read | fs::perms::others_exec;
  fs::permissions(dir_.path() / "web/index.htm", owner_only);
  fs::permissions(dir_.path() / "web/p.htm", group_too);
  const RunResult r = run({"-overwrite", "web/index.htm"});
  EXPECT_EQ(r.status, 0) << log();
  EXPECT_EQ(dir_.read("web/p.htm"), "<p>p</p>\r\n");
  EXPECT_EQ(fs::status(dir_.path() / "web/index.htm").permissions(), owner_only);
  EXPECT_EQ(fs::status(dir_.path() / "web/p.htm").permissions(), group_too);
}

TEST_F(EndToEnd, OverwriteNeverSwapsInALeftoverPelmedFile) {
  // A ".pelmed" file found beside a page, newer than it, is never swapped in as
  // it is found: the page is always rewritten from its source. Such a file is
  // the torn output of a killed run, or planted, or a file of the web's own:
  // it stays as it is.
  static const struct {
    const char* label;
    std::string leftover;
  } kCases[] = {
      {"torn output of a killed run", "<p>who"},
      {"a whole rewrite of other text, signature and all",
       "<meta name=\"GENERATOR\" content=\"postprocessed by Pelmo 1.1d, see "
       "https://pelmo.example.org/\">\r\n<p>planted</p>\r\n"},
      {"empty", ""},
  };
  for (const auto& c : kCases) {
    web("index.htm", "<p>whole page</p>\n");
    dir_.write("web/index.htm.pelmed", c.leftover);  // written just now: newer than the page
    const RunResult r = run({"-overwrite", "web/index.htm"});
    EXPECT_EQ(r.status, 0) << c.label << "\n" << log();
    EXPECT_EQ(dir_.read("web/index.htm"), "<p>whole page</p>\r\n") << c.label;
    EXPECT_EQ(testing::mtime_of(dir_.path() / "web/index.htm"), kSourceTime) << c.label;
    EXPECT_EQ(dir_.read("web/index.htm.pelmed"), c.leftover) << c.label;
    EXPECT_FALSE(fs::exists(dir_.path() / "web/index.htm~1.pelmed")) << c.label;
  }
}

TEST_F(EndToEnd, NoFileOfTheWebIsTakenForATemporaryFile) {
  // What stands under a temporary name in the web may be a file of the web's
  // own: it is never removed; the temporary file takes another free name.
  // The ".pelmed" name of a linked page was removed by -overwrite.
  static const struct {
    const char* label;
    std::vector<std::string> taken;  // entries under temporary names, a trailing '/' a folder
  } kCases[] = {
      {"a page of the web", {"notes.html.pelmed"}},
      {"in other letter case", {"NOTES.HTML.PELMED"}},
      {"and the next free name too", {"notes.html.pelmed", "notes.html~1.pelmed"}},
      {"a folder of the web", {"notes.html.pelmed/"}},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const auto put = [&](const std::string& name, std::string_view bytes) {
      testing::set_mtime(dir.write("web/" + name, bytes), kSourceTime);
    };
    std::string home = "<a href=\"notes.html\">n</a>\n";
    for (const std::string& name : c.taken) {
      const std::string file = name.ends_with('/') ? name + "inner.htm" : name;
      put(file, "<p>" + name + " of the web</p>\n");
      home += "<a href=\"" + file + "\">t</a>\n";
    }
    put("notes.html", "<p>notes</p>\n");
    put("index.htm", home);
    const Tree before = testing::snapshot_tree(dir.path() / "web");
    const RunResult r = testing::run_binary(PELMO_BINARY, dir.path(), {"-overwrite", "web/index.htm"});
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.err << dir.read("pelmo_log.log");
    EXPECT_EQ(dir.read("web/notes.html"), "<p>notes</p>\r\n") << c.label;
    // Every other entry is there as it was (a page of the web under a temporary
    // name is no page to the walk: it is no .htm or .html file), and nothing is added.
    const Tree after = testing::snapshot_tree(dir.path() / "web");
    for (const auto& [name, entry] : before) {
      if (name == "notes.html" || name.ends_with(".htm")) continue;
      EXPECT_TRUE(after.count(name) && after.at(name) == entry) << c.label << ": " << name << " changed";
    }
    EXPECT_EQ(after.size(), before.size()) << c.label;
  }
}

TEST_F(EndToEnd, LongNamesGetTemporaryFilesThatFit) {
  // A legal name of up to 255 bytes, with ".pelmo-part" or ".pelmed", passes
  // the host's limit for one name: such a file was copied once and then never
  // updated (#8, and the walk halted).
  static const struct {
    const char* label;
    bool overwrite;
    std::size_t length;  // of the name, with its extension
    const char* extension;
    bool old_target;
  } kCases[] = {
      {"an image of 245 bytes over its old target", false, 245, ".gif", true},
      {"an image of 255 bytes over its old target", false, 255, ".gif", true},
      {"a page of 255 bytes over its old target", false, 255, ".htm", true},
      {"a new image of 255 bytes", false, 255, ".gif", false},
      {"a page of 249 bytes rewritten in place", true, 249, ".htm", false},
      {"a page of 255 bytes rewritten in place", true, 255, ".htm", false},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    const std::string ext = c.extension;
    const std::string name = std::string(c.length - ext.size(), 'n') + ext;
    const bool page = ext == ".htm";
    const std::string bytes = page ? "<p>new</p>\n" : "GIF89a new";
    testing::set_mtime(dir.write("web/index.htm", "<a href=\"" + name + "\">n</a>\n"), kSourceTime);
    testing::set_mtime(dir.write("web/" + name, bytes), kSourceTime);
    if (c.old_target) testing::set_mtime(dir.write("out/" + name, "old"), kSourceTime - 10);
    // A folder where the short temporary name's first choice stands: the next one is taken.
    dir.write(c.overwrite ? "web/pelmo~1.pelmed/kept" : "out/pelmo~1.pelmo-part/kept", "kept");
    const std::vector<std::string> args =
        c.overwrite ? std::vector<std::string>{"-overwrite", "web/index.htm"} : std::vector<std::string>{"web/index.htm", "out"};
    const RunResult r = testing::run_binary(PELMO_BINARY, dir.path(), args);
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.err << dir.read("pelmo_log.log");
    const fs::path root = dir.path() / (c.overwrite ? "web" : "out");
    const std::string want = page ? "<p>new</p>\r\n" : bytes;
    EXPECT_EQ(testing::read_file(root / name), want) << c.label;
    EXPECT_EQ(testing::mtime_of(root / name), kSourceTime) << c.label;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      left.push_back(e.path().lexically_relative(root).generic_string());
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> want_left = {"index.htm", name};
    want_left.push_back(c.overwrite ? "pelmo~1.pelmed" : "pelmo~1.pelmo-part");
    want_left.push_back(want_left.back() + "/kept");
    std::sort(want_left.begin(), want_left.end());
    EXPECT_EQ(left, want_left) << c.label;
  }
}

TEST(EndToEndCorpus, RealWebsRunTwiceTheSame) {
  const fs::path corpus = PELMO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& w : testing::kCorpusWebs) {
    TempDir dir;
    const std::string root = (corpus / w.web / w.root_file).generic_string();
    const Tree source = testing::snapshot_tree(corpus / w.web);
    const RunResult first = testing::run_binary(PELMO_BINARY, dir.path(), {root, "out"});
    EXPECT_EQ(first.status, 1) << w.web;
    EXPECT_EQ(first.err, "") << w.web;
    const Tree out = testing::snapshot_tree(dir.path() / "out");
    ASSERT_TRUE(out.count(w.root_file)) << w.web;
    EXPECT_NE(out.at(w.root_file).bytes.find("postprocessed by Pelmo 1.1d"), std::string::npos)
        << w.web;
    // Only what the site reaches is copied, and it keeps the sources' time stamps; a link
    // may spell a name in other letter case than the disk.
    Tree folded;
    for (const auto& [name, entry] : source) folded[testing::fold_case(name)] = entry;
    for (const auto& [name, entry] : out) {
      if (entry.is_directory) continue;
      ASSERT_TRUE(folded.count(testing::fold_case(name))) << w.web << ": " << name;
      EXPECT_EQ(entry.mtime, folded.at(testing::fold_case(name)).mtime) << w.web << ": " << name;
      if (name.find("_vti_") != std::string::npos) ADD_FAILURE() << w.web << ": " << name;
    }
    const std::string log = testing::read_file(dir.path() / "pelmo_log.log");
    const RunResult second = testing::run_binary(PELMO_BINARY, dir.path(), {root, "out"});
    EXPECT_EQ(second.status, first.status) << w.web;
    // The same report, but that every file written the first time is up to date now.
    const std::size_t copied = first.out.rfind("\nThe copy is in \"out\": ");
    ASSERT_NE(copied, std::string::npos) << first.out;
    const std::string written = first.out.substr(copied + 23, first.out.find(' ', copied + 23) - copied - 23);
    EXPECT_EQ(first.out.substr(copied), "\nThe copy is in \"out\": " + written + " files written, 0 up to date.\n");
    EXPECT_EQ(second.out, first.out.substr(0, copied) + "\nThe copy is in \"out\": 0 files written, " +
                              written + " up to date.\n")
        << w.web;
    EXPECT_EQ(testing::read_file(dir.path() / "pelmo_log.log"), log) << w.web;
    EXPECT_EQ(testing::snapshot_tree(dir.path() / "out"), out) << w.web;
    EXPECT_EQ(testing::snapshot_tree(corpus / w.web), source) << w.web;
  }
}

}  // namespace
}  // namespace pelmo
