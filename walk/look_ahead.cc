#include "walk/look_ahead.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <system_error>

#include "platform/path_rules.h"
#include "platform/text_stream.h"
#include "scanner/scanner.h"
#include "walk/process_site.h"

namespace pelmo {

namespace {

// A page larger than this is never read ahead: the walk streams it at its turn.
constexpr std::int64_t kMostPageBytes = std::int64_t{4} << 20;
// A page smaller than this is scanned at its turn where the host does no file
// work on other threads: its scan alone costs less than handing it on.
constexpr std::int64_t kLeastPageBytes = 8192;
// The longest pause after looks that found nothing to hand on: 2 to this power turns.
constexpr unsigned kMostIdleShift = 16;
// Source bytes in hand for each thread, and pages in hand for each.
constexpr std::int64_t kBytesPerThread = std::int64_t{4} << 20;
constexpr std::size_t kPagesPerThread = 4;
// New unnamed files kept open ahead for each folder and set of bits that the walk writes new targets into.
constexpr std::size_t kSpares = 8;
// The room of the target's file system is measured again once the walk's own
// writes since reach either of these (a file counts its bytes and one block).
// Between two measures the walk writes no more than the reserve below less
// what is held ahead, so a write of its own never fails where one thread's would not.
constexpr std::int64_t kCheckBytes = std::int64_t{32} << 20;
constexpr std::int64_t kCheckFiles = 1024;
constexpr std::int64_t kBlockBytes = 65536;  // a file's last block, generously
// Room kept free beyond twice what may be held ahead: twice what the walk may
// write between two measures (bytes and files), so that a measure taken just
// before a run of writes still leaves the walk what one thread would have; a
// few thousand files is little on any disk and more than the spares in hand.
constexpr std::uint64_t kReserveBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kReserveFiles = 4096;
// Files that are not read ahead (no page, or none to open) looked past at most in one look.
constexpr std::size_t kMostPassed = 256;
// Pages in a row found scanned at their turn after which one thread fewer works at once.
constexpr unsigned kReadyRun = 64;
// The most arguments a message has.
constexpr std::size_t kMostArgs = 4;

// The scan's output kept in memory with the sizes of its writes. Past its
// bound it fails, as a full disk does: the scan stops, and the walk scans the
// page again at its turn.
class PageOutput final : public File {
 public:
  PageOutput(std::string& bytes, std::vector<std::uint32_t>& writes, std::size_t bound)
      : bytes_(bytes), writes_(writes), bound_(bound) {}
  std::size_t read(char*, std::size_t) override { return 0; }
  std::size_t write(const char* buf, std::size_t n) override {
    if (failed_ || n > bound_ - std::min(bound_, bytes_.size())) {
      failed_ = true;
      return 0;
    }
    bytes_.append(buf, n);
    writes_.push_back(static_cast<std::uint32_t>(n));
    return n;
  }
  bool at_end() const override { return false; }
  bool failed() const override { return failed_; }
  bool close() override { return !failed_; }

 private:
  std::string& bytes_;
  std::vector<std::uint32_t>& writes_;
  std::size_t bound_;
  bool failed_ = false;
};

// The source as the scan ahead reads it: a read that fails ends the input
// quietly (the walk's own scan at the page's turn meets the failure as it
// would have), and is noted.
class SourceReader final : public File {
 public:
  explicit SourceReader(File& inner) : inner_(inner) {}
  std::size_t read(char* buf, std::size_t n) override {
    if (failed_read_) return 0;
    const std::size_t got = inner_.read(buf, n);
    if (inner_.failed()) failed_read_ = true;
    return failed_read_ ? 0 : got;
  }
  std::size_t write(const char*, std::size_t) override { return 0; }
  bool at_end() const override { return failed_read_ || inner_.at_end(); }
  bool failed() const override { return false; }
  bool close() override { return true; }
  std::optional<std::int64_t> end_of_text() const override { return inner_.end_of_text(); }
  bool failed_read() const { return failed_read_; }

