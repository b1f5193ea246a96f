#include "walk/process_site.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "common/names.h"
#include "common/paths.h"
#include "links/links.h"
#include "links/page_links.h"
#include "platform/path_rules.h"
#include "platform/text_stream.h"
#include "report/catalogue.h"
#include "scanner/scanner.h"
#include "scanner/text_links.h"
#include "walk/look_ahead.h"

namespace pelmo {

namespace {

// True when a target of this time is older than its source. A target with no
// digit below the second lies on a file system that keeps whole seconds only
// (it would never carry its source's time exactly): it is compared by seconds,
// or every run would write it again.
bool older_than_source(FileTime target, FileTime source) {
  if (target.nanoseconds == 0) return target.seconds < source.seconds;
  return target < source;
}

// One run of the walk: the copy buffer and the scanner live as long as it does.
class Walk {
 public:
  explicit Walk(RunState& state) : state_(state), buffer_(kCopyBufferSize) {}
  int run();

 private:
  // The path texts of the file being taken. The walk keeps them for the run,
  // so that their memory serves every file.
  struct Paths {
    std::string source;
    std::string target;
    std::string written;
    std::string linked;
    std::string spelt;   // a target name respelt by target_name
    std::string cased;   // with -fixcase, the name as the web stores it
    HostPath normal;     // the target's normal form, for its temporary name
    PageContext page;    // the file as the scan and the links of a style sheet see it
    std::string base;    // what the names of the file's temporary file are built on
  };

  // Everything known about the file being taken; its texts are the walk's.
  struct Job {
    SiteFile& file;
    std::string& source;         // full source path
    std::string& target;         // target path (the ".pelmed" file in overwrite mode)
    std::string& written;        // what the output stream was opened on
    FileTime source_mtime{};
    std::optional<FileStatus> target_status;  // as read before the decision
    bool must_write = false;
    std::optional<std::int64_t> finished;     // size of the written file, stamped on its stream
    bool unnamed = false;        // the output is a new file without a name until it is whole
    std::string& linked;         // the name an unnamed output got: the target, or written
    bool cut_at_end_of_text = false;  // the rewrite's input ended at a byte 0x1A
    std::optional<std::uint32_t> source_permissions = {};  // a page rewritten in place keeps them; a target gets them less the umask
    PageContext& page;           // what the scan and the links of a style sheet are told of it
    std::unique_ptr<PreparedPage> prepared = {};  // the page read ahead for it, taken at the decision
  };

  std::optional<int> take(SiteFile& file);
  std::string_view target_name(std::string_view name);
  void respell_folders(std::string_view target);
  void part_base(const std::string& target, std::string& base);
  std::unique_ptr<File> open_temporary(std::string_view suffix, OpenMode mode,
                                       std::optional<std::uint32_t> permissions, InTheWay first,
                                       std::string& name);
  std::optional<int> convert(Job& job);
  int take_prepared(Job& job, PreparedPage& page, PageLinks& links, std::unique_ptr<File>& in, File& out,
                    bool written);
  std::optional<int> finish_normal(Job& job, int n, bool lost);
  std::optional<int> finish_overwrite(Job& job, int n, bool lost);
  void name_unnamed(Job& job, File& out);
  std::optional<std::int64_t> written_size(const Job& job, const std::string& path);
  void unreadable(SiteFile& file);
  // Lists the files that the style sheet at source names.
  void follow_style_sheet(const PageContext& sheet);
  Scanner& scanner();

  RunState& state_;
  std::vector<char> buffer_;
  std::unique_ptr<Scanner> scanner_;  // made at the first HTML file, kept for the run
  Paths paths_;                       // the texts of the file being taken
  LookAhead* ahead_ = nullptr;        // the pages read ahead, when the run reads ahead
  bool pages_written_ = true;         // the last page taken was written (not up to date)
};

// The output of a page scanned ahead that failed at one of the scan's writes
// when the walk wrote it out: for the walk's own scan of the page it takes the
// writes before that one as done, gives that one's outcome, and passes on the
// rest, so that the scan meets the failure where it would have met it.
class ReplayedOutput final : public File {
 public:
  ReplayedOutput(File& out, std::size_t failed_write, std::size_t wrote)
      : out_(out), failed_write_(failed_write), wrote_(wrote) {}
  std::size_t read(char*, std::size_t) override { return 0; }
  std::size_t write(const char* buf, std::size_t n) override {
    const std::size_t call = calls_++;
    if (call < failed_write_) return n;
    if (call == failed_write_) return wrote_;
    return out_.write(buf, n);
  }
  bool at_end() const override { return false; }
  bool failed() const override { return calls_ > failed_write_ && out_.failed(); }
  bool close() override { return true; }

