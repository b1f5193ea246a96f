// Runs with several threads against runs with one: the pages read and scanned
// ahead must leave every target, the log, the console text and the exit
// status exactly as one thread leaves them, on the example web, on made webs
// full of odd pages (halts, unreadable pages, 0x1A, pages too large to read
// ahead, output that fails mid-page) and on the corpus webs where present.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <chrono>
#include <thread>

#include "platform/host.h"
#include "reliability/guard_host.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

constexpr std::int64_t kSourceTime = 1000000000;

// What a run leaves: its streams and status, the log, and the target's files
// (bytes and times; a file's number may differ from run to run).
struct Outcome {
  RunResult result;
  std::string log;
  std::map<std::string, std::pair<std::string, std::int64_t>> target;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.result.out == b.result.out && a.result.err == b.result.err && a.result.status == b.result.status &&
         a.log == b.log && a.target == b.target;
}

// The text with every byte but a printable ASCII one or a line end as \xNN,
// so that a failure's report stays readable (and well-formed where it is XML).
std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || (byte >= 0x20 && byte < 0x7f)) {
      shown += c;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return shown;
}

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "status " << o.result.status << ", " << o.target.size() << " target entries, log:\n" << printable(o.log)
      << "\nout:\n" << printable(o.result.out) << "\nerr:\n" << printable(o.result.err);
}

Outcome outcome_of(const RunResult& result, const fs::path& dir, const fs::path& target) {
  Outcome o{result, testing::read_file(dir / "pelmo_log.log"), {}};
  for (const auto& [name, entry] : testing::snapshot_tree(target)) {
    o.target[name] = {entry.is_directory ? "<dir>" : entry.bytes, entry.is_directory ? 0 : entry.mtime};
  }
  return o;
}

// A made web: files by relative path (an empty text with a trailing '/' makes a folder).
using Web = std::map<std::string, std::string>;

class Threads : public ::testing::Test {
 protected:
  // Runs args (with -threads n appended) in a fresh folder holding web below
  // "web", after prepare has had its way with it, once per count of threads,
  // and expects every outcome to be that of one thread. With twice, each
  // folder's first run is followed by a second one over its target, which is
  // compared as well.
  void expect_same(const Web& web, std::vector<std::string> args, bool twice = false,
                   const std::function<void(const fs::path&)>& prepare = {}) {
    std::vector<std::vector<Outcome>> outcomes;
    for (const char* threads : {"1", "2", "8"}) {
      TempDir dir;
      for (const auto& [name, bytes] : web) {
        if (name.ends_with('/')) {
          fs::create_directories(dir.path() / "web" / name);
        } else {
          testing::set_mtime(dir.write("web/" + name, bytes), kSourceTime);
        }
      }
      if (prepare) prepare(dir.path());
      std::vector<std::string> words = args;
      words.insert(words.end(), {"-threads", threads});
      std::vector<Outcome> runs;
      for (int k = 0; k < (twice ? 2 : 1); ++k) {
        runs.push_back(outcome_of(run(dir.path(), words), dir.path(), dir.path() / "out"));
        // -touch stamps the targets with the time of the run, which is no run's own.
        if (std::find(words.begin(), words.end(), "-touch") != words.end()) {
          for (auto& [name, entry] : runs.back().target) entry.second = 0;
        }
      }
      outcomes.push_back(std::move(runs));
    }
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
      for (std::size_t k = 0; k < outcomes[0].size(); ++k) {
        EXPECT_EQ(outcomes[i][k], outcomes[0][k]) << "threads #" << i << ", run " << k + 1;
        for (const auto& [name, entry] : outcomes[0][k].target) {
          const auto other = outcomes[i][k].target.find(name);
          if (other == outcomes[i][k].target.end()) {
            ADD_FAILURE() << printable(name) << " missing";
          } else if (other->second != entry) {
            ADD_FAILURE() << printable(name) << " differs: time " << other->second.second << " for " << entry.second;
          }
        }
      }
    }
  }

  // One run in process over a host of its own, as a run of the program has,
  // within the limit on a file's size where one is set.
  RunResult run(const fs::path& dir, const std::vector<std::string>& words) {
    struct Limit {
      explicit Limit(std::optional<rlim_t> most) {
        if (!most || ::getrlimit(RLIMIT_FSIZE, &old) != 0) return;
        rlimit set = old;
        set.rlim_cur = *most;
        on = ::setrlimit(RLIMIT_FSIZE, &set) == 0;
      }
      ~Limit() {
        if (on) ::setrlimit(RLIMIT_FSIZE, &old);
      }
      rlimit old{};
      bool on = false;
    } limit(file_limit_);
    const std::unique_ptr<Host> native = make_native_host();
    if (!wrap_) return testing::run_in_process(*native, dir, words);
    const std::unique_ptr<Host> wrapped = wrap_(*native);
    return testing::run_in_process(*wrapped, dir, words);
  }

  std::function<std::unique_ptr<Host>(Host&)> wrap_;  // the host the runs go through, around the native one
  std::optional<rlim_t> file_limit_;  // the most bytes a file may take during a run
};

