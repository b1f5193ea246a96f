// Pages read and scanned ahead of the walk on threads of their own. A thread
// opens the source (or the walk opens it and hands it over, where the host
// does no file work on other threads), scans it into memory and keeps every
// event of the scan in its order; where the page's target is a new name, it
// also writes the bytes into a new unnamed file beside it, stamped as the
// walk would stamp it. At the page's own turn the walk decides as it always
// does, tells the events again, and either names the file written ahead, where
// its decision is the one that file was made for, or writes the bytes out
// itself: the log, the file list and every output stay those of a walk that
// scans each page at its turn, and a file written ahead that is never named
// leaves nothing. For the files that the walk writes itself, threads keep new
// unnamed files open ahead in each folder it writes into, which it fills.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <optional>
#include <vector>

#include "platform/host.h"
#include "scanner/scanner.h"
#include "scanner/scan_events.h"
#include "state/page_context.h"
#include "state/run_state.h"

namespace pelmo {

// The events of one scan, kept in their order; replay tells them again. An
// answer that a scan asks of an event (a link respelt, an icon) is never
// given: a scan that needs one is not recorded.
class ScanRecord final : public ScanEvents {
 public:
  void link(std::string_view url, LinkUse use, std::string* respelt = nullptr) override;
  void applet_class(std::string_view code, std::string_view codebase) override;
  void icon(LinkIcon icon, std::string& tag) override;
  void message(int number, std::initializer_list<MessageArg> args) override;
  void runtime_components() override;

  // Tells every event kept, in order, to events.
  void replay(ScanEvents& events) const;
  // False when an event could not be kept whole: the scan must be made again.
  bool complete() const { return complete_; }

 private:
  enum class Kind : unsigned char { kLink, kLinkRespelt, kAppletClass, kIcon, kMessage, kRuntime };
  struct Event {
    Kind kind;
    unsigned char detail;   // the link's use, the icon, or the message's number
    unsigned char count;    // a message's arguments
    std::uint32_t first;    // the first of its texts or arguments
  };
  struct Arg {
    MessageArg::Kind kind;
    std::uint32_t text;     // its place in spans_, for a text
    unsigned number;
    std::int64_t wide;
  };
  // Keeps text in texts_ and its place (offset and size) in spans_.
  std::uint32_t keep(std::string_view text);
  std::string_view text(std::uint32_t span) const;

  std::string texts_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
  std::vector<Event> events_;
  std::vector<Arg> args_;
  bool complete_ = true;
};

// One page scanned ahead, or waiting to be.
struct PreparedPage {
  const SiteFile* file = nullptr;
  PageContext page;
  std::unique_ptr<File> in;      // the source in text mode; null until the thread that scans it opens it
  std::unique_ptr<FileWork> work;  // the host's file work for it; null where the host does none
  std::string target;            // the target path that work's target file is for; empty: none
  FileStatus status;             // the status the look took of its source
  std::int64_t size = 0;         // its size as its status gave it
  bool keep_output = true;       // false: scanned into the null device
  // Where it stands: guarded by the look-ahead's lock, and once scanned, read by the walk.
  enum class Stage : unsigned char { kWaiting, kScanning, kScanned };
  Stage stage = Stage::kWaiting;  // taken waiting, it is the walk's to scan, from in
  // Set by the thread that scanned it.
  bool whole = false;            // the scan met no read failure and kept within bounds
  int result = 0;                // rewrite_html's
  std::string output;            // the bytes it wrote, in ...
  std::vector<std::uint32_t> writes;  // ... writes of these sizes
  ScanRecord events;
  // The bytes written ahead into a new unnamed file for target, in text mode,
  // stamped with the status's time unless the run says -touch; null when none.
  std::unique_ptr<File> written;
  std::optional<std::int64_t> written_size;  // its size as finish() gave it
  // The thread gave that file the target's name (work's name_target): the
  // walk takes it as its own at the page's turn; dropped, the page's work
  // removes it.
  bool named = false;
  std::atomic<bool> may_name{true};  // false once the walk is to write another page under its target
  bool write_failed = false;     // writing it ahead failed
};

class LookAhead {
 public:
  // True when a run of state may read ahead: more than one thread asked for,
  // a host whose streams may be read on any thread, no answer the scan asks
  // of the run (-fixcase, -icons), the normal form, and no target inside the
  // web, where a page may be one that the run itself writes.
  static bool fits(RunState& state);

