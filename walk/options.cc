#include "walk/options.h"

#include <initializer_list>
#include <string_view>

#include "common/names.h"
#include "report/catalogue.h"

namespace pelmo {

namespace {

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (names_equal(word, name)) return true;
  }
  return false;
}

bool is_help(std::string_view word) { return is_one_of(word, {"--help", "-h", "-help", "-?", "/?"}); }

bool is_version(std::string_view word) { return is_one_of(word, {"--version", "-V"}); }

// Sets the option the word names; false when it names none.
bool take_option(Options& options, std::string_view word) {
  struct Flag {
    std::initializer_list<std::string_view> names;
    bool Options::*flag;
  };
  static const Flag kFlags[] = {
      {{"-icons"}, &Options::icons},         {{"-verbose"}, &Options::verbose},
      {{"-touch"}, &Options::touch},         {{"-unreached"}, &Options::unreached},
      {{"-fixcase"}, &Options::fix_case},    {{"-n", "--dry-run"}, &Options::dry_run},
      {{"-q", "--quiet"}, &Options::quiet},  {{"-prune"}, &Options::prune},
  };
  for (const Flag& f : kFlags) {
    if (is_one_of(word, f.names)) {
      options.*f.flag = true;
      return true;
    }
  }
  return false;
}

// The number of -threads: a whole number from 1 to kMostThreads, in digits; 0 for any other word.
unsigned thread_count(std::string_view word) {
  if (word.empty() || word.size() > 4) return 0;
  unsigned n = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return 0;
    n = 10 * n + static_cast<unsigned>(c - '0');
  }
  return n <= kMostThreads ? n : 0;
}

// The warning for a word that begins with '-' in the place of the root file or
// the target directory: the run would take it for a path.
void misplaced(Options& options, const std::string& word, std::string_view place,
               std::string_view kind) {
  options.warnings.push_back(format_text("WARNING: Unknown option %s\n", {word}));
  options.warnings.push_back(format_text(
      "  It stands in the place of the %s; options follow the root file and the target "
      "directory. A %s whose name begins with '-' is written \"./%s\".\n",
      {place, kind, word}));
}

}  // namespace

Options read_command_line(const std::vector<std::string>& args) {
  Options options;
  for (const std::string& word : args) {
    if (is_help(word)) {
      options.action = Options::Action::kHelp;
      return options;
    }
  }
  for (const std::string& word : args) {
    if (is_version(word)) {
      options.action = Options::Action::kVersion;
      return options;
    }
  }
  options.overwrite = !args.empty() && names_equal(args[0], "-overwrite");
  // The places of the root file and the target directory.
  const std::size_t first_option = 2;
  const std::size_t before = options.warnings.size();
  if (options.overwrite) {
    if (args.size() > 1) options.root_file = args[1];
    if (args.size() > 1 && args[1].starts_with('-')) misplaced(options, args[1], "root file", "file");
  } else {
    if (!args.empty()) options.root_file = args[0];
    if (args.size() > 1) options.target = args[1];
    if (!args.empty() && args[0].starts_with('-')) misplaced(options, args[0], "root file", "file");
    if (args.size() > 1 && args[1].starts_with('-')) {
      misplaced(options, args[1], "target directory", "folder");
    }
  }
  const bool misplaced_word = options.warnings.size() != before;
  // Options from the last word back to the third; the order shows only in the warnings.
  bool unknown = false;
  for (std::size_t i = args.size(); i-- > first_option;) {
    const std::string& word = args[i];
    // -threads takes the word after it as its number.
    if (i > first_option && names_equal(args[i - 1], "-threads")) {
      options.threads = thread_count(word);
      if (options.threads == 0) {
        unknown = true;
        options.warnings.push_back(format_text(
            "WARNING: Option -threads takes a number from 1 to %u, not \"%s\"\n",
            {MessageArg::unsigned_number(kMostThreads), word}));
      }
      --i;
      continue;
    }
    if (names_equal(word, "-threads")) {
      unknown = true;
      options.warnings.push_back(format_text("WARNING: Option -threads takes a number from 1 to %u\n",
                                             {MessageArg::unsigned_number(kMostThreads)}));
      continue;
    }
    if (take_option(options, word)) continue;
    // After -overwrite a word without '-' is a target directory typed out of habit.
    if (options.overwrite && !word.starts_with('-')) {
      options.action = Options::Action::kOverwriteTarget;
      options.named = word;  // the first such word, as the loop ends on it
      continue;
    }
    unknown = true;
    options.warnings.push_back(format_text("WARNING: Unknown option %s\n", {word}));
  }
  // A word out of its place comes first: the others are then read in the wrong places.
  if (options.action == Options::Action::kOverwriteTarget && !misplaced_word) return options;
  if (unknown || misplaced_word || args.size() < 2) {
    options.action = Options::Action::kUsage;
  } else if (options.overwrite && options.prune) {
    options.action = Options::Action::kOverwritePrune;
  }
  return options;
}

}  // namespace pelmo