 private:
  File& inner_;
  bool failed_read_ = false;
};

// Scans page, ahead, with the thread's own scanner.
void scan_ahead(Scanner& scanner, PreparedPage& page) {
  try {
    SourceReader in(*page.in);
    if (page.keep_output) {
      const std::size_t bound = 2 * static_cast<std::size_t>(page.size) + 65536;
      PageOutput out(page.output, page.writes, bound);
      page.result = scanner.rewrite_html(page.page, page.events, in, out);
      page.whole = !in.failed_read() && !out.failed() && page.events.complete();
    } else {
      const std::unique_ptr<File> out = make_null_file();
      page.result = scanner.rewrite_html(page.page, page.events, in, *out);
      page.whole = !in.failed_read() && page.events.complete();
    }
  } catch (...) {
    page.whole = false;  // the walk's own scan meets it at the page's turn
  }
}

// True when the target directory, or the nearest folder of its path that
// exists, lies inside the web (or its identity cannot be told).
bool target_in_web(RunState& state) {
  Host& host = state.host;
  const std::optional<FileIdentity> web =
      host.identity(state.options.web_in_root.empty() ? "." : state.options.web_in_root);
  if (!web) return true;
  std::string folder = state.options.web_out_root;
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  for (;;) {
    if (const std::optional<std::vector<FileIdentity>> up = host.ancestry(folder.empty() ? "." : folder)) {
      return std::find(up->begin(), up->end(), *web) != up->end();
    }
    if (folder.empty()) return true;
    const std::size_t cut = folder.find_last_of("\\/");
    if (cut == std::string::npos) {
      folder.clear();
    } else if (cut == 0) {
      if (folder.size() == 1) return true;
      folder.resize(1);
    } else {
      folder.resize(cut);
    }
  }
}

// The room of the file system that will hold the target directory: that of
// the nearest folder of its path that exists.
std::optional<DiskRoom> target_room(RunState& state) {
  std::string folder = state.options.web_out_root;
  for (;;) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (const std::optional<DiskRoom> room = state.host.room(folder.empty() ? "." : folder)) return room;
    if (folder.empty() || folder.size() == 1) return std::nullopt;
    const std::size_t cut = folder.find_last_of("\\/");
    folder.resize(cut == std::string::npos ? 0 : std::max<std::size_t>(cut, 1));
  }
}

}  // namespace

std::uint32_t ScanRecord::keep(std::string_view text) {
  spans_.emplace_back(static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size()));
  texts_.append(text);
  return static_cast<std::uint32_t>(spans_.size() - 1);
}

std::string_view ScanRecord::text(std::uint32_t span) const {
  return std::string_view(texts_).substr(spans_[span].first, spans_[span].second);
}

void ScanRecord::link(std::string_view url, LinkUse use, std::string* respelt) {
  events_.push_back({respelt ? Kind::kLinkRespelt : Kind::kLink, static_cast<unsigned char>(use), 0, keep(url)});
}

void ScanRecord::applet_class(std::string_view code, std::string_view codebase) {
  const std::uint32_t first = keep(code);
  keep(codebase);
  events_.push_back({Kind::kAppletClass, 0, 0, first});
}

void ScanRecord::icon(LinkIcon icon, std::string&) {
  events_.push_back({Kind::kIcon, static_cast<unsigned char>(icon), 0, 0});
}

void ScanRecord::message(int number, std::initializer_list<MessageArg> args) {
  if (args.size() > kMostArgs) complete_ = false;
  events_.push_back({Kind::kMessage, static_cast<unsigned char>(number), static_cast<unsigned char>(args.size()),
                     static_cast<std::uint32_t>(args_.size())});
  for (const MessageArg& a : args) {
    const std::uint32_t span = a.kind == MessageArg::Kind::kText ? keep(a.text) : 0;
    args_.push_back({a.kind, span, a.number, a.wide});
  }
}

void ScanRecord::runtime_components() { events_.push_back({Kind::kRuntime, 0, 0, 0}); }

void ScanRecord::replay(ScanEvents& events) const {
  std::string answer;  // no answer is asked of a recorded scan's events (fits() sees to it)
  for (const Event& e : events_) {
    switch (e.kind) {
      case Kind::kLink:
        events.link(text(e.first), static_cast<LinkUse>(e.detail));
        break;
      case Kind::kLinkRespelt:
        events.link(text(e.first), static_cast<LinkUse>(e.detail), &answer);
        break;
      case Kind::kAppletClass:
        events.applet_class(text(e.first), text(e.first + 1));
        break;
      case Kind::kIcon:
        events.icon(static_cast<LinkIcon>(e.detail), answer);
        break;
      case Kind::kRuntime:
        events.runtime_components();
        break;
      case Kind::kMessage: {
        std::array<MessageArg, kMostArgs> a{"", "", "", ""};
        for (std::size_t i = 0; i < e.count && i < kMostArgs; ++i) {
          const Arg& arg = args_[e.first + i];
          a[i] = MessageArg(arg.kind == MessageArg::Kind::kText ? text(arg.text) : std::string_view());
          a[i].kind = arg.kind;
          a[i].number = arg.number;
          a[i].wide = arg.wide;
        }
        switch (e.count) {
          case 0: events.message(e.detail, {}); break;
          case 1: events.message(e.detail, {a[0]}); break;
          case 2: events.message(e.detail, {a[0], a[1]}); break;
          case 3: events.message(e.detail, {a[0], a[1], a[2]}); break;
          default: events.message(e.detail, {a[0], a[1], a[2], a[3]}); break;
        }
        break;
      }
    }
  }
}