 private:
  File& out_;
  std::size_t failed_write_;
  std::size_t wrote_;
  std::size_t calls_ = 0;
};

int Walk::run() {
  // Each file is one step of the host: what others change on disk meanwhile is
  // seen from the next file on, and a lookup repeated within the step costs nothing.
  struct Steps {
    Host& host;
    ~Steps() { host.end_steps(); }
  } steps{state_.host};
  // Pages read and scanned ahead on other threads; whatever a halt leaves of
  // them was only ever in memory, or in files whose names go with them.
  std::optional<LookAhead> ahead;
  if (LookAhead::fits(state_)) ahead_ = &ahead.emplace(state_, state_.options.threads);
  for (;;) {
    if (state_.files.empty()) return 1;
    SiteFile* file = state_.files.pick();
    if (file == nullptr) return 0;
    if (ahead_) ahead_->dispatch(*file, pages_written_);
    state_.host.begin_step();
    const std::optional<int> code = take(*file);
    // A page read ahead that its turn did not take is dropped.
    if (ahead_) ahead_->take(*file);
    if (code) return *code;
  }
}

Scanner& Walk::scanner() {
  if (!scanner_) scanner_ = std::make_unique<Scanner>();
  return *scanner_;
}

void Walk::follow_style_sheet(const PageContext& page) {
  std::unique_ptr<File> in = state_.host.open(page.source_path, OpenMode::kReadBinary);
  if (!in) return;  // the copy reports it
  std::string sheet;
  for (;;) {
    const std::size_t old_size = sheet.size();
    sheet.resize(old_size + kCopyBufferSize);
    const std::size_t got = in->read(sheet.data() + old_size, kCopyBufferSize);
    sheet.resize(old_size + got);
    if (got == 0 || in->failed()) break;
  }
  // The sheet itself is copied byte for byte; its names are links of its own.
  for_each_style_link(sheet, [&](std::string_view url, std::size_t) {
    register_link(state_, page, url, LinkSource::kApplet);
  });
}

void Walk::unreadable(SiteFile& file) {
  state_.report.log.message(9, {file.name, file.referrer});
  file.unreadable = true;
  state_.files.mark_done(file);
}

// The name of a file's target: a component that the source holds only under
// the UTF-8 text of its Windows-1252 spelling takes that stored name, which a
// browser asks for; every other component stays as listed (with -fixcase, as
// stored). The name itself, or the respelt name in paths_.cased or paths_.spelt.
std::string_view Walk::target_name(std::string_view name) {
  // With -fixcase every part takes the spelling the web stores, as the links to it do.
  if (state_.options.fix_case) {
    paths_.cased = stored_spelling(state_, name);
    name = paths_.cased;
  }
  if (!needs_windows1252_step(name)) return name;  // the names of nearly every web
  std::string& target = paths_.spelt;
  target.clear();
  std::string source = state_.options.web_in_root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    source += part;
    const std::optional<std::string> stored =
        needs_windows1252_step(part) ? state_.host.utf8_name(source) : std::nullopt;
    target += stored ? std::string_view(*stored) : part;
    if (end == name.size()) return target;
    source += '\\';
    target += '/';
    start = end + 1;
  }
}

// Renames each folder of the target below the WebOut root that is stored in
// other case than the target path spells it.
void Walk::respell_folders(std::string_view target) {
  const std::string_view root = state_.options.web_out_root;
  for (std::size_t at = target.find('\\', root.size()); at != std::string_view::npos;
       at = target.find('\\', at + 1)) {
    const std::string_view folder = target.substr(0, at);
    if (folder.size() <= root.size() || !state_.host.exists(folder)) return;
    if (check_disk_case(state_.host, folder) != 0) {
      ++state_.replaced;
      state_.host.rename(folder, folder);
    }
  }
}

// Steps of one file up to the decision; an empty result means the walk goes on.
std::optional<int> Walk::take(SiteFile& file) {
  RunState& s = state_;
  s.console.progress(".");
  Job job{file, paths_.source, paths_.target, paths_.written, {}, {}, false, {}, false, paths_.linked, false, {},
          paths_.page};
  job.written.clear();
  job.linked.clear();
  join_path(job.source, s.options.web_in_root, file.name);
  if (s.options.verbose) s.console.out("VERBOSE: Starting to process " + shown_name(file.name) + "\n");
  if (s.options.overwrite_mode) {
    job.target.assign(job.source).append(kPelmedSuffix);
  } else {
    join_path(job.target, s.options.web_out_root, target_name(file.name));
  }
  job.page.set(file.name, job.source, s.options);
  file.is_html = is_html_name(job.source) != 0;

  // A page read ahead was opened with this status: it is the source the walk reads.
  const FileStatus* const known = ahead_ && file.is_html ? ahead_->status_of(file) : nullptr;
  const std::optional<FileStatus> source_status = known ? std::optional<FileStatus>(*known) : s.host.status(job.source);
  if (source_status && source_status->leads_out) {
    // Nothing outside the web is read: a symbolic link on the way that leads out is not followed.
    s.report.log.message(25, {file.name});
    file.unreadable = true;
    s.files.mark_done(file);
    return std::nullopt;
  }
  // A FIFO, socket or device is never opened: it could block the run or never end.
  if (!source_status || source_status->is_special) {
    unreadable(file);
    return std::nullopt;
  }
  file.source_size = source_status->size;
  file.source_taken = s.replaced + 1;
  job.source_mtime = source_status->mtime;
  job.source_permissions = source_status->permissions;
  if (s.options.overwrite_mode) {
    // A ".pelmed" file left beside the source may be the torn output of a killed run, and
    // the swap would put it in the source's place: it is always written anew from the
    // source, which is whole whenever it is there.
    job.must_write = true;
  } else {
    // With -fixcase a folder of the target that an earlier run spelt otherwise takes the
    // web's spelling too (a rename onto its own name changes only the case).
    if (s.options.fix_case) respell_folders(job.target);
    // A target spelt by the web's stored name may be the name that a thread
    // gave another page's file ahead: that name goes before the walk looks.
    if (ahead_ && needs_windows1252_step(file.name)) ahead_->unname_other(job.target);
    if (ahead_ && file.is_html) job.prepared = ahead_->take(file);
    // A file that a thread named ahead stands under a name that the walk
    // finds new: in a folder this run made, which only it writes into.
    if (job.prepared && job.prepared->named) {
      job.target_status.reset();
    } else {
      job.target_status = s.host.status(job.target);
    }
    // A target follows the case of its link: an entry stored in other case takes the
    // listed spelling (a rename onto its own name changes only the case), also when it
    // is up to date, since a UNIX web server tells the two spellings apart.
    if (job.target_status && !job.target_status->is_directory &&
        check_disk_case(s.host, job.target) != 0) {
      ++s.replaced;
      s.host.rename(job.target, job.target);
    }
    // Only a regular file can be up to date: a symbolic link, even to a newer file, is
    // replaced by the target's own file; a directory in its place makes the replace
    // fail. With -fixcase a page is always written: its links may take the case of a
    // file that another page named first, whatever the state of its target.
    const std::optional<FileStatus>& target = job.target_status;
    job.must_write = !target || target->is_directory || target->is_special || target->is_link ||
                     s.options.touch ||
                     older_than_source(target->mtime, job.source_mtime) ||
                     (s.options.fix_case && file.is_html);
  }

  // Reported for every source that exists, whatever happens to it next.
  if (check_disk_case(s.host, job.source) != 0) s.report.log.message(20, {file.name, file.referrer});
  // A style sheet names files by url() and @import, against its own folder.
  if (!file.is_html && is_style_sheet_name(job.source)) follow_style_sheet(job.page);

  if (!file.is_html && (s.options.overwrite_mode || !job.must_write)) {
    // An up-to-date target of the normal form is left as its status found it.
    if (!s.options.overwrite_mode) {
      file.target_size = job.target_status->size;
      file.target_taken = s.replaced + 1;
      ++s.report.targets_up_to_date;
    }
    s.files.mark_done(file);
    return std::nullopt;
  }
  return convert(job);
}

// Opens both streams, rewrites or copies, and hands the outcome on.
std::optional<int> Walk::convert(Job& job) {
  RunState& s = state_;
  const bool html = job.file.is_html;
  // A page scanned ahead stands in for the scan when its scan was whole and
  // its bytes were kept where they are wanted; one that no thread began is
  // scanned here from the stream opened for it. Any other is opened again.
  std::unique_ptr<PreparedPage> prepared = std::move(job.prepared);
  const bool begun = prepared && prepared->stage != PreparedPage::Stage::kWaiting;
  const bool ready = begun && prepared->whole && (prepared->keep_output || !job.must_write);
  if (html) pages_written_ = job.must_write;
  std::unique_ptr<File> in;
  if (prepared && (!begun || ready)) in = std::move(prepared->in);
  if (!in) in = s.host.open(job.source, html ? OpenMode::kReadText : OpenMode::kReadBinary);
  if (!in) {
    ++s.report.read_failures;
    unreadable(job.file);
    return std::nullopt;
  }
  // A normal run writes beside the target and replaces it only when the file is whole.
  // The file written is always a new one, never written through a planted link.
  const OpenMode mode = html ? OpenMode::kWriteText : OpenMode::kWriteBinary;
  // A new target is written as a file without a name, which takes the target's
  // name once it is whole: no temporary name to create, and none to replace.
  // It is born with the source's bits less the umask, as a create gives them,
  // in the target's folder where that is there: the folders on the way are
  // made only where it could not be born (in a folder not made yet, or one
  // removed since an earlier file, which the host finds so).
  const bool new_target = job.must_write && !s.options.overwrite_mode && !job.target_status;
  // Writes ahead hold room only while the target's file system has ample of it.
  if (ahead_ && job.must_write) ahead_->will_write(job.file.source_size);
  std::unique_ptr<File> out;
  bool written_ahead = false;  // out is the file a thread wrote the page into ahead
  bool made_ahead = false;     // out was made ahead by a thread (written there or not)
  if (new_target) {
    // The file written ahead was made for exactly this: a new target of this
    // name, born with these bits, stamped with this time.
    if (ready && prepared->written && prepared->target == job.target &&
        prepared->status.permissions == job.source_permissions && prepared->status.mtime == job.source_mtime) {
      out = std::move(prepared->written);
      written_ahead = made_ahead = true;
    } else {
      // Named ahead for a decision that this turn did not take after all: the name goes first.
      if (prepared && prepared->named) LookAhead::unname(*prepared);
      if (std::unique_ptr<File> spare = ahead_ ? ahead_->spare(job.target, job.source_permissions) : nullptr) {
        // One that a thread made in the target's folder beforehand.
        out = mode == OpenMode::kWriteText ? make_text_writer(std::move(spare)) : std::move(spare);
        made_ahead = true;
      } else {
        out = s.host.open_unnamed(job.target, mode, job.source_permissions);
      }
    }
  }
  // An up-to-date target is written nowhere: its status found it in its folder.
  if (job.must_write && !out) {
    bool made = false;
    if (make_directories(s.host, job.target, &made) != 0) {
      s.report.log.message(11, {job.target});
      in.reset();
      s.files.mark_done(job.file);
      return 2;
    }
    if (new_target && made) out = s.host.open_unnamed(job.target, mode, job.source_permissions);
  }
  job.unnamed = out != nullptr;
  if (!job.must_write) {
    // The walk's own null device: a file of the web called NUL is no such thing.
    out = s.host.open_null();
  } else if (s.options.overwrite_mode) {
    // Whatever stands under a temporary name in the web may be a file of the web:
    // the temporary file takes a name where nothing stands.
    paths_.base.assign(job.source);
    out = open_temporary(kPelmedSuffix, mode, job.source_permissions, InTheWay::kKept, job.written);
    if (out) job.target = job.written;
  } else {
    part_base(job.target, paths_.base);
    // Born with no more than the source's own bits; the umask follows below.
    if (!out) {
      std::optional<std::uint32_t> bits = job.source_permissions;
      if (bits) *bits &= 0777;
      // A ".pelmo-part" file of the target's is the leftover of a killed run.
      out = open_temporary(kPartSuffix, mode, bits, InTheWay::kRemoved, job.written);
    }
  }
  if (!out) {
    s.report.log.message(8, {job.target});
    in.reset();
    s.files.mark_done(job.file);
    return 3;
  }
  // A target gets its source's permission bits less the umask, as a copy with cp does,
  // before anything is written into it: a page only its owner may read stays so.
  if (job.must_write && !s.options.overwrite_mode && job.source_permissions && !job.unnamed) {
    out->set_permissions(*job.source_permissions);
  }
  PageLinks links(s, job.page);
  const int n = ready  ? take_prepared(job, *prepared, links, in, *out, written_ahead)
                : html ? scanner().rewrite_html(job.page, links, *in, *out)
                       : copy_binary(*in, *out, buffer_);
  in->close();
  // The text-mode read ends at a byte 0x1A, and what follows it is not in the output.
  if (html && n == 0) {
    if (const std::optional<std::int64_t> at = in->end_of_text()) {
      job.cut_at_end_of_text = true;
      s.report.log.message(22, {job.file.name, MessageArg::long_number(*at),
                         MessageArg::long_number(std::max<std::int64_t>(job.file.source_size - *at - 1, 0))});
    }
  }
  // A failed copy, or bytes that never reached the disk, leave the output incomplete.
  bool lost = out->failed() || (!html && n != 0);
  // A whole output is stamped and measured on its stream, before the close that
  // can still report it lost. A rewrite that rule 4 stopped is no whole output:
  // it is discarded as a lost one is.
  if (job.must_write && !lost && n == 0) {
    job.finished = written_ahead ? prepared->written_size
                                 : out->finish(s.options.touch ? std::nullopt : std::optional(job.source_mtime));
    if (job.unnamed) name_unnamed(job, *out);
  }
  lost = !out->close() || lost;
  out.reset();
  s.files.mark_done(job.file);

  const std::optional<int> code =
      s.options.overwrite_mode ? finish_overwrite(job, n, lost) : finish_normal(job, n, lost);
  if (code) return code;
  if (s.options.verbose) s.console.out("VERBOSE: Ended to process " + shown_name(job.source) + "\n");
  return std::nullopt;
}

// The scan of a page made ahead, taken at its turn: its bytes written out
// (unless written says a thread wrote them into out ahead), then its events
// told as the scan told them; rewrite_html's result. Where the output fails,
// the page is scanned again from a fresh stream, meeting the failure at the
// same write.
int Walk::take_prepared(Job& job, PreparedPage& page, PageLinks& links, std::unique_ptr<File>& in, File& out,
                        bool written) {
  if (job.must_write && !written) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < page.writes.size(); ++i) {
      const std::size_t wrote = out.write(page.output.data() + at, page.writes[i]);
      at += page.writes[i];
      if (!out.failed()) continue;
      std::unique_ptr<File> again = state_.host.open(job.source, OpenMode::kReadText);
      if (!again) break;  // gone meanwhile: the scan made ahead stands
      in = std::move(again);
      ReplayedOutput replayed(out, i, wrote);
      return scanner().rewrite_html(job.page, links, *in, replayed);
    }
  }
  page.events.replay(links);
  return page.result;
}