// A web of many pages that link each other forwards and backwards, so that
// new names come before pages already read ahead, with the messages of a
// page's scan on the way.
Web many_pages(int count) {
  Web web;
  std::string index = "<html><head></head><body>\n";
  for (int i = 0; i < count; ++i) {
    const std::string name = "p" + std::to_string(i) + ".htm";
    if (i % 10 == 0) index += "<a href=\"" + name + "\">" + std::to_string(i) + "</a>\n";
    std::string page = "<html><head><title>" + name + "</title></head><body>\n";
    page += "<a href=\"p" + std::to_string((i * 7 + 3) % count) + ".htm\">next</a>\n";
    page += "<a href=\"sub/q" + std::to_string(i % 13) + ".htm\">sub</a>\n";
    page += "<img src=\"missing" + std::to_string(i % 5) + ".gif\">\n";  // #9 for each missing image
    page += "<a href=\"/root.htm\">root</a> <a href=\"folder/\">folder</a>\n";  // #1, #2
    if (i % 11 == 0) page += "<script>document.write('x')</script>\n";       // #10
    if (i % 17 == 0) page += "<form webbot-action=\"x\"></form>\n";          // #24
    page += std::string("bad byte \x81 and \x93quoted\x94\n");               // #12 and a reference
    // Large enough to be read ahead (a small page is scanned at its turn).
    while (page.size() < 9000) page += "<p>Some    text, <b>bold</b> and\tmore text.</p>\n";
    web[name] = page + "</body></html>\n";
  }
  for (int i = 0; i < 13; ++i) {
    web["sub/q" + std::to_string(i) + ".htm"] =
        "<a href=\"../p" + std::to_string(i * 3) + ".htm\">back</a> <a href=\"../img.gif\">i</a>\n";
  }
  web["img.gif"] = "GIF89a";
  web["index.htm"] = index + "</body></html>\n";
  return web;
}

TEST_F(Threads, ExampleWebFirstAndSecondRun) {
  Web web;
  const fs::path root = fs::path(PELMO_SOURCE_DIR) / "examples" / "web";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) web[fs::relative(entry.path(), root).generic_string()] = testing::read_file(entry.path());
  }
  expect_same(web, {"web/index.html", "out"}, true);
  expect_same(web, {"web/index.html", "out", "-n"});
  expect_same(web, {"web/index.html", "out", "-verbose", "-unreached"});
}

TEST_F(Threads, ManyPagesFirstSecondAndPartRun) {
  const Web web = many_pages(300);
  expect_same(web, {"web/index.htm", "out"}, true);
  // A second run where some targets are stale: pages scanned ahead into the
  // null device and pages written, side by side.
  expect_same(web, {"web/index.htm", "out"}, false, [&](const fs::path& dir) {
    ASSERT_EQ(run(dir, {"web/index.htm", "out", "-threads", "1"}).status, 1);
    for (int i = 0; i < 300; i += 7) testing::set_mtime(dir / "out" / ("p" + std::to_string(i) + ".htm"), 1);
  });
  expect_same(web, {"web/index.htm", "out", "-touch", "-q"});
}