bool LookAhead::fits(RunState& state) {
  const RunOptions& o = state.options;
  if (o.threads <= 1 || !state.host.reads_on_any_thread()) return false;
  if (o.overwrite_mode || o.fix_case || o.icons_enabled) return false;
  return !target_in_web(state);
}

bool LookAhead::prepare(Scanner& scanner, PreparedPage& page) {
  if (!page.in && page.work) {
    if (std::unique_ptr<File> source = page.work->open_source()) page.in = make_text_reader(std::move(source));
  }
  if (!page.in) return false;  // not whole: the walk opens the source at its turn
  scan_ahead(scanner, page);
  // Read to its end: the source is let go of here, what its reader found kept.
  page.in->close();
  // A scan that rule 4 stopped leaves no output to name.
  if (!page.whole || page.result != 0 || !page.keep_output || page.target.empty()) return false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (write_failed_) return false;
    ++writing_;
  }
  page.write_failed = !write_ahead(page);
  return true;
}

bool LookAhead::write_ahead(PreparedPage& page) {
  std::unique_ptr<File> file = page.work->open_target(page.status.permissions);
  if (!file) return false;
  std::unique_ptr<File> out = make_text_writer(std::move(file));
  std::size_t at = 0;
  for (const std::uint32_t n : page.writes) {
    if (out->write(page.output.data() + at, n) < n || out->failed()) return false;
    at += n;
  }
  const std::optional<std::int64_t> size = out->finish(touch_ ? std::nullopt : std::optional(page.status.mtime));
  if (!size) return false;
  page.written = std::move(out);
  page.written_size = size;
  // Named now, the walk's turn has only to take the name as its own.
  page.named = page.may_name && page.work->name_target();
  return true;
}

void LookAhead::unname(PreparedPage& page) {
  if (!page.named) return;
  page.work->unname_target();
  page.named = false;
}

void LookAhead::unname_other(std::string_view target) {
  std::unique_lock<std::mutex> lock(mutex_);
  // No page of that target names its file from here on; one being written
  // ahead may have named it already.
  bool any = false;
  for (auto& [file, page] : pages_) {
    if (!names_equal(page->target, target)) continue;
    page->may_name = false;
    any = true;
  }
  if (!any) return;
  done_.wait(lock, [&] { return writing_ == 0; });
  for (auto& [file, page] : pages_) {
    if (page->stage == PreparedPage::Stage::kScanned && names_equal(page->target, target)) unname(*page);
  }
}

void LookAhead::let_go(PreparedPage& page) {
  unname(page);
  page.written.reset();
}

void LookAhead::scanned(PreparedPage& page, bool wrote) {
  if (wrote) --writing_;
  if (page.write_failed) write_failed_ = true;
  // Once a write ahead has failed no file written ahead is named.
  if (write_failed_) let_go(page);
  page.stage = PreparedPage::Stage::kScanned;
}

void LookAhead::drop_written(std::unique_lock<std::mutex>& lock) {
  done_.wait(lock, [&] { return writing_ == 0; });
  for (auto& [file, page] : pages_) {
    if (page->stage == PreparedPage::Stage::kScanned) let_go(*page);
  }
  for (auto& [key, spare] : spares_) spare.files.clear();
  dropped_ = true;
}

void LookAhead::will_write(std::int64_t bytes) {
  if (short_of_room_) return;
  since_bytes_ += std::max<std::int64_t>(bytes, 0) + kBlockBytes;
  ++since_files_;
  if (since_bytes_ >= kCheckBytes || since_files_ >= kCheckFiles) check_room(bytes);
}