std::optional<int> Walk::finish_normal(Job& job, int n, bool lost) {
  RunState& s = state_;
  if ((lost || n != 0) && job.must_write) {
    // An incomplete output must not be taken for up to date later; the old target
    // stays. An unnamed output that got no name has left nothing.
    if (!job.unnamed || !job.linked.empty()) s.host.remove(job.unnamed ? job.linked : job.written);
    s.report.log.message(18, {job.source});
    return 100 + (n != 0 ? n : 1);
  }
  if (job.must_write) {
    if (job.unnamed && job.linked.empty()) {
      s.report.log.message(8, {job.target});
      return 3;
    }
    const std::string& named = job.unnamed ? job.linked : job.written;
    if (!s.options.touch && !job.finished) s.host.set_times(named, job.source_mtime);
    if (named != job.target) {
      // Whatever stood under the target's name goes: a size taken of it no longer holds.
      ++s.replaced;
      if (!s.host.replace(job.written, job.target)) {
        s.host.remove(job.written);
        s.report.log.message(8, {job.target});
        return 3;
      }
    }
    const std::optional<std::int64_t> size = written_size(job, job.target);
    job.file.target_size = size.value_or(0);
    if (size) job.file.target_taken = s.replaced + 1;
    ++s.report.targets_written;
  } else {
    job.file.target_size = job.target_status ? job.target_status->size : 0;
    job.file.target_taken = s.replaced + 1;
    ++s.report.targets_up_to_date;
  }
  if (n != 0 || lost) {
    s.report.log.message(18, {job.source});
    return 100 + (n != 0 ? n : 1);
  }
  return std::nullopt;
}