TEST_F(Threads, OddPages) {
  Web web = many_pages(60);
  web["index.htm"] += "<a href=\"cut.htm\">c</a> <a href=\"big.htm\">b</a> <a href=\"folder.htm\">f</a>"
                      "<a href=\"out.htm\">o</a> <a href=\"nothing.htm\">n</a> <a href=\"empty.htm\">e</a>\n";
  web["cut.htm"] = std::string("<p>before\r\nthe byte\x1A after it <a href=\"hidden.htm\">h</a>\n");
  web["folder.htm/"] = "";
  web["empty.htm"] = "";
  // Larger than what is read ahead, with expansion and links throughout.
  std::string big;
  while (big.size() < (std::size_t{5} << 20)) big += "<a href=\"p1.htm\">\x93q\x94</a> \x81 text text text\n";
  web["big.htm"] = big;
  expect_same(web, {"web/index.htm", "out"}, true, [](const fs::path& dir) {
    // A link that leads out (#25), where the system can make one.
    std::error_code no_links;
    fs::create_symlink("../elsewhere.htm", dir / "web" / "out.htm", no_links);
  });
}

TEST_F(Threads, APageThatHaltsTheRun) {
  Web web = many_pages(80);
  // An already processed page (#17) halts the run at its turn; pages read
  // ahead of it leave nothing.
  web["p40.htm"] = "<meta name=\"GENERATOR\" content=\"x; postprocessed by Pelmo 1.1d, see https://pelmo.example.org/\">\n";
  expect_same(web, {"web/index.htm", "out"});
  // A halt where the target cannot be made: a file stands where a page's folder goes.
  expect_same(web, {"web/index.htm", "out"}, false, [](const fs::path& dir) {
    fs::create_directories(dir / "out");
    std::ofstream(dir / "out" / "sub") << "in the way";
    testing::set_mtime(dir / "out" / "sub", kSourceTime);
  });
}

// A host that counts the names its file work gives files ahead, and holds the
// walk at the decision on the target of held until pages after it have
// been named ahead (or a few seconds have passed).
class NamingHost final : public reliability::GuardHost {
 public:
  NamingHost(Host& inner, std::string held, std::atomic<int>& named, int names = 8)
      : GuardHost(inner, {""}, {""}), inner_(inner), held_(std::move(held)), named_(named), names_(names) {}
  std::unique_ptr<FileWork> prepare_work(std::string_view source, std::string_view target) override {
    std::unique_ptr<FileWork> work = inner_.prepare_work(source, target);
    if (!work) return nullptr;
    prepared_ = true;
    return std::make_unique<Counted>(std::move(work), named_);
  }
  std::optional<DiskRoom> room(std::string_view path) override { return inner_.room(path); }
  std::optional<FileStatus> status(std::string_view path) override {
    if (path.starts_with("out") && path.ends_with(held_)) hold();
    return GuardHost::status(path);
  }
  // The stored name that a name in Windows-1252 stands for, looked up on the way to its target.
  std::optional<std::string> utf8_name(std::string_view path) override {
    hold();
    return GuardHost::utf8_name(path);
  }

 private:
  class Counted final : public FileWork {
   public:
    Counted(std::unique_ptr<FileWork> inner, std::atomic<int>& named) : inner_(std::move(inner)), named_(named) {}
    std::unique_ptr<File> open_source() override { return inner_->open_source(); }
    std::unique_ptr<File> open_target(std::optional<std::uint32_t> bits) override { return inner_->open_target(bits); }
    bool holds_target() const override { return inner_->holds_target(); }
    bool name_target() override {
      if (!inner_->name_target()) return false;
      ++named_;
      return true;
    }
    void unname_target() override { inner_->unname_target(); }

