#include "walk/entry.h"

#include <optional>
#include <string>

#include "common/names.h"
#include "common/paths.h"
#include "links/icons.h"
#include "report/catalogue.h"
#include "report/echo.h"
#include "report/statistics.h"
#include "walk/measured_sizes.h"
#include "walk/process_site.h"
#include "walk/unreached.h"

namespace pelmo {

namespace {

constexpr std::string_view kUsage =
    "  Web Site simplifier and compressor, can also be used for non-FrontPage Webs.\n"
    "\n"
    "  USAGE:   pelmo <root-file-of-source-web> <target-directory> [options]\n"
    "       or  pelmo -overwrite <root-file-of-source-web> [more options]\n"
    "\n"
    "  Example: pelmo \"C:\\Homepage\\www\\index.html\" \"C:\\Homepage\\pub-www\"\n"
    "    This creates a copy of the site in C:\\pub-www\\ which includes only files\n"
    "    necessary for actually viewing the site. All MS-FP specific comments\n"
    "    useless for viewing are removed from the HTML files.\n"
    "\n"
    "  Log-file \"pelmo_log.log\" is created in the current directory if needed.\n";

// One line for each option, printed by --help after the usage text.
constexpr std::string_view kOptionLines =
    "  -icons      put an image before each link to another site or mail address\n"
    "  -verbose    print a line when each file starts and when it ends\n"
    "  -touch      write every target anew, stamped with the time of the run\n"
    "  -unreached  list the files that no link reached in \"pelmo_unreached.txt\"\n"
    "  -fixcase    spell a link in other letter case as its file's first link\n"
    "  --help      print this text (as the only argument)\n"
    "  --version   print the version line (as the only argument)\n";

constexpr std::string_view kLogNotCreated =
    "ERROR: LOG file in current directory could not be openend for writting.\n";
constexpr std::string_view kOverwriteHint =
    "ERROR while initializing with -overwrite. HINT: Second arg needs to include root-file, not "
    "only a path.\n";
constexpr std::string_view kNormalHint =
    "ERROR while initializing. HINT: First arg needs to include root-file, not only a path.\n";
constexpr std::string_view kEmptyTarget = "ERROR: Target directory argument is empty.\n";
constexpr std::string_view kOverwriteTarget =
    "ERROR: -overwrite rewrites the web in place and takes no target directory (\"%s\"). "
    "Nothing was changed.\n";
constexpr std::string_view kRootUnreadable =
    "ERROR: The root file \"%s\" could not be read. Nothing was published.\n";
constexpr std::string_view kFixCaseIgnored =
    "WARNING: Option -fixcase works in the normal form only; ignored with -overwrite\n";
constexpr std::string_view kHalted =
    "\nERROR: Pelmo halted (%u). Details maybe in \"pelmo_log.log\".\n\n";
constexpr std::string_view kRunTimeVerdict =
    "\n  Web uses FP Run-Time Components; publish with FP Explorer; CANNOT FTP.\n";
constexpr std::string_view kAuthoringVerdict =
    "\n  Web uses only FP Authoring-Time components; no Server Ext. needed; FTP ok.\n";
constexpr std::string_view kMightBeWrong =
    "  THIS RESULT COULD BE WRONG BECAUSE Errors & Warnings WERE ISSUED!\n";
constexpr std::string_view kLogIncomplete =
    "ERROR: The log file could not be written completely; messages are missing from it.\n";
constexpr std::string_view kLogKept =
    "\nThe error and warning messages printed above are in \"pelmo_log.log\" as well.\n";

// The target directory is the source web's directory under another text
// ('web' and './web', or a link to it), or one of the directories above it:
// either way a target path can name a source file. Parents are those of the
// real path, so a link to the web's parent counts too.
bool target_holds_web(RunState& state) {
  const std::optional<FileIdentity> out = state.host.identity(state.web_out_root);
  if (!out) return false;
  const std::string in_root = state.web_in_root.empty() ? "." : state.web_in_root;
  const std::optional<std::vector<FileIdentity>> in = state.host.ancestry(in_root);
  if (!in) return false;
  for (const FileIdentity& id : *in) {
    if (id == *out) return true;
  }
  return false;
}

// Options from the last word back to the third; the order shows only in the warnings.
void read_options(RunState& state, const std::vector<std::string>& args) {
  for (std::size_t i = args.size(); i-- > 2;) {
    const std::string& word = args[i];
    if (names_equal(word, "-icons")) {
      state.files.add_site_file(kLeaveSiteIcon, "-icons");
      state.files.add_site_file(kMailIcon, "-icons");
      state.icons_enabled = true;
    } else if (names_equal(word, "-verbose")) {
      state.verbose = true;
    } else if (names_equal(word, "-touch")) {
      state.touch = true;
    } else if (names_equal(word, "-unreached")) {
      state.list_unreached = true;
    } else if (names_equal(word, "-fixcase")) {
      // The overwrite form never changes a link: the source web is the output.
      if (state.overwrite_mode) {
        state.console.err(kFixCaseIgnored);
      } else {
        state.fix_case = true;
      }
    } else {
      state.console.err(format_text("WARNING: Unknown option %s\n", {word}));
    }
  }
}

// The first word from the third onward that is no option: a target directory
// typed out of habit after "-overwrite"; null when there is none.
const std::string* overwrite_target(const std::vector<std::string>& args) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (!args[i].starts_with('-')) return &args[i];
  }
  return nullptr;
}