std::optional<int> Walk::finish_overwrite(Job& job, int n, bool lost) {
  RunState& s = state_;
  // Every page is written in this form (take() sets must_write).
  if (n == 0 && !lost && job.cut_at_end_of_text) {
    // The page would lose what follows the byte: it is left exactly as it is.
    if (!s.host.remove(job.target)) {
      s.report.log.message(16, {job.target});
      return 5;
    }
    job.file.target_size = job.file.source_size;
    return std::nullopt;
  }
  if (!s.options.touch && !job.finished) s.host.set_times(job.target, job.source_mtime);
  const std::optional<std::int64_t> size = written_size(job, job.target);
  job.file.target_size = size.value_or(0);
  if (n == 0 && !lost) {
    // One replace: a run killed at any moment leaves the old page or the new one.
    ++s.replaced;
    if (!s.host.replace(job.target, job.source)) {
      s.report.log.message(15, {job.target, job.source});
      return 4;
    }
    if (size) job.file.target_taken = s.replaced + 1;
    ++s.report.targets_written;
    return std::nullopt;
  }
  if (!s.host.remove(job.target)) {
    s.report.log.message(16, {job.target});
    return 5;
  }
  // The scanner has logged #17 for a stopped rewrite; a lost write has no message of its own.
  if (lost) s.report.log.message(18, {job.source});
  return 100 + (n != 0 ? n : 1);
}

