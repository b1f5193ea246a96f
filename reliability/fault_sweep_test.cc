// Every failure of every host service at every call position of a small web:
// the run reports it as documented, never crashes, never ends with status 0
// when a target is not what a clean run makes, and never changes the source
// web in the normal form; in the overwrite form no page is lost.
// Each faulted run is made in a child process, so that an unrecoverable
// scanner error (status 2) or a crash ends only that run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/tree.h"
#include "testing/fault_host.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"

namespace pelmo::reliability {
namespace {

namespace fs = std::filesystem;
using testing::FaultHost;
using testing::read_file;
using testing::Service;
using testing::TempDir;

std::string page(const std::string& links, int filler) {
  std::string html = "<html>\n<head>\n<meta name=\"GENERATOR\" content=\"Microsoft FrontPage 4.0\">\n</head>\n<body>\n";
  html += links;
  for (int i = 0; i < filler; ++i) html += "<p>Line   " + std::to_string(i) + " with caf\xe9 and   blanks.</p>\n";
  return html + "</body>\n</html>\n";
}

std::string image(std::size_t size, char seed) {
  std::string bytes = "GIF89a";
  for (std::size_t i = 0; bytes.size() < size; ++i) bytes += static_cast<char>(seed + i * 7);
  return bytes;
}

// Four pages (one longer than a read of the scanner), two images (one longer
// than a copy block), three directories; every source stamped in the past.
void build_web(const TempDir& dir) {
  dir.write("web/index.htm", page("<a href=\"a.htm\">a</a>\n<a href=\"sub/b.htm\">b</a>\n<img src=\"pic.gif\">\n", 5));
  dir.write("web/a.htm", page("<img src=\"pic.gif\">\n<a href=\"sub/deep/c.html\">c</a>\n", 400));
  dir.write("web/sub/b.htm", page("<a href=\"../index.htm\">home</a>\n<img src=\"c.gif\">\n", 3));
  dir.write("web/sub/deep/c.html", page("<a href=\"../../a.htm\">a</a>\n", 2));
  dir.write("web/pic.gif", image(40000, 'a'));
  dir.write("web/sub/c.gif", image(100, 'c'));
  // Fixed stamps, so that the clean run and every faulted one stamp alike.
  std::int64_t stamp = 1600000000;
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "web")) {
    if (e.is_regular_file()) testing::set_mtime(e.path(), stamp++);
  }
}

// The links of that web, by the names the walk lists.
struct Link {
  const char* from;
  const char* to;
};
constexpr Link kLinks[] = {
    {"index.htm", "a.htm"}, {"index.htm", "sub/b.htm"}, {"index.htm", "pic.gif"},  {"a.htm", "pic.gif"},
    {"a.htm", "sub/deep/c.html"}, {"sub/b.htm", "index.htm"}, {"sub/b.htm", "sub/c.gif"},
    {"sub/deep/c.html", "a.htm"},
};

// The ways a run meets the web.
struct Scenario {
  const char* label;
  std::vector<std::string> args;
  bool overwrite;
  bool second_run;  // the target already holds a clean run's output, one page changed since
  bool stale;       // and files that no link reaches (-prune removes them)
};
const Scenario kScenarios[] = {
    {"normal form, fresh target", {"web/index.htm", "out"}, false, false, false},
    {"normal form, target up to date but one page", {"web/index.htm", "out", "-verbose"}, false, true, false},
    {"normal form, -prune over files no link reaches", {"web/index.htm", "out", "-prune"}, false, true, true},
    {"overwrite form", {"-overwrite", "web/index.htm"}, true, false, false},
};

void prepare(const TempDir& dir, const Scenario& s) {
  build_web(dir);
  if (!s.second_run) return;
  ASSERT_EQ(testing::run_binary(PELMO_BINARY, dir.path(), s.args).status, 0);
  dir.write("web/a.htm", page("<img src=\"pic.gif\">\n<a href=\"sub/deep/c.html\">c</a>\n<p>changed</p>\n", 400));
  testing::set_mtime(dir.path() / "web/a.htm", 1650000000);
  fs::remove(dir.path() / "pelmo_log.log");
  if (!s.stale) return;
  for (const char* name : {"out/stale.htm", "out/gone/deeper/x.gif", "out/.htaccess"}) {
    testing::set_mtime(dir.write(name, "no link reaches it"), 1600000000);
  }
}

struct Outcome {
  int signal = 0;        // the child died of a signal
  int exit_code = 0;     // the child's own exit: 0 when run_pelmo returned
  int status = 0;        // what run_pelmo returned
  std::string out;       // captured standard output
  std::string err;       // captured standard error
  std::string real_err;  // the process's own standard error (unrecoverable errors)
};

