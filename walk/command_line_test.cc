// The command line as users and scripts meet it: --help and --version, words
// that are mistakes, -q, a target typed after -overwrite, a root file that
// cannot be read. The built binary runs in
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

// GoogleTest builds a new fixture object for each test, so a test starts in an empty directory of
// its own. The runs inside one test share that directory: a test either proves that a run left the
// tree alone or removes what the run made before the next one.
class CommandLine : public ::testing::Test {
 protected:
  // Relative words in args resolve against the temporary directory, because the process is started
  // there. PELMO_BINARY must be defined by the build. A run killed for taking over a minute
  // reports -1, which cannot be mistaken for the 255 expected of mistakes.
  RunResult run(const std::vector<std::string>& args) {
    return testing::run_binary(PELMO_BINARY, dir_.path(), args);
  }
  bool has_log() const { return fs::exists(dir_.path() / "pelmo_log.log"); }
  // A missing log reads as empty, so an empty result does not tell whether the file exists.
  std::string log() const { return dir_.read("pelmo_log.log"); }
  // Entries carry bytes, modification time and inode, so comparing two snapshots shows added and
  // removed files and also a file replaced by an identical one.
  Tree tree() const { return testing::snapshot_tree(dir_.path()); }

  TempDir dir_;  // the working directory of every run
};

TEST_F(CommandLine, HelpAndVersionEndWithSuccess) {
  dir_.write("web/index.htm", "<p>a    b</p>\n");
  static const struct {
    const char* label;
    std::vector<std::string> args;
    // True expects the usage and the option lines after the banner, false the banner alone.
    bool help;
  } kCases[] = {
      {"--help", {"--help"}, true},
      {"--HELP", {"--HELP"}, true},
      {"-h", {"-h"}, true},
      {"-help", {"-help"}, true},
      {"-?", {"-?"}, true},
      {"/?", {"/?"}, true},
      {"after the two words", {"web/index.htm", "out", "-touch", "-h"}, true},
      {"in the target's place", {"web/index.htm", "--help"}, true},
      {"with -overwrite", {"-overwrite", "web/index.htm", "-help"}, true},
      {"before an unknown word", {"-?", "-bogus"}, true},
      {"--version", {"--version"}, false},
      {"--Version", {"--Version"}, false},
      {"-V", {"-V"}, false},
      {"-V with the two words", {"web/index.htm", "out", "-V"}, false},
  };
  // One snapshot serves the whole table, since no case may change anything. A case that does write
  // therefore makes the later ones fail as well; look at the first label reported.
  const Tree before = tree();
  for (const auto& c : kCases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.err, "") << c.label;
    EXPECT_EQ(tree(), before) << c.label;  // no log, no target, the web as it was
    if (!c.help) {
      EXPECT_EQ(r.out, kBanner) << c.label;
      continue;
    }
    // The usage text as it always was, then one line for each option.
    ASSERT_TRUE(r.out.starts_with(std::string(kBanner) + std::string(kUsage))) << r.out;
    // The assertion above has to come first: substr throws when its start lies beyond the end of a
    // shorter output.
    const std::string options = r.out.substr(kBanner.size() + kUsage.size());
    // The newline pins an option to the start of its line, and the space after it keeps a longer
    // word with the same beginning from matching. As kUsage ends with its own newline, the first
    // option line must have an empty line before it.
    for (const char* option :
         {"\n  -overwrite ", "\n  -icons ", "\n  -verbose ", "\n  -touch ", "\n  -unreached ",
          "\n  -fixcase ", "\n  -n, --dry-run ", "\n  -q, --quiet ", "\n  -prune ", "\n  -threads N ", "\n  --help ",
          "\n  --version "}) {
      // Expected rather than asserted, so that one run names every option that is absent.
      EXPECT_NE(options.find(option), std::string::npos) << c.label << ": " << option << " in\n" << options;
    }
  }
}

