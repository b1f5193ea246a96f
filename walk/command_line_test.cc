// The command line as scripts meet it: --help and --version, a target typed
// after -overwrite, a root file that cannot be read. The built binary runs in
// a temporary working directory; its streams, status and files are compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;
using testing::Tree;

using testing::kBanner;
using testing::kUsage;

class CommandLine : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(PELMO_BINARY, dir_.path(), args);
  }
  bool has_log() const { return fs::exists(dir_.path() / "pelmo_log.log"); }
  std::string log() const { return dir_.read("pelmo_log.log"); }
  Tree tree() const { return testing::snapshot_tree(dir_.path()); }

  TempDir dir_;  // the working directory of every run
};

TEST_F(CommandLine, HelpAndVersionEndWithSuccess) {
  static const struct {
    const char* label;
    std::vector<std::string> args;
    bool help;
  } kCases[] = {
      {"--help", {"--help"}, true},
      {"--HELP", {"--HELP"}, true},
      {"--version", {"--version"}, false},
      {"--Version", {"--Version"}, false},
  };
  for (const auto& c : kCases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_FALSE(has_log()) << c.label;
    if (!c.help) {
      EXPECT_EQ(r.out, kBanner) << c.label;
      continue;
    }
    // The usage text as it always was, then one line for each option.
    ASSERT_TRUE(r.out.starts_with(std::string(kBanner) + std::string(kUsage))) << r.out;
    const std::string options = "\n" + r.out.substr(kBanner.size() + kUsage.size());
    for (const char* option : {"-icons", "-verbose", "-touch", "-unreached", "-fixcase", "--help", "--version"}) {
      EXPECT_NE(options.find("\n  " + std::string(option) + " "), std::string::npos)
          << c.label << ": " << option << " in\n" << options;
    }
  }
}

TEST_F(CommandLine, HelpAmongOtherWordsIsNoHelp) {
  // '-h' alone is still too few arguments.
  RunResult r = run({"-h"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, std::string(kBanner) + std::string(kUsage));
  // With a second word, '--help' is the root file of the normal form.
  r = run({"--help", "out"});
  EXPECT_EQ(r.status, 250);
  EXPECT_EQ(r.err, "ERROR: The root file \"--help\" could not be read. Nothing was published.\n");
}

TEST_F(CommandLine, OverwriteTakesNoTarget) {
  dir_.write("web/index.htm", "<p>a    b</p>\n");
  static const struct {
    const char* label;
    std::vector<std::string> args;
    const char* named;
  } kCases[] = {
      {"target in third place", {"-overwrite", "web/index.htm", "out"}, "out"},
      {"target after an option", {"-OVERWRITE", "web/index.htm", "-icons", "pub"}, "pub"},
      {"the first of two words named", {"-overwrite", "web/index.htm", "a", "-touch", "b"}, "a"},
      {"an empty word", {"-overwrite", "web/index.htm", ""}, ""},
  };
  const Tree before = tree();
  for (const auto& c : kCases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 253) << c.label;
    EXPECT_EQ(r.out, kBanner) << c.label;
    EXPECT_EQ(r.err, "ERROR: -overwrite rewrites the web in place and takes no target directory (\"" +
                         std::string(c.named) + "\"). Nothing was changed.\n")
        << c.label;
    EXPECT_EQ(tree(), before) << c.label;  // no log file, no page rewritten
  }
  // Words that begin with '-' are options, as ever.
  const RunResult r = run({"-overwrite", "web/index.htm", "-touch", "-x"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "WARNING: Unknown option -x\n");
}

TEST_F(CommandLine, UnreadableRootFileIsAFailedRun) {
  dir_.write("web/index.htm", "<p>here</p>\n");
  fs::create_directory(dir_.path() / "web/folder.htm");
  static const struct {
    const char* label;
    std::vector<std::string> args;
    const char* listed;  // the root file's listed name
  } kCases[] = {
      {"missing", {"web/none.htm", "out"}, "none.htm"},
      {"missing directory", {"nothere/index.htm", "out", "-icons"}, "index.htm"},
      {"a directory", {"web/folder.htm", "out"}, "folder.htm"},
      {"overwrite form", {"-overwrite", "web/none.htm", "-touch"}, "none.htm"},
  };
  for (const auto& c : kCases) {
    const RunResult r = run(c.args);
    const std::string& typed = c.args[c.args[0] == "-overwrite" ? 1 : 0];
    EXPECT_EQ(r.status, 250) << c.label;
    EXPECT_EQ(r.err, "ERROR: The root file \"" + typed + "\" could not be read. Nothing was published.\n")
        << c.label;
    const std::string nine = "ERROR #9: Could not read \"" + std::string(c.listed) +
                             "\" referenced by \"<Pelmo CALLER>\". Broken Hyperlink?\n";
    EXPECT_NE(log().find(nine), std::string::npos) << c.label << ": " << log();
    // The log is echoed as usual; no statistics, no verdict.
    EXPECT_NE(r.out.find("\nLOGFILE\n"), std::string::npos) << c.label;
    EXPECT_EQ(r.out.find("STATISTICS"), std::string::npos) << c.label << ": " << r.out;
    EXPECT_EQ(r.out.find("FTP"), std::string::npos) << c.label;
    EXPECT_FALSE(fs::exists(dir_.path() / "out")) << c.label;
  }
}

}  // namespace
}  // namespace pelmo