// One run in a child process, the given call of the service failing (0: none).
Outcome run_faulted(const TempDir& dir, const std::vector<std::string>& args, Service service, int position) {
  TempDir io;
  std::fflush(nullptr);  // or the child would write the parent's buffered output again
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen((io.path() / "real_err").c_str(), "w", stderr);
    std::unique_ptr<Host> native = make_native_host();
    FaultHost host(*native);
    if (position > 0) host.fail_call(service, position);
    const testing::RunResult r = testing::run_in_process(host, dir.path(), args);
    std::ofstream(io.path() / "status") << r.status;
    std::ofstream(io.path() / "out", std::ios::binary) << r.out;
    std::ofstream(io.path() / "err", std::ios::binary) << r.err;
    std::fflush(nullptr);
    _exit(0);
  }
  Outcome o;
  int raw = 0;
  waitpid(pid, &raw, 0);
  if (WIFSIGNALED(raw)) o.signal = WTERMSIG(raw);
  if (WIFEXITED(raw)) o.exit_code = WEXITSTATUS(raw);
  const std::string status = read_file(io.path() / "status");
  o.status = status.empty() ? -1000 : std::stoi(status);
  o.out = read_file(io.path() / "out");
  o.err = read_file(io.path() / "err");
  o.real_err = read_file(io.path() / "real_err");
  return o;
}

// The message number that the halt code of the walk is documented with.
std::vector<std::string> halt_messages(int code) {
  switch (code) {
    case 2: return {"ERROR #11:"};
    case 3: return {"ERROR #8:"};
    case 4: return {"ERROR #15:"};
    case 5: return {"ERROR #16:"};
    case 101: return {"ERROR #18:", "ERROR #17:"};
    default: return {};
  }
}

// Checks one faulted run; returns a description of the first fault found.
// Before: the source web and the target tree as the run found them.
std::string judge(const TempDir& dir, const Scenario& s, Service service, const Outcome& o, const Tree& web_before,
                  const Tree& out_before, const Tree& clean) {
  if (o.signal != 0) return "crashed with signal " + std::to_string(o.signal);
  if (o.exit_code == 2) {
    // Unrecoverable: documented for a failed read of a page.
    if (o.real_err != "input in flex scanner failed\n") return "exit 2 with: " + o.real_err;
    if (service != Service::kRead) return "exit 2 after a failure that is no read";
    return {};
  }
  if (o.exit_code != 0) return "child exit " + std::to_string(o.exit_code) + ": " + o.real_err;
  const std::string log = read_file(dir.path() / "pelmo_log.log");
  switch (o.status) {
    case 0:
      // An empty log whose deletion failed stays; that failure is ignored.
      if (!log.empty() || (fs::exists(dir.path() / "pelmo_log.log") && service != Service::kRemove)) {
        return "status 0 with a log";
      }
      break;
    case 1:
      if (log.empty()) return "status 1 with an empty log";
      break;
    case -2:
      // The log cannot be created, or a message could not be written to it.
      if (o.err == "ERROR: LOG file in current directory could not be openend for writting.\n") break;
      if (o.err.ends_with("ERROR: The log file could not be written completely; messages are missing from it.\n") &&
          (service == Service::kWrite || service == Service::kClose) &&
          o.out.find("as well.") == std::string::npos) {
        break;
      }
      return "-2: " + o.err;
    case -3:
    case -4:
      // Identical or nested roots say so; every other failed setup gives its hint.
      if (o.err.find("HINT") == std::string::npos && !o.err.starts_with("ERROR #7: ")) {
        return "setup failed without its hint or reason: " + o.err;
      }
      break;
    case -5: {
      const std::size_t at = o.err.find("ERROR: Pelmo halted (");
      if (at == std::string::npos) return "-5 without the halt message: " + o.err;
      const int code = std::atoi(o.err.c_str() + at + 21);
      bool found = false;
      for (const std::string& m : halt_messages(code)) found = found || log.find(m) != std::string::npos;
      if (!found) return "halt " + std::to_string(code) + " without its message; log: " + log.substr(0, 300);
      break;
    }
    case -6:
      // The root file could not be read: it is named on standard error and in the log.
      if (o.err != "ERROR: The root file \"web/index.htm\" could not be read. Nothing was published.\n") {
        return "-6: " + o.err;
      }
      if (log.find("referenced by \"<Pelmo CALLER>\"") == std::string::npos) return "-6 without #9: " + log;
      break;
    default:
      return "unexpected status " + std::to_string(o.status);
  }

  const Tree after = snapshot(dir.path() / "web");
  if (!s.overwrite) {
    const std::string changed = tree_difference(web_before, after);
    if (!changed.empty()) return "source web changed: " + changed;
    // Each target present is whole (the new one or the old one it had); with
    // status 0 the tree is the clean one.
    Tree out = snapshot(dir.path() / "out");
    // -prune removes only what no link reaches, and a failure may leave some of
    // it (a folder not listed, a removal refused): what is left is as it was.
    for (auto it = out.begin(); it != out.end();) {
      const bool left = s.stale && !clean.count(it->first) && out_before.count(it->first) &&
                        out_before.at(it->first).bytes == it->second.bytes;
      it = left ? out.erase(it) : std::next(it);
    }
    const bool stamps = service != Service::kSetTimes;  // a failed stamp is not examined
    if (o.status == 0) {
      const std::string diff = tree_difference(clean, out, stamps);
      return diff.empty() ? std::string() : "status 0 but " + diff;
    }
    for (const auto& [name, e] : out) {
      if (e.kind != 'f' || name.ends_with(".pelmo-part")) continue;
      if (!clean.count(name)) return "unexpected target " + name;
      const bool old = out_before.count(name) && out_before.at(name).bytes == e.bytes;
      if (clean.at(name).bytes != e.bytes && !old) return "incomplete target " + name;
    }
    // A completed walk names each target that it left missing or old, or a
    // page through which alone the walk would have reached it.
    if (o.status == 1) {
      const auto named = [&log](const std::string& name) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '/', '\\');
        return log.find("\"" + name + "\"") != std::string::npos || log.find(path + "\"") != std::string::npos;
      };
      std::map<std::string, bool> explained;  // each lacking target: is it accounted for?
      for (const auto& [name, e] : clean) {
        if (e.kind == 'f' && !(out.count(name) && out.at(name).bytes == e.bytes)) explained[name] = named(name);
      }
      for (bool grew = true; grew;) {
        grew = false;
        for (const Link& link : kLinks) {
          auto to = explained.find(link.to);
          if (to == explained.end() || to->second) continue;
          auto from = explained.find(link.from);
          if (named(link.from) || (from != explained.end() && from->second)) to->second = grew = true;
        }
      }
      for (const auto& [name, ok] : explained) {
        if (!ok) return "target " + name + " missing or old, and no message explains it; log: " + log;
      }
    }
    return {};
  }
  // Overwrite form: each page is its old self or its whole rewrite, never
  // missing: the swap is one replace, so a page is never only under its
  // temporary name.
  for (const auto& [name, e] : web_before) {
    if (e.kind != 'f') continue;
    const bool html = name.ends_with(".htm") || name.ends_with(".html");
    if (!after.count(name)) return "page lost: " + name;
    const std::string& now = after.at(name).bytes;
    if (now != e.bytes && (!html || now != clean.at(name).bytes)) return "page damaged: " + name;
    if (o.status == 0 && now != clean.at(name).bytes) return "status 0 but not rewritten: " + name;
  }
  return {};
}