TEST_F(CommandLine, MistakesStopBeforeAnythingIsWritten) {
  // A web and an earlier copy: nothing of either may change, and no log is made.
  dir_.write("web/index.htm", "<p>a    b</p>\n");
  dir_.write("out/index.htm", "an earlier copy\n");
  // The texts below are pieces from which a case builds its complete standard error, to be
  // compared byte for byte.
  const std::string unknown = "WARNING: Unknown option ";
  // Left without an ending because there are two: a missing number adds only the newline, while a
  // refused value adds a part such as: , not "257".
  const std::string threads = "WARNING: Option -threads takes a number from 1 to 256";
  // Ends inside an open quotation mark after "./", so a case appends the word, the closing mark, a
  // full stop and a newline. For -icons the line ends in "./-icons".
  const std::string in_target =
      "  It stands in the place of the target directory; options follow the root file and the "
      "target directory. A folder whose name begins with '-' is written \"./";
  const std::string in_root =
      "  It stands in the place of the root file; options follow the root file and the target "
      "directory. A file whose name begins with '-' is written \"./";
  static const struct {
    const char* label;
    std::vector<std::string> args;
    // Order counts. For -a -touch -b the line for -b comes before the one for -a, and the valid
    // -touch is not named. With -n typed first, web/index.htm moves into the target's place and
    // out becomes a third word, so the hint about -n is followed by an unknown option line for
    // out.
    std::string err;
  } kCases[] = {
      {"unknown option", {"web/index.htm", "out", "-x"}, unknown + "-x\n"},
      {"option misspelt", {"web/index.htm", "out", "-icon"}, unknown + "-icon\n"},
      {"a long form it does not have", {"web/index.htm", "out", "--verbose"}, unknown + "--verbose\n"},
      {"a dash alone", {"web/index.htm", "out", "-"}, unknown + "-\n"},
      {"a word without a dash", {"web/index.htm", "out", "icons"}, unknown + "icons\n"},
      {"an empty word", {"web/index.htm", "out", "-touch", ""}, unknown + "\n"},
      {"-overwrite after the first word", {"web/index.htm", "out", "-overwrite"}, unknown + "-overwrite\n"},
      {"unknown words from the last back", {"web/index.htm", "out", "-a", "-touch", "-b"},
       unknown + "-b\n" + unknown + "-a\n"},
      {"overwrite form, unknown option", {"-overwrite", "web/index.htm", "-x"}, unknown + "-x\n"},
      {"overwrite form, misspelt dry run", {"-overwrite", "web/index.htm", "--dryrun"}, unknown + "--dryrun\n"},
      {"option in the target's place", {"web/index.htm", "-icons"}, unknown + "-icons\n" + in_target + "-icons\".\n"},
      {"unknown word in the target's place", {"web/index.htm", "-verbose", "-touch"},
       unknown + "-verbose\n" + in_target + "-verbose\".\n"},
      {"option in the root file's place", {"-n", "web/index.htm", "out"},
       unknown + "-n\n" + in_root + "-n\".\n" + unknown + "out\n"},
      {"option in the root file's place after -overwrite", {"-overwrite", "-q", "web/index.htm"},
       unknown + "-q\n" + in_root + "-q\".\n"},
      {"one word, an unknown option", {"-x"}, unknown + "-x\n" + in_root + "-x\".\n"},
      {"-threads without its number", {"web/index.htm", "out", "-threads"}, threads + "\n"},
      {"-threads 0", {"web/index.htm", "out", "-threads", "0"}, threads + ", not \"0\"\n"},
      {"-threads above the most", {"web/index.htm", "out", "-THREADS", "257"}, threads + ", not \"257\"\n"},
      {"-threads with a sign", {"web/index.htm", "out", "-threads", "+4"}, threads + ", not \"+4\"\n"},
      {"-threads with a word", {"web/index.htm", "out", "-threads", "-q"}, threads + ", not \"-q\"\n"},
      {"-threads before an unknown word", {"web/index.htm", "out", "-threads", "4", "-x"}, unknown + "-x\n"},
  };
  const Tree before = tree();
  for (const auto& c : kCases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 255) << c.label;
    // Equality, not a prefix: the option lines that --help adds after the usage must not appear
    // here.
    EXPECT_EQ(r.out, std::string(kBanner) + std::string(kUsage)) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_EQ(tree(), before) << c.label;
  }
}

