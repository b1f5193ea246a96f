// The command line read into what the run is asked to do.
#pragma once

#include <string>
#include <vector>

namespace pelmo {

struct Options {
  // What the words ask for.
  enum class Action {
    kRun,               // a run of either form
    kHelp,              // --help, -h, -help, -?, /? anywhere
    kVersion,           // --version, -V anywhere
    kUsage,             // too few words, or a mistake: the usage text, status -1
    kOverwriteTarget,   // -overwrite with a word that is no option (a target out of habit)
    kOverwritePrune,    // -overwrite with -prune: there is no target to prune
  };
  Action action = Action::kRun;
  std::vector<std::string> warnings;  // lines for standard error, in the order written
  std::string named;                  // the word of kOverwriteTarget

  bool overwrite = false;       // the first word is -overwrite
  std::string root_file;        // the root file as typed
  std::string target;           // the target directory as typed (normal form)
  bool icons = false;           // -icons
  bool verbose = false;         // -verbose
  bool touch = false;           // -touch
  bool unreached = false;       // -unreached
  bool fix_case = false;        // -fixcase
  bool dry_run = false;         // -n, --dry-run
  bool quiet = false;           // -q, --quiet
  bool prune = false;           // -prune
  unsigned threads = 0;         // -threads N; 0 when not given
};

// The most threads -threads takes.
inline constexpr unsigned kMostThreads = 256;

// Reads the words after the program's name. Options follow the root file and
// the target directory, in any letter case; a word in their places that begins
// with '-', and a word after them that is no option, is a mistake.
Options read_command_line(const std::vector<std::string>& args);

}  // namespace pelmo