  // Starts the threads: threads in all, the walk's own among them.
  LookAhead(RunState& state, unsigned threads);
  // Joins the threads and discards every page not taken: only ever in memory,
  // or in a file whose name given ahead goes with it.
  ~LookAhead();
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // Opens and hands on the HTML pages that the walk takes after current, in
  // its order, within the bounds of pages and bytes in hand; keep_output tells
  // whether their bytes are kept or scanned into the null device.
  void dispatch(const SiteFile& current, bool keep_output);
  // The status of file's source as the look-ahead took it (for a page in
  // hand, when it was opened: the source the walk then reads); null when it
  // took none.
  const FileStatus* status_of(const SiteFile& file) const;
  // The page prepared for file, taken out of the look-ahead: waited for while
  // a thread scans it, not scanned where none has begun; null when none. Once
  // a file written ahead has failed, no page taken holds one.
  std::unique_ptr<PreparedPage> take(const SiteFile& file);
  // A new unnamed file (binary) in the folder of target, as the host's
  // open_unnamed_binary(target, permissions) gives it, made ahead by another
  // thread; null when none is at hand. Orders the next one.
  std::unique_ptr<File> spare(const std::string& target, std::optional<std::uint32_t> permissions);
  // Removes the name given ahead to page's file (the file itself stays, unnamed).
  static void unname(PreparedPage& page);
  // Before the walk decides on target, which a page's name may not give it
  // (the web's stored spelling): a name given ahead to another page's file
  // that stands for target, in any letter case, goes.
  void unname_other(std::string_view target);
  // Before the walk's own write of a file of about bytes: now and then, the
  // target's room is measured, and where it is short of what may be held
  // ahead, nothing more is written ahead and what is held is dropped.
  void will_write(std::int64_t bytes);

 private:
  // The unnamed files made ahead for one folder and set of bits.
  struct Spare {
    struct Order {
      std::unique_ptr<FileWork> work;
      std::optional<std::uint32_t> bits;
      std::size_t count;         // files to make
      std::pair<std::string, std::uint32_t> key;
    };
    std::vector<std::unique_ptr<File>> files;
    std::size_t pending = 0;     // ordered, not yet made
  };
  void work();
  // Opens, scans and writes page ahead where it may, on any thread; true when
  // it began to write (writing_ counts it).
  bool prepare(Scanner& scanner, PreparedPage& page);
  // Marks page scanned once prepare() is done with it (wrote: what it gave).
  // Called with the lock held.
  void scanned(PreparedPage& page, bool wrote);
  // Lets go of the file written ahead for page, and of the name given it.
  static void let_go(PreparedPage& page);
  // Writes page's bytes ahead into a new unnamed file for its target; false
  // when a write failed.
  bool write_ahead(PreparedPage& page);
  // After a failed write ahead: waits for the writes ahead under way and drops
  // every file written ahead in hand, so that the walk's own writes meet the
  // disk as one thread's would. Called with lock held.
  void drop_written(std::unique_lock<std::mutex>& lock);
  // Measures the target's room, with extra bytes about to be written; below
  // the margin, ends every write ahead for the rest of the run. On the walk's thread.
  void check_room(std::int64_t extra);

  RunState& state_;
  std::size_t most_pages_;       // pages in hand at once
  std::int64_t most_bytes_;      // their source bytes
  std::int64_t bytes_ = 0;       // source bytes in hand
  bool touch_;                   // -touch: a file written ahead is not stamped
  bool write_ahead_ = false;     // the host does the file work of pages on other threads
  std::unordered_map<const SiteFile*, std::unique_ptr<PreparedPage>> pages_;  // in hand
  // Files not read ahead (no page, none to open, or one too small to be worth
  // it), with the status taken of a page's source where one was.
  std::unordered_map<const SiteFile*, std::optional<FileStatus>> passed_;
  std::string source_;           // a source path, kept for its memory
  std::string target_;           // a target path, kept for its memory
  std::vector<PreparedPage*> batch_;  // pages of one look, handed on together
  std::unique_ptr<Scanner> helper_;  // the walk's own, for pages it scans ahead while it waits
  std::size_t idle_ = 0;         // turns to let pass before the next look
  unsigned fruitless_ = 0;       // looks in a row that found nothing to hand on
  // The walk's own writes since the room was last measured, and whether it was found short.
  std::int64_t since_bytes_ = 0;
  std::int64_t since_files_ = 0;
  bool short_of_room_ = false;

  std::mutex mutex_;             // guards the rest
  std::condition_variable work_; // a page to scan, or the end
  std::condition_variable done_; // a page scanned
  std::deque<PreparedPage*> queue_;      // pages no thread has begun, in dispatch order
  bool stop_ = false;
  bool write_failed_ = false;    // a write ahead has failed: no more are made
  bool dropped_ = false;         // the files written ahead in hand have been dropped since
  unsigned writing_ = 0;         // threads writing a page ahead
  // Threads at work on a page, and how many may be at once: one more each
  // time the walk finds its page not yet scanned, one fewer after a run of
  // pages found ready, so that no more threads work than keep up with the
  // walk (on small pages more only crowd the system's file work).
  unsigned active_ = 0;
  unsigned most_active_ = 0;
  unsigned ready_ = 0;           // pages in a row that the walk found scanned
  // Spare unnamed files by their folder's path text and bits, and those ordered.
  std::map<std::pair<std::string, std::uint32_t>, Spare> spares_;
  std::deque<Spare::Order> spare_queue_;
  std::vector<std::thread> threads_;
};

}  // namespace pelmo
