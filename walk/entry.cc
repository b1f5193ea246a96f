#include "walk/entry.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/names.h"
#include "common/paths.h"
#include "links/icons.h"
#include "platform/cores.h"
#include "report/catalogue.h"
#include "report/echo.h"
#include "report/statistics.h"
#include "walk/dry_run.h"
#include "walk/measured_sizes.h"
#include "walk/options.h"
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
    "\n"
    "  -overwrite     as the first word: rewrite the web's pages in place (no target)\n"
    "  -icons         put an image before each link to another site or mail address\n"
    "  -verbose       print a line when each file starts and when it ends\n"
    "  -touch         write every target anew, stamped with the time of the run\n"
    "  -unreached     list the files that no link reached in \"pelmo_unreached.txt\"\n"
    "  -fixcase       spell every link and copied file as the web stores the file\n"
    "  -n, --dry-run  run and report in full, but write nothing in the target or the web\n"
    "  -q, --quiet    no echo of the log and no dots; statistics and verdict stay\n"
    "  -prune         remove the target's files that no link reached (normal form only)\n"
    "  -threads N     read and scan pages on N threads (default: one for each core)\n"
    "  --help         print this text (also -h, -help, -? and /?)\n"
    "  --version      print the version line (also -V)\n"
    "\n"
    "  Options follow the root file and the target directory, in any letter case.\n"
    "  Re-publishing: check with -n first, then publish, then publish with -prune.\n";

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
constexpr std::string_view kLogKeptQuiet =
    "\nThe error and warning messages are in \"pelmo_log.log\".\n";
constexpr std::string_view kPruneHeld =
    "WARNING: -prune removes nothing in this run: %s of the web could not be read, so the "
    "walk may not have reached every file their links name.\n";
constexpr std::string_view kOverwritePrune =
    "ERROR: -prune removes files from a target directory, and -overwrite has none. Nothing was "
    "changed.\n";

// -q: the walk's dots are dropped; everything else goes through.
class QuietConsole final : public Console {
 public:
  explicit QuietConsole(Console& inner) : inner_(inner) {}
  void out(std::string_view text) override { inner_.out(text); }
  void err(std::string_view text) override { inner_.err(text); }
  void flush() override { inner_.flush(); }
  void progress(std::string_view) override {}

 private:
  Console& inner_;
};

// -q: the log's echo goes nowhere; standard error still gets through.
class NoOutConsole final : public Console {
 public:
  explicit NoOutConsole(Console& inner) : inner_(inner) {}
  void out(std::string_view) override {}
  void err(std::string_view text) override { inner_.err(text); }
  void flush() override { inner_.flush(); }

 private:
  Console& inner_;
};

// The target directory is the source web's directory under another text
// ('web' and './web', or a link to it), or one of the directories above it:
// either way a target path can name a source file. Parents are those of the
// real path, so a link to the web's parent counts too.
bool target_holds_web(RunState& state) {
  const std::optional<FileIdentity> out = state.host.identity(state.options.web_out_root);
  if (!out) return false;
  const std::string in_root = state.options.web_in_root.empty() ? "." : state.options.web_in_root;
  const std::optional<std::vector<FileIdentity>> in = state.host.ancestry(in_root);
  if (!in) return false;
  for (const FileIdentity& id : *in) {
    if (id == *out) return true;
  }
  return false;
}

// Sets the run's state from the options; -icons lists its two images.
void apply_options(RunState& state, const Options& options) {
  if (options.icons) {
    state.files.add_site_file(kLeaveSiteIcon, "-icons");
    state.files.add_site_file(kMailIcon, "-icons");
    set_up_link_icons(state);
  }
  state.options.verbose = options.verbose;
  state.options.touch = options.touch;
  state.options.list_unreached = options.unreached;
  state.options.dry_run = options.dry_run;
  state.options.quiet = options.quiet;
  state.options.prune = options.prune;
  // As many threads as the run may use cores, unless -threads says otherwise.
  state.options.threads = options.threads != 0 ? options.threads : std::clamp(usable_cores(), 1u, kMostThreads);
  // The overwrite form never changes a link: the source web is the output.
  if (options.fix_case && state.options.overwrite_mode) {
    state.console.err(kFixCaseIgnored);
  } else {
    state.options.fix_case = options.fix_case;
  }
}

// The target directory when it lies inside the web (the web's size must not
// count it); empty otherwise.
std::optional<FileIdentity> target_inside_web(RunState& state) {
  if (state.options.overwrite_mode) return std::nullopt;
  const std::optional<FileIdentity> web =
      state.host.identity(state.options.web_in_root.empty() ? "." : state.options.web_in_root);
  const std::optional<std::vector<FileIdentity>> up = state.host.ancestry(state.options.web_out_root);
  if (!web || !up || up->size() < 2) return std::nullopt;
  if (std::find(up->begin() + 1, up->end(), *web) == up->end()) return std::nullopt;
  return up->front();
}

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// True when the walk could not read the root file.
bool root_unreadable(const RunState& state) {
  for (const SiteFile& file : state.files) {
    if (file.referrer == kRootReferrer && file.unreadable) return true;
  }
  return false;
}