// Names a whole unnamed output after its target. Where an entry of that name
// has come after all (or is a link that leads nowhere), the output takes a
// temporary name, as a new file, and the replace puts it in the entry's place.
void Walk::name_unnamed(Job& job, File& out) {
  if (out.link(job.target)) {
    job.linked = job.target;
    return;
  }
  // A folder on the way that someone removed while the file was written (or,
  // where the file system lets an unnamed file be born in a removed folder,
  // before) is made anew, and the file named there.
  bool made = false;
  if (make_directories(state_.host, job.target, &made) == 0 && made && out.link(job.target)) {
    job.linked = job.target;
    return;
  }
  for (int k = 0; k <= kMostTemporaryNames; ++k) {
    if (!temporary_name(paths_.base, kPartSuffix, k, job.written)) continue;
    // The target's own ".pelmo-part" name may hold the leftover of a killed run.
    if (k == 0) state_.host.remove(job.written);
    if (out.link(job.written)) {
      job.linked = job.written;
      return;
    }
    if (!state_.host.exists(job.written)) break;  // a failure of the link's own
  }
  job.written.clear();
}

// Opens a new temporary file under the first of the names of temporary_name,
// built on paths_.base, that it can take: the first one as first says, each
// later one only where nothing stands. The name taken into name; null when
// none could be created.
std::unique_ptr<File> Walk::open_temporary(std::string_view suffix, OpenMode mode,
                                           std::optional<std::uint32_t> permissions, InTheWay first,
                                           std::string& name) {
  Host& host = state_.host;
  for (int k = 0; k <= kMostTemporaryNames; ++k) {
    if (!temporary_name(paths_.base, suffix, k, name)) continue;
    const InTheWay in_the_way = k == 0 ? first : InTheWay::kKept;
    if (in_the_way == InTheWay::kKept && host.exists(name)) continue;
    if (std::unique_ptr<File> file = host.open_new(name, mode, permissions, in_the_way)) return file;
    // A name taken meanwhile, or an entry that could not go: the next name.
    // Anything else is a failure of the creation's own.
    if (!host.exists(name)) return nullptr;
  }
  return nullptr;
}