void LookAhead::check_room(std::int64_t extra) {
  since_bytes_ = since_files_ = 0;
  // What may be held ahead at once: every page in hand and the one the walk
  // has taken, each output at most twice its source and a block, twice again
  // for line ends, and a block; and a file for each, with the spares in hand.
  const auto pages = static_cast<std::uint64_t>(most_pages_ + 1);
  const auto sources = static_cast<std::uint64_t>(most_bytes_ + kMostPageBytes);
  const std::uint64_t held_bytes = 2 * (2 * sources + pages * kBlockBytes) + pages * kBlockBytes;
  std::uint64_t held_files = pages;
  std::unique_lock<std::mutex> lock(mutex_);
  if (write_failed_) {
    short_of_room_ = true;
    return;
  }
  for (const auto& [key, spare] : spares_) held_files += spare.files.size() + spare.pending;
  lock.unlock();
  const std::optional<DiskRoom> room = target_room(state_);
  if (room && room->bytes >= 2 * held_bytes + kReserveBytes + static_cast<std::uint64_t>(std::max<std::int64_t>(extra, 0)) &&
      room->files >= 2 * held_files + kReserveFiles) {
    return;
  }
  // From here on the run is one thread's: nothing written ahead stays held.
  short_of_room_ = true;
  lock.lock();
  write_failed_ = true;
  if (!dropped_) drop_written(lock);
}

LookAhead::LookAhead(RunState& state, unsigned threads)
    : state_(state),
      most_pages_(kPagesPerThread * threads),
      most_bytes_(kBytesPerThread * static_cast<std::int64_t>(threads)),
      touch_(state.options.touch) {
  check_room(0);
  // The walk's own thread scans a page that no other has begun at its turn;
  // where the system gives fewer threads than asked for, fewer scan ahead.
  try {
    for (unsigned i = 1; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  }
  most_active_ = static_cast<unsigned>(threads_.size());
}

std::unique_ptr<File> LookAhead::spare(const std::string& target, std::optional<std::uint32_t> permissions) {
  if (!write_ahead_) return nullptr;
  const std::size_t cut = target.rfind('\\');
  std::pair<std::string, std::uint32_t> key(cut == std::string::npos ? std::string() : target.substr(0, cut),
                                            permissions ? *permissions & 0777 : 0666);
  std::unique_ptr<File> file;
  std::size_t order = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (write_failed_) return nullptr;
    Spare& spare = spares_[key];
    if (!spare.files.empty()) {
      file = std::move(spare.files.back());
      spare.files.pop_back();
    }
    // Ordered in batches, once half of those in hand are taken.
    const std::size_t held = spare.files.size() + spare.pending;
    if (2 * held <= kSpares) order = kSpares - held;
  }
  since_files_ += static_cast<std::int64_t>(order);
  if (order != 0) {
    std::unique_ptr<FileWork> work = state_.host.prepare_work({}, target);
    if (work && work->holds_target()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        spares_[key].pending += order;
        spare_queue_.push_back({std::move(work), permissions, order, std::move(key)});
      }
      work_.notify_one();
    }
  }
  return file;
}

LookAhead::~LookAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
    spare_queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void LookAhead::work() {
  // Without the memory for a scanner of its own the thread scans nothing:
  // the walk scans at their turn the pages that no thread has begun.
  std::unique_ptr<Scanner> scanner;
  try {
    scanner = std::make_unique<Scanner>();
  } catch (const std::bad_alloc&) {
    return;
  }
  for (;;) {
    PreparedPage* page = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] {
        return stop_ || (!queue_.empty() && active_ < most_active_) || !spare_queue_.empty();
      });
      if (stop_) return;
      if (queue_.empty() || active_ >= most_active_) {
        // A spare file for a folder that the walk writes into.
        Spare::Order order = std::move(spare_queue_.front());
        spare_queue_.pop_front();
        lock.unlock();
        std::vector<std::unique_ptr<File>> made;
        for (std::size_t i = 0; i < order.count; ++i) {
          std::unique_ptr<File> file = order.work->open_target(order.bits);
          if (!file) break;
          made.push_back(std::move(file));
        }
        order.work.reset();
        lock.lock();
        Spare& spare = spares_[order.key];
        spare.pending -= order.count;
        if (!write_failed_) {
          for (std::unique_ptr<File>& file : made) spare.files.push_back(std::move(file));
        }
        continue;
      }
      page = queue_.front();
      queue_.pop_front();
      page->stage = PreparedPage::Stage::kScanning;
      ++active_;
    }
    const bool wrote = prepare(*scanner, *page);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      scanned(*page, wrote);
      --active_;
    }
    done_.notify_all();
  }
}