// The line after the verdict: where the copy is, what was written, and what
// the target holds that no link reached.
std::string summary(const RunState& state, const Options& options, const StaleTargets& stale,
                    bool pruning, std::size_t not_removed, bool listed, std::size_t folders_made) {
  const std::string written = count_of(state.report.targets_written, "file", "files");
  std::string line;
  if (state.options.overwrite_mode) {
    line = state.options.dry_run
               ? format_text("DRY RUN, nothing was changed: a real run would rewrite %s in place, "
                             "in the web of \"%s\"",
                             {count_of(state.report.targets_written, "page", "pages"), options.root_file})
               : format_text("Rewritten in place in the web of \"%s\": %s",
                             {options.root_file, count_of(state.report.targets_written, "page", "pages")});
    return line + ".\n";
  }
  const std::string fresh = std::to_string(state.report.targets_up_to_date) + " up to date";
  if (state.options.dry_run) {
    line = format_text("DRY RUN, nothing was changed: a real run would write %s into \"%s\", %s",
                       {written, options.target, fresh});
    if (folders_made > 0) line += format_text(", making %s", {count_of(folders_made, "folder", "folders")});
  } else {
    line = format_text("The copy is in \"%s\": %s written, %s", {options.target, written, fresh});
  }
  if (stale.files.empty()) return line + ".\n";
  const std::size_t count = stale.files.size();
  const std::string files = count_of(count, "file", "files");
  const std::string where = listed ? format_text(", listed in \"%s\"", {kUnreachedFileName}) : "";
  if (!pruning) {
    line += format_text("; %s in it that no link reached%s", {files, where});
  } else if (state.options.dry_run) {
    line += format_text("; -prune would remove the %s in it that no link reached%s", {files, where});
  } else {
    line += format_text("; %s in it that no link reached removed%s",
                        {count_of(count - not_removed, "file", "files"), where});
    if (not_removed > 0) line += format_text(", %s could not be", {std::to_string(not_removed)});
  }
  return line + ".\n";
}

// Steps after a walk that ran to its end; returns the exit status. The run's
// own files (the log, the list) are written through own, whatever the run.
int close_run(RunState& state, Host& own, const Options& options, const DryRunHost* dry,
              bool target_was_there) {
  if (root_unreadable(state)) {
    // Nothing was published: no statistics and no verdict that a script could take
    // for success, and nothing pruned from a target that nothing reached.
    NoOutConsole silent(state.console);
    echo_log(own, state.options.quiet ? static_cast<Console&>(silent) : state.console, state.report.log);
    state.console.err(format_text(kRootUnreadable, {options.root_file}));
    return -6;
  }
  // The sizes the walk measured, of what is on disk; a dry run's are what it would write.
  const std::optional<MeasuredSizes> measured =
      !dry ? std::optional<MeasuredSizes>(std::in_place, state) : std::nullopt;
  // A target the run made holds only what it wrote.
  const StaleTargets stale =
      target_was_there ? find_stale_targets(state, measured ? &*measured : nullptr) : StaleTargets{};
  // A walk that could not read a file of the web may not have reached all that
  // its pages link: nothing is removed then, as what it missed would go too.
  const bool pruning = state.options.prune && state.report.read_failures == 0;
  if (state.options.prune && !pruning && !stale.files.empty()) {
    state.console.err(format_text(kPruneHeld, {count_of(state.report.read_failures, "file", "files")}));
  }
  const std::size_t not_removed = pruning ? prune_targets(state, stale) : 0;
  NoOutConsole silent(state.console);
  const int logged =
      echo_log(own, state.options.quiet ? static_cast<Console&>(silent) : state.console, state.report.log);
  const HtmlSizes html = state.files.html_sizes();
  const bool trees = !state.report.uses_runtime_components;
  // A dry run changed nothing on disk: the trees are measured as they are, then
  // changed by what the run would have written and removed.
  const SizeLookup* known = trees && measured ? &*measured : nullptr;
  std::int64_t change = dry ? dry->growth() : 0;
  if (dry && state.options.prune) change -= stale.bytes;
  print_statistics(state.host, state.console,
                   {.html_before = html.source,
                    .html_after = html.target,
                    .trees = trees,
                    .web_in_root = state.options.web_in_root,
                    .web_out_root = state.options.web_out_root,
                    .known = known,
                    .left_out = trees ? target_inside_web(state) : std::nullopt,
                    .in_change = state.options.overwrite_mode ? change : 0,
                    .out_change = change});
  const bool listed = (state.options.list_unreached || !stale.files.empty()) && write_unreached(state, own, stale);
  state.console.out(state.report.uses_runtime_components ? kRunTimeVerdict : kAuthoringVerdict);
  const std::string closing =
      "\n" + summary(state, options, stale, pruning, not_removed, listed, dry ? dry->directories_made() : 0);
  if (logged == 0) {
    state.console.out(closing);
    return 0;
  }
  state.console.out(kMightBeWrong);
  if (!state.report.log.complete()) {
    // A full disk: the log does not hold what the echo says it does.
    state.console.out(closing);
    state.console.err(kLogIncomplete);
    return -2;
  }
  state.console.out(state.options.quiet ? kLogKeptQuiet : kLogKept);
  state.console.out(closing);
  return 1;
}