// What a target's temporary names are built on into base: the target's normal
// form, so that a long spelling of a short path ('a/../a/../x.htm') gets one as
// long as the path itself can be written.
void Walk::part_base(const std::string& target, std::string& base) {
  if (normal_host_path(target, paths_.normal)) {
    base.assign(paths_.normal.text);
  } else {
    base.assign(target);
  }
  to_backslashes(base);
}

// The size of a written output: as its stream reported it, else as its status
// says; empty when neither tells.
std::optional<std::int64_t> Walk::written_size(const Job& job, const std::string& path) {
  if (job.finished) return job.finished;
  const std::optional<FileStatus> written = state_.host.status(path);
  if (!written) return std::nullopt;
  return written->size;
}

}  // namespace

bool temporary_name(std::string_view path, std::string_view suffix, int k, std::string& name) {
  const std::size_t cut = path.rfind('\\');
  const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
  const std::size_t last = path.size() - start;
  if (k == 0) {
    if (last + suffix.size() > kMostNameBytes) return false;
    name.assign(path).append(suffix);
    return true;
  }
  const std::string tail = "~" + std::to_string(k);
  if (last + tail.size() + suffix.size() <= kMostNameBytes) {
    name.assign(path).append(tail);
  } else {
    name.assign(path.substr(0, start)).append(kShortTemporaryName).append(tail);
  }
  name.append(suffix);
  return true;
}