void LookAhead::dispatch(const SiteFile& current, bool keep_output) {
  // After a look that found nothing to hand on, the files it passed come first.
  if (idle_ > 0) {
    --idle_;
    return;
  }
  // The pages are handed on in batches, once half of those in hand are taken.
  if (2 * pages_.size() > most_pages_) return;
  Host& host = state_.host;
  std::size_t looked = 0;
  state_.files.visit_undone(most_pages_ + kMostPassed, [&](const SiteFile& file) {
    ++looked;
    if (pages_.size() >= most_pages_ || bytes_ >= most_bytes_) return false;
    if (&file == &current || pages_.count(&file) != 0 || passed_.count(&file) != 0) return true;
    join_path(source_, state_.options.web_in_root, file.name);
    if (is_html_name(source_) == 0) {
      passed_.emplace(&file, std::nullopt);
      return true;
    }
    // Only what the walk's own steps would open at the page's turn is opened.
    const std::optional<FileStatus> status = host.status(source_);
    if (!status || status->leads_out || status->is_special || status->is_directory || status->size > kMostPageBytes) {
      passed_.emplace(&file, status);
      return true;
    }
    if (bytes_ + status->size > most_bytes_ && !pages_.empty()) return false;
    // The target's name as the walk's turn gives it, where no respelling
    // needs the host (-fixcase never reads ahead), and only where the bytes are kept.
    target_.clear();
    if (keep_output && !needs_windows1252_step(file.name)) join_path(target_, state_.options.web_out_root, file.name);
    std::unique_ptr<FileWork> work = host.prepare_work(source_, target_);
    std::unique_ptr<File> in;
    write_ahead_ = work != nullptr;
    if (!work) {
      if (status->size < kLeastPageBytes) {
        passed_.emplace(&file, status);
        return true;
      }
      in = host.open(source_, OpenMode::kReadText);
      if (!in) {
        passed_.emplace(&file, status);
        return true;
      }
    }
    auto page = std::make_unique<PreparedPage>();
    page->file = &file;
    page->page = PageContext::of(file.name, source_, state_.options);
    page->in = std::move(in);
    page->work = std::move(work);
    if (page->work && page->work->holds_target()) page->target = target_;
    page->status = *status;
    page->size = status->size;
    page->keep_output = keep_output;
    bytes_ += page->size;
    batch_.push_back(page.get());
    pages_.emplace(&file, std::move(page));
    return true;
  });
  if (!batch_.empty()) {
    unsigned wake = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queue_.insert(queue_.end(), batch_.begin(), batch_.end());
      wake = static_cast<unsigned>(std::min<std::size_t>(batch_.size(), most_active_ - std::min(active_, most_active_)));
    }
    if (wake >= threads_.size()) {
      work_.notify_all();
    } else {
      for (unsigned i = 0; i < wake; ++i) work_.notify_one();
    }
  }
  const bool handed_on = !batch_.empty();
  batch_.clear();
  // Looks that find nothing to hand on come ever more seldom: a web of small
  // pages is walked as by one thread.
  if (handed_on) {
    fruitless_ = 0;
  } else {
    idle_ = std::max<std::size_t>(looked / 2, std::size_t{1} << std::min(fruitless_++, kMostIdleShift));
  }
}

const FileStatus* LookAhead::status_of(const SiteFile& file) const {
  if (const auto found = pages_.find(&file); found != pages_.end()) return &found->second->status;
  const auto passed = passed_.find(&file);
  return passed == passed_.end() || !passed->second ? nullptr : &*passed->second;
}

std::unique_ptr<PreparedPage> LookAhead::take(const SiteFile& file) {
  passed_.erase(&file);
  const auto found = pages_.find(&file);
  if (found == pages_.end()) return nullptr;
  std::unique_ptr<PreparedPage> page = std::move(found->second);
  pages_.erase(found);
  bytes_ -= page->size;
  std::unique_lock<std::mutex> lock(mutex_);
  if (page->stage == PreparedPage::Stage::kScanned) {
    if (++ready_ >= kReadyRun && most_active_ > 1) {
      --most_active_;
      ready_ = 0;
    }
  } else {
    ready_ = 0;
    if (most_active_ < threads_.size()) {
      ++most_active_;
      work_.notify_one();
    }
  }
  if (page->stage == PreparedPage::Stage::kWaiting) {
    const auto waiting = std::find(queue_.begin(), queue_.end(), page.get());
    if (waiting != queue_.end()) queue_.erase(waiting);
    return page;
  }
  // While a thread scans it, the walk's own thread scans the next page that
  // none has begun, rather than wait.
  while (page->stage != PreparedPage::Stage::kScanned) {
    if (queue_.empty()) {
      done_.wait(lock);
      continue;
    }
    PreparedPage* const other = queue_.front();
    queue_.pop_front();
    other->stage = PreparedPage::Stage::kScanning;
    lock.unlock();
    if (!helper_) helper_ = std::make_unique<Scanner>();
    const bool wrote = prepare(*helper_, *other);
    lock.lock();
    scanned(*other, wrote);
  }
  if (write_failed_) {
    if (!dropped_) drop_written(lock);
    let_go(*page);
  }
  return page;
}

}  // namespace pelmo