TEST_F(CommandLine, QuietKeepsTheReportAndTheErrors) {
  // One image is missing and one exists, so the loud run has a message to print and a file to
  // copy.
  dir_.write("web/index.htm", "<img src=\"missing.gif\"> <img src=\"a.gif\">\n");
  dir_.write("web/a.gif", "GIF89a");
  // The loud run is the model from which the quiet output is derived, so its status and statistics
  // need not be spelled out here.
  const RunResult loud = run({"web/index.htm", "out"});
  // Each run must meet the same absent target, or copies left by the run before could change what
  // it reports.
  std::filesystem::remove_all(dir_.path() / "out");
  for (const char* quiet : {"-q", "--quiet", "-Q"}) {
    const RunResult r = run({"web/index.htm", "out", quiet});
    EXPECT_EQ(r.status, loud.status) << quiet;
    EXPECT_EQ(r.err, "") << quiet;
    // No dots and no echo; the statistics, the verdict and the closing lines stay,
    // and the pointer to the log no longer says the messages were printed above.
    const std::size_t statistics = loud.out.find("\nSTATISTICS\n");
    // Stops the test here, since substr with npos as its start would throw.
    ASSERT_NE(statistics, std::string::npos) << loud.out;
    // Cuts out what lies between the banner and the statistics heading and keeps the rest to the
    // end of the output.
    std::string expected = std::string(kBanner) + loud.out.substr(statistics);
    const std::string above = "\nThe error and warning messages printed above are in \"pelmo_log.log\" as well.\n";
    ASSERT_NE(expected.find(above), std::string::npos) << expected;
    // Only this one sentence is exchanged, so another difference between loud and quiet after the
    // heading fails the comparison.
    expected.replace(expected.find(above), above.size(),
                     "\nThe error and warning messages are in \"pelmo_log.log\".\n");
    EXPECT_EQ(r.out, expected) << quiet;
    // Quiet silences the screen only; the message must still reach the log.
    EXPECT_NE(log().find("missing.gif"), std::string::npos) << quiet;
    std::filesystem::remove_all(dir_.path() / "out");
  }
  // Errors on standard error stay.
  const RunResult r = run({"web/none.htm", "out", "-q"});
  EXPECT_EQ(r.status, 250);
  // Without -q a failed root file also echoes the log, as the last test of this file checks; here
  // the banner stands alone.
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, "ERROR: The root file \"web/none.htm\" could not be read. Nothing was published.\n");
}

TEST_F(CommandLine, OverwriteTakesNoTarget) {
  dir_.write("web/index.htm", "<p>a    b</p>\n");
  static const struct {
    const char* label;
    std::vector<std::string> args;
    // The word the error quotes: the first one that is not an option. For a -touch b that is a,
    // unlike unknown options, which are reported from the last back. An empty word is quoted as
    // ("").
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
    // The usage text is not printed for this refusal, unlike for the mistakes above.
    EXPECT_EQ(r.out, kBanner) << c.label;
    EXPECT_EQ(r.err, "ERROR: -overwrite rewrites the web in place and takes no target directory (\"" +
                         std::string(c.named) + "\"). Nothing was changed.\n")
        << c.label;
    EXPECT_EQ(tree(), before) << c.label;  // no log file, no page rewritten
  }
  // -prune has no target to work on: refused before anything is written.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-overwrite", "web/index.htm", "-prune"}, {"-overwrite", "web/index.htm", "-n", "-PRUNE"}}) {
    // The second list has -n as well: a dry run is refused just the same, although it would write
    // nothing.
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 253) << args.back();
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err,
              "ERROR: -prune removes files from a target directory, and -overwrite has none. "
              "Nothing was changed.\n");
    EXPECT_EQ(tree(), before) << args.back();
  }
}

// Unlike the refusals above, this failure is found only once the run has begun, so a log is
// written and the whole tree cannot be compared.
TEST_F(CommandLine, UnreadableRootFileIsAFailedRun) {
  dir_.write("web/index.htm", "<p>here</p>\n");
  // A root that exists under a page's name but is a folder, so that failing to read is covered as
  // well as failing to find.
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
    // The root file is the second word in the overwrite form and otherwise the first. Standard
    // error repeats it as typed, web/none.htm, while the log uses the listed name, none.htm.
    const std::string& typed = c.args[c.args[0] == "-overwrite" ? 1 : 0];
    EXPECT_EQ(r.status, 250) << c.label;
    EXPECT_EQ(r.err, "ERROR: The root file \"" + typed + "\" could not be read. Nothing was published.\n")
        << c.label;
    // No page refers to the root file, so the log gives a fixed caller in place of a referring
    // page.
    const std::string nine = "ERROR #9: Could not read \"" + std::string(c.listed) +
                             "\" referenced by \"<Pelmo CALLER>\". Broken Hyperlink?\n";
    EXPECT_NE(log().find(nine), std::string::npos) << c.label << ": " << log();
    // The log is echoed as usual; no statistics, no verdict.
    EXPECT_NE(r.out.find("\nLOGFILE\n"), std::string::npos) << c.label;
    EXPECT_EQ(r.out.find("STATISTICS"), std::string::npos) << c.label << ": " << r.out;
    EXPECT_EQ(r.out.find("FTP"), std::string::npos) << c.label;
    // The target must not be created even as an empty folder. The cases share one directory, so a
    // folder made by one would fail the later ones too.
    EXPECT_FALSE(fs::exists(dir_.path() / "out")) << c.label;
  }
}

}  // namespace
}  // namespace pelmo