// True when the walk could not read the root file.
bool root_unreadable(const RunState& state) {
  for (const auto& [name, file] : state.files) {
    if (file.referrer == kRootReferrer && file.unreadable) return true;
  }
  return false;
}

// Steps after a walk that ran to its end; returns the exit status.
int close_run(RunState& state, std::string_view root_file) {
  const int logged = echo_log(state.host, state.console, state.log);
  if (root_unreadable(state)) {
    // Nothing was published: no statistics and no verdict that a script could take for success.
    state.console.err(format_text(kRootUnreadable, {root_file}));
    return -6;
  }
  const HtmlSizes html = state.files.html_sizes();
  const bool trees = !state.uses_runtime_components;
  const std::optional<MeasuredSizes> known =
      trees ? std::optional<MeasuredSizes>(std::in_place, state) : std::nullopt;
  print_statistics(state.host, state.console,
                   {.html_before = html.source,
                    .html_after = html.target,
                    .trees = trees,
                    .web_in_root = state.web_in_root,
                    .web_out_root = state.web_out_root,
                    .known = known ? &*known : nullptr});
  if (state.list_unreached) write_unreached(state);
  state.console.out(state.uses_runtime_components ? kRunTimeVerdict : kAuthoringVerdict);
  if (logged == 0) return 0;
  state.console.out(kMightBeWrong);
  if (!state.log.complete()) {
    // A full disk: the log does not hold what the echo says it does.
    state.console.err(kLogIncomplete);
    return -2;
  }
  state.console.out(kLogKept);
  return 1;
}

int run(const std::vector<std::string>& args, Host& host, Console& console) {
  console.out("Pelmo 1.1d  --  " + std::string(kHomePage) + "\n");
  if (args.size() == 1 && names_equal(args[0], "--version")) return 0;
  if (args.size() == 1 && names_equal(args[0], "--help")) {
    console.out(kUsage);
    console.out(kOptionLines);
    return 0;
  }
  if (args.size() < 2) {
    console.out(kUsage);
    return -1;
  }
  const bool overwrite = names_equal(args[0], "-overwrite");
  if (const std::string* target = overwrite ? overwrite_target(args) : nullptr) {
    console.err(format_text(kOverwriteTarget, {*target}));
    return -3;
  }
  RunState state(host, console);
  if (!state.log.create(host)) {
    console.err(kLogNotCreated);
    return -2;
  }
  if (overwrite) {
    if (setup_roots(state, args[1], "", true) != 0) {
      console.err(kOverwriteHint);
      return -3;
    }
  } else if (const int setup = setup_roots(state, args[0], args[1], false); setup != 0) {
    console.err(setup == kSetupEmptyTarget ? kEmptyTarget : kNormalHint);
    return -4;
  }
  read_options(state, args);
  if (const int code = process_site(state); code != 0) {
    // The log is left as it is, holding every message up to the halt.
    state.log.close();
    console.err(format_text(kHalted, {MessageArg::unsigned_number(static_cast<unsigned>(code))}));
    return -5;
  }
  return close_run(state, overwrite ? args[1] : args[0]);
}

}  // namespace

int run_pelmo(const std::vector<std::string>& args, Host& host, Console& console) {
  const int status = run(args, host, console);
  console.flush();
  return status;
}

int setup_roots(RunState& state, std::string_view root_file, std::string_view target,
                bool overwrite) {
  state.overwrite_mode = overwrite;
  state.uses_runtime_components = false;
  if (!overwrite && target.empty()) return kSetupEmptyTarget;

  state.web_in_root = root_file;
  strip_last_component(state.web_in_root);
  if (!state.web_in_root.empty() && state.web_in_root.back() != '\\') state.web_in_root += '\\';

  if (overwrite) {
    state.web_out_root = state.web_in_root;
  } else {
    state.web_out_root = target;
    if (state.web_out_root.back() != '\\') state.web_out_root += '\\';
    if (names_equal(state.web_in_root, state.web_out_root) || target_holds_web(state)) {
      state.log.message(7, {});
      return kSetupFailed;
    }
  }
  if (state.files.add_site_file(last_component(root_file), kRootReferrer) == nullptr) {
    return kSetupFailed;
  }
  // Every file below the roots is reached from the root's own folder, never
  // through a link that leads out of the web or one that stands in the target.
  state.host.set_root(state.web_in_root, RootKind::kWeb);
  if (!overwrite) state.host.set_root(state.web_out_root, RootKind::kTarget);
  return 0;
}

}  // namespace pelmo