TEST(FaultSweep, EveryFailureOfEveryServiceAtEveryPosition) {
  int tried = 0;
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.label);
    // The clean run, counting the calls of each service.
    TempDir clean_dir;
    prepare(clean_dir, s);
    std::unique_ptr<Host> native = make_native_host();
    FaultHost counter(*native);
    const testing::RunResult clean_run = testing::run_in_process(counter, clean_dir.path(), s.args);
    ASSERT_TRUE(clean_run.status == 0 || clean_run.status == 1) << clean_run.err;
    const Tree clean = snapshot(clean_dir.path() / (s.overwrite ? "web" : "out"));

    int scenario_positions = 0;
    std::map<std::string, int> endings;  // how the faulted runs ended, for the summary
    for (std::size_t i = 0; i < testing::kServiceCount; ++i) {
      const Service service = static_cast<Service>(i);
      const int calls = static_cast<int>(counter.count(service));
      for (int k = 1; k <= calls; ++k) {
        TempDir dir;
        prepare(dir, s);
        const Tree web_before = snapshot(dir.path() / "web");
        const Tree out_before = snapshot(dir.path() / "out");
        const Outcome o = run_faulted(dir, s.args, service, k);
        EXPECT_EQ(judge(dir, s, service, o, web_before, out_before, clean), "")
            << testing::service_name(service) << " call " << k << " of " << calls << " failing (status " << o.status << ")\n"
            << o.err;
        ++endings[o.exit_code == 2 ? "exit 2" : "status " + std::to_string(o.status)];
        ++scenario_positions;
      }
    }
    std::string summary;
    for (const auto& [ending, n] : endings) summary += ", " + ending + ": " + std::to_string(n);
    std::printf("[ faults  ] %s: %d positions%s\n", s.label, scenario_positions, summary.c_str());
    tried += scenario_positions;
  }
  std::printf("[ faults  ] %d positions tried\n", tried);
  RecordProperty("fault_positions", tried);
}

}  // namespace
}  // namespace pelmo::reliability