int process_site(RunState& state) {
  Walk walk(state);
  return walk.run();
}

std::string join_path(std::string_view root, std::string_view name) {
  std::string path;
  join_path(path, root, name);
  return path;
}

void join_path(std::string& path, std::string_view root, std::string_view name) {
  if (root.empty()) {
    const std::size_t start = name.find_first_not_of("/\\");
    name = start == std::string_view::npos ? std::string_view() : name.substr(start);
  }
  path.clear();
  path.reserve(root.size() + name.size());
  path.append(root).append(name);
  to_backslashes(path);
}

int copy_binary(File& in, File& out) {
  std::vector<char> buffer(kCopyBufferSize);
  return copy_binary(in, out, buffer);
}

int copy_binary(File& in, File& out, std::span<char> buffer) {
  if (in.at_end()) return 0;
  for (;;) {
    const std::size_t got = in.read(buffer.data(), buffer.size());
    // A read error ends the copy as a failure, like a short write.
    if (in.failed()) return 1;
    if (got > 0 && out.write(buffer.data(), got) < got) return 1;
    if (in.at_end()) return 0;
    if (got == 0) return 1;  // neither data nor the end: the stream is stuck
  }
}

int check_disk_case(Host& host, std::string_view path) {
  const std::optional<std::string> stored = host.stored_name(path);
  if (!stored) return 1;
  return *stored == last_component(path) ? 0 : 1;
}

int is_html_name(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view extension = path.substr(dot);
  // In any letter case, as Windows and web servers read it: a DOS-era web's ".HTM" too.
  return (names_equal(extension, ".html") || names_equal(extension, ".htm")) ? 1 : 0;
}

bool is_style_sheet_name(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return dot != std::string_view::npos && names_equal(path.substr(dot), ".css");
}

int make_directories(Host& host, std::string_view path, bool* made) {
  if (made != nullptr) *made = false;
  const std::size_t last = path.rfind('\\');
  if (last == std::string_view::npos) return 0;
  // Cut back to the longest part that exists, from the file's directory: the
  // file itself is there only when its directory is.
  std::string_view part = path.substr(0, last);
  while (!host.exists(part)) {
    const std::size_t cut = part.rfind('\\');
    if (cut == std::string_view::npos) {
      if (host.make_directory(part) && made != nullptr) *made = true;
      break;
    }
    part = part.substr(0, cut);
  }
  // Then create the rest outermost first.
  while (part.size() < last) {
    const std::size_t next = path.find('\\', part.size() + 1);
    part = path.substr(0, next);
    if (host.make_directory(part)) {
      if (made != nullptr) *made = true;
    } else {
      // An empty component ('out\\x') names a directory that is already there.
      const std::optional<FileStatus> status = host.status(part);
      if (!status || !status->is_directory) return 1;
    }
  }
  return 0;
}

}  // namespace pelmo
