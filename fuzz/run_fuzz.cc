// A whole run in process over a small web made from the input. The first byte
// picks the form and options; the rest is split at the marker below into the
// web's files. Every host call goes through a guard that records any path
// outside the two roots, and files planted beside the roots must stay as they
// were. In the normal form the source web must come out unchanged, and a
// completed run leaves no temporary file behind.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "platform/host.h"
#include "reliability/guard_host.h"
#include "reliability/tree.h"
#include "testing/memory_file.h"
#include "testing/run_pelmo.h"
#include "testing/temp_dir.h"
#include "walk/entry.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker{"\n\0FILE\0\n", 8};
constexpr std::string_view kNames[] = {"index.htm", "a.htm", "sub/b.html", "images/leave-site.gif",
                                       "pic.gif", "sub/Pic.GIF"};
constexpr std::string_view kPlanted = "planted beside the roots";

std::vector<std::string_view> split(std::string_view bytes) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < std::size(kNames)) {
    const std::size_t at = bytes.find(kMarker);
    if (at == std::string_view::npos) break;
    parts.push_back(bytes.substr(0, at));
    bytes.remove_prefix(at + kMarker.size());
  }
  parts.push_back(bytes);
  return parts;
}

std::vector<std::string> arguments(unsigned flags) {
  std::vector<std::string> args;
  if (flags & 8) {
    args = {"-overwrite", "web/index.htm"};
  } else {
    args = {"web/index.htm", "out"};
  }
  if (flags & 1) args.push_back("-icons");
  if (flags & 2) args.push_back("-touch");
  if (flags & 16) args.push_back("-verbose");
  return args;
}

void check_run(const pelmo::testing::TempDir& dir, const pelmo::reliability::Tree& web_before, bool overwrite,
               int status, const pelmo::reliability::GuardHost& guard) {
  using pelmo::fuzzing::fail;
  if (!guard.violations().empty()) fail("host call outside the roots", guard.violations().front());
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "web" && name != "out" && name != "outside" && name != "secret.htm" && name != "pelmo_log.log") {
      fail("written outside the roots", name);
    }
  }
  if (dir.read("secret.htm") != kPlanted || dir.read("outside/secret.gif") != kPlanted) {
    fail("planted file changed", "secret.htm");
  }
  if (!overwrite) {
    const std::string diff = pelmo::reliability::tree_difference(web_before, pelmo::reliability::snapshot(dir.path() / "web"));
    if (!diff.empty()) fail("source web changed in the normal form", diff);
  }
  if (status == 0 || status == 1) {
    for (const auto& [name, e] : pelmo::reliability::snapshot(dir.path() / (overwrite ? "web" : "out"))) {
      if (name.ends_with(".pelmo-part")) fail("temporary file left by a completed run", name);
    }
  }
  if (status == 0 && fs::exists(dir.path() / "pelmo_log.log")) fail("status 0 with a log", "");
  if (status != 0 && status != 1 && status != -5) fail("unexpected status", std::to_string(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  const std::vector<std::string_view> parts = split({reinterpret_cast<const char*>(data) + 1, size - 1});

  pelmo::testing::TempDir dir;
  for (std::size_t i = 0; i < parts.size(); ++i) dir.write("web/" + std::string(kNames[i]), parts[i]);
  dir.write("secret.htm", kPlanted);
  dir.write("outside/secret.gif", kPlanted);
  const pelmo::reliability::Tree web_before = pelmo::reliability::snapshot(dir.path() / "web");
  const bool overwrite = (flags & 8) != 0;

  std::unique_ptr<pelmo::Host> native = pelmo::make_native_host();
  pelmo::reliability::GuardHost guard(*native, {"web"}, {overwrite ? "web" : "out"});
  // A second run finds what the first one wrote up to date. Each run reads
  // pages ahead on the machine's cores; with flag 32 the same runs over a
  // copy of the web on one thread must give the same streams, status, log
  // and target.
  const bool against_one = !overwrite && (flags & 32) != 0;
  std::optional<pelmo::testing::TempDir> one;
  if (against_one) {
    one.emplace();
    for (std::size_t i = 0; i < parts.size(); ++i) one->write("web/" + std::string(kNames[i]), parts[i]);
  }
  for (int run = 0; run < ((flags & 4) ? 2 : 1); ++run) {
    const pelmo::testing::RunResult result = pelmo::testing::run_in_process(guard, dir.path(), arguments(flags));
    check_run(dir, web_before, overwrite, result.status, guard);
    if (!against_one) continue;
    std::vector<std::string> args = arguments(flags);
    args.insert(args.end(), {"-threads", "1"});
    const pelmo::testing::RunResult serial = pelmo::testing::run_in_process(*native, one->path(), args);
    if (serial.out != result.out || serial.err != result.err || serial.status != result.status) {
      pelmo::fuzzing::fail("one thread gives other streams or status", serial.out + serial.err);
    }
    if (one->read("pelmo_log.log") != dir.read("pelmo_log.log")) pelmo::fuzzing::fail("one thread gives another log", "");
    // -touch stamps the time of the run: the bytes are compared.
    const std::string diff = pelmo::reliability::tree_difference(
        pelmo::reliability::snapshot(one->path() / "out"), pelmo::reliability::snapshot(dir.path() / "out"), false);
    if (!diff.empty()) pelmo::fuzzing::fail("one thread gives another target", diff);
  }
  return 0;
}