int run(const std::vector<std::string>& args, Host& host, Console& console) {
  console.out("Pelmo 1.1d  --  " + std::string(kHomePage) + "\n");
  const Options options = read_command_line(args);
  switch (options.action) {
    case Options::Action::kVersion:
      return 0;
    case Options::Action::kHelp:
      console.out(kUsage);
      console.out(kOptionLines);
      return 0;
    case Options::Action::kUsage:
      for (const std::string& line : options.warnings) console.err(line);
      console.out(kUsage);
      return -1;
    case Options::Action::kOverwriteTarget:
      console.err(format_text(kOverwriteTarget, {options.named}));
      return -3;
    case Options::Action::kOverwritePrune:
      console.err(kOverwritePrune);
      return -3;
    case Options::Action::kRun:
      break;
  }
  // A dry run's walk reaches the disk through a host that writes nothing.
  std::optional<DryRunHost> dry;
  if (options.dry_run) dry.emplace(host);
  QuietConsole quiet(console);
  RunState state(dry ? static_cast<Host&>(*dry) : host,
                 options.quiet ? static_cast<Console&>(quiet) : console);
  if (!state.report.log.create(host)) {
    console.err(kLogNotCreated);
    return -2;
  }
  if (options.overwrite) {
    if (setup_roots(state, options.root_file, "", true) != 0) {
      console.err(kOverwriteHint);
      return -3;
    }
  } else if (const int setup = setup_roots(state, options.root_file, options.target, false);
             setup != 0) {
    // Identical or nested roots: the log's own reason, not the HINT about the root file.
    console.err(setup == kSetupEmptyTarget ? kEmptyTarget
                : setup == kSetupSameRoots ? format_message(7, {})
                                           : std::string(kNormalHint));
    return -4;
  }
  apply_options(state, options);
  const bool target_was_there = !options.overwrite && host.status(state.options.web_out_root).has_value();
  if (const int code = process_site(state); code != 0) {
    // The log is left as it is, holding every message up to the halt.
    state.report.log.close();
    console.err(format_text(kHalted, {MessageArg::unsigned_number(static_cast<unsigned>(code))}));
    return -5;
  }
  return close_run(state, host, options, dry ? &*dry : nullptr, target_was_there);
}

}  // namespace

int run_pelmo(const std::vector<std::string>& args, Host& host, Console& console) {
  const int status = run(args, host, console);
  // The folders held for the roots are let go with the run, also where the
  // host outlives it.
  host.end_run();
  console.flush();
  return status;
}

int setup_roots(RunState& state, std::string_view root_file, std::string_view target,
                bool overwrite) {
  state.options.overwrite_mode = overwrite;
  state.report.uses_runtime_components = false;
  if (!overwrite && target.empty()) return kSetupEmptyTarget;

  state.options.web_in_root = root_file;
  strip_last_component(state.options.web_in_root);
  if (!state.options.web_in_root.empty() && state.options.web_in_root.back() != '\\') state.options.web_in_root += '\\';

  if (overwrite) {
    state.options.web_out_root = state.options.web_in_root;
  } else {
    state.options.web_out_root = target;
    if (state.options.web_out_root.back() != '\\') state.options.web_out_root += '\\';
    if (names_equal(state.options.web_in_root, state.options.web_out_root) || target_holds_web(state)) {
      state.report.log.message(7, {});
      return kSetupSameRoots;
    }
  }
  // Typed in other letter case, the root file is listed as the web stores it: the copy's
  // home page keeps the name a server looks for.
  std::string root_name(last_component(root_file));
  if (const std::optional<std::string> stored = state.host.stored_name(root_file);
      stored && *stored != root_name && names_equal(*stored, root_name)) {
    root_name = *stored;
  }
  if (state.files.add_site_file(root_name, kRootReferrer) == nullptr) {
    return kSetupFailed;
  }
  // Every file below the roots is reached from the root's own folder, never
  // through a link that leads out of the web or one that stands in the target.
  state.host.set_root(state.options.web_in_root, RootKind::kWeb);
  if (!overwrite) state.host.set_root(state.options.web_out_root, RootKind::kTarget);
  // A browser asks every site for its favicon.ico, a crawler for robots.txt:
  // where the web's folder holds them (in any letter case), they are
  // published as if the root file linked them.
  for (const std::string_view name : {std::string_view("favicon.ico"), std::string_view("robots.txt")}) {
    const std::string path = state.options.web_in_root + std::string(name);
    const std::optional<FileStatus> status = state.host.status(path);
    if (!status || status->is_directory || status->is_special) continue;
    const std::optional<std::string> stored = state.host.stored_name(path);
    state.files.add_site_file(stored && names_equal(*stored, name) ? *stored : std::string(name), root_name);
  }
  return 0;
}

}  // namespace pelmo