   private:
    std::unique_ptr<FileWork> inner_;
    std::atomic<int>& named_;
  };
  Host& inner_;
  // Waits until the names are given, where there is file work to give them.
  void hold() {
    if (!prepared_) return;
    for (int i = 0; i < 500 && named_ < names_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string held_;
  std::atomic<int>& named_;
  int names_;
  bool prepared_ = false;
};

// Threads name the files they write ahead into folders the run made; a halt
// takes back every name given to a page whose turn never came, and a page that
// needs the web's stored spelling for its target takes that name from one
// named ahead under it, as one thread leaves both.
TEST_F(Threads, NamesGivenAheadGoWithAHalt) {
  // In a folder that the run makes: only there are names given ahead.
  Web web;
  for (const auto& [name, bytes] : many_pages(80)) web["d/" + name] = bytes;
  web["index.htm"] = "<a href=\"d/index.htm\">d</a>\n";
  web["d/p40.htm"] = "<meta name=\"GENERATOR\" content=\"x; postprocessed by Pelmo 1.1d, see https://pelmo.example.org/\">\n";
  std::atomic<int> named{0};
  wrap_ = [&named](Host& native) { return std::make_unique<NamingHost>(native, "p40.htm", named); };
  expect_same(web, {"web/index.htm", "out"});
  EXPECT_GE(named, 8);

  // "x%A9.htm" (Windows-1252) comes first and is written under the stored
  // name "x\xC2\xA9.htm", which a thread has given ahead to the page linked
  // by that name, whose turn comes later.
  Web same_file;
  same_file["index.htm"] = "<a href=\"d/a.htm\">a</a>\n";
  // Its turn makes the folder, before the two are listed.
  same_file["d/a.htm"] = "<a href=\"x%A9.htm\">a</a> <a href=\"x%C2%A9.htm\">b</a>\n" + std::string(9000, ' ');
  same_file["d/x\xC2\xA9.htm"] = "<p>one file, two names</p>\n" + std::string(9000, ' ');
  named = 0;
  wrap_ = [&named](Host& native) {
    return std::make_unique<NamingHost>(native, "x\xC2\xA9.htm", named, 1);
  };
  expect_same(same_file, {"web/index.htm", "out"});
  EXPECT_GE(named, 1);
}

// A host whose new files for targets that contain a text fail after some
// bytes, as on a full disk: the page scanned ahead must meet the failure where
// the scan of one thread meets it.
class FullDiskHost final : public reliability::GuardHost {
 public:
  FullDiskHost(Host& inner, std::string text, std::size_t room)
      : GuardHost(inner, {""}, {""}), text_(std::move(text)), room_(room) {}
  std::unique_ptr<File> open_unnamed_binary(std::string_view path, std::optional<std::uint32_t> bits) override {
    return limited(path, GuardHost::open_unnamed_binary(path, bits));
  }
  std::unique_ptr<File> create_new_binary(std::string_view path, std::optional<std::uint32_t> bits,
                                          InTheWay in_the_way) override {
    return limited(path, GuardHost::create_new_binary(path, bits, in_the_way));
  }

 private:
  class Limited final : public File {
   public:
    Limited(std::unique_ptr<File> inner, std::size_t room) : inner_(std::move(inner)), room_(room) {}
    std::size_t read(char* buf, std::size_t n) override { return inner_->read(buf, n); }
    std::size_t write(const char* buf, std::size_t n) override {
      if (failed_) return 0;
      const std::size_t take = std::min(n, room_);
      room_ -= take;
      const std::size_t wrote = take == 0 ? 0 : inner_->write(buf, take);
      failed_ = wrote < n;
      return wrote;
    }
    bool at_end() const override { return inner_->at_end(); }
    bool failed() const override { return failed_ || inner_->failed(); }
    bool close() override { return inner_->close() && !failed_; }
    bool flush() override { return inner_->flush() && !failed_; }
    std::optional<std::int64_t> finish(std::optional<FileTime> time) override {
      return failed_ ? std::nullopt : inner_->finish(time);
    }
    bool set_permissions(std::uint32_t bits) override { return inner_->set_permissions(bits); }
    bool link(std::string_view path) override { return inner_->link(path); }

   private:
    std::unique_ptr<File> inner_;
    std::size_t room_;
    bool failed_ = false;
  };
  std::unique_ptr<File> limited(std::string_view path, std::unique_ptr<File> file) {
    if (!file || path.find(text_) == std::string_view::npos) return file;
    return std::make_unique<Limited>(std::move(file), room_);
  }
  std::string text_;
  std::size_t room_;
};

TEST_F(Threads, OutputThatFailsMidPage) {
  Web web = many_pages(40);
  // Messages all the way through the page (#1, #2), so that where its scan stops shows in the log.
  std::string long_page;
  for (int i = 0; i < 4000; ++i) {
    long_page += "<a href=\"/r" + std::to_string(i) + ".htm\">x</a> <a href=\"f" + std::to_string(i) + "/\">y</a> text\n";
  }
  // Listed by the root page and taken last, so that it is read ahead long before its turn.
  web["z.htm"] = long_page;
  web["index.htm"] += "<a href=\"z.htm\">z</a>\n";
  for (const std::size_t room : {std::size_t{0}, std::size_t{1000}, std::size_t{70000}, std::size_t{140000}}) {
    SCOPED_TRACE(room);
    wrap_ = [room](Host& native) { return std::make_unique<FullDiskHost>(native, "z.htm", room); };
    expect_same(web, {"web/index.htm", "out"});
  }
  // On the native host, which writes pages ahead on other threads: the file
  // written ahead fails there, and the walk's own write at the page's turn
  // meets the failure as one thread does.
  wrap_ = nullptr;
  for (const rlim_t most : {rlim_t{70000}, rlim_t{140000}}) {
    SCOPED_TRACE(most);
    file_limit_ = most;
    expect_same(web, {"web/index.htm", "out"});
  }
}

// A host that tells the room it is given and counts the files its file work
// makes ahead (pages written ahead and spare files).
class RoomHost final : public reliability::GuardHost {
 public:
  RoomHost(Host& inner, DiskRoom room, std::atomic<int>& made)
      : GuardHost(inner, {""}, {""}), inner_(inner), room_(room), made_(made) {}
  std::optional<DiskRoom> room(std::string_view) override { return room_; }
  std::unique_ptr<FileWork> prepare_work(std::string_view source, std::string_view target) override {
    std::unique_ptr<FileWork> work = inner_.prepare_work(source, target);
    return work ? std::make_unique<Counted>(std::move(work), made_) : nullptr;
  }

 private:
  class Counted final : public FileWork {
   public:
    Counted(std::unique_ptr<FileWork> inner, std::atomic<int>& made) : inner_(std::move(inner)), made_(made) {}
    std::unique_ptr<File> open_source() override { return inner_->open_source(); }
    std::unique_ptr<File> open_target(std::optional<std::uint32_t> bits) override {
      std::unique_ptr<File> file = inner_->open_target(bits);
      if (file) ++made_;
      return file;
    }
    bool holds_target() const override { return inner_->holds_target(); }

   private:
    std::unique_ptr<FileWork> inner_;
    std::atomic<int>& made_;
  };
  Host& inner_;
  DiskRoom room_;
  std::atomic<int>& made_;
};

// Files written ahead hold room that one thread's run would have: where the
// target's file system has little, none is made, and the run is one thread's.
TEST_F(Threads, LittleRoomWritesNothingAhead) {
  const Web web = many_pages(120);
  std::atomic<int> made{0};
  for (const auto& [room, ahead] : {std::pair{DiskRoom{UINT64_MAX, UINT64_MAX}, true},
                                    std::pair{DiskRoom{std::uint64_t{100} << 20, UINT64_MAX}, false},
                                    std::pair{DiskRoom{UINT64_MAX, 1000}, false}}) {
    SCOPED_TRACE(room.bytes);
    SCOPED_TRACE(room.files);
    made = 0;
    wrap_ = [&made, room = room](Host& native) { return std::make_unique<RoomHost>(native, room, made); };
    expect_same(web, {"web/index.htm", "out"});
    EXPECT_EQ(made > 0, ahead) << made;
  }
}

TEST_F(Threads, CorpusWebs) {
  const fs::path corpus = PELMO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& [web, root_file] : {std::pair{"twiceasloud", "index.html"}, std::pair{"sportcartoons", "index.html"},
                                       std::pair{"hermitaudio", "Default.htm"}}) {
    SCOPED_TRACE(web);
    expect_same({}, {(corpus / web / root_file).generic_string(), "out"}, true);
  }
}

}  // namespace
}  // namespace pelmo
