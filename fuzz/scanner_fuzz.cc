// Arbitrary bytes through Scanner::rewrite_html: NUL, CR, 0x1A and bytes from
// 0x80 up all reach the rules as they are. The first byte picks the options,
// the file's place in the web and how many bytes each read delivers, so that
// candidates also straddle the refills; with one bit the bytes come through the
// host's text-mode reader first (CR LF pairs split across reads, 0x1A). The
// output is then rewritten again by
// the same scanner, as the next file of a run would be. The rules without their
// fast paths must give the same output, log, result and list; so must the
// rules as they stood before the tag reading, for a page without start tags.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "links/page_links.h"
#include "platform/host.h"
#include "platform/text_stream.h"
#include "scanner/scanner.h"
#include "testing/memory_file.h"
#include "state/run_state.h"

namespace pelmo {
// The rules of rules.l without the fast-path lines.
extern const RuleTable kPlainRuleTable;
// The rules as they stood before the tag reading.
extern const RuleTable kReferenceRuleTable;
}  // namespace pelmo

namespace {

// Read sizes, so that candidates cross refills.
constexpr std::size_t kChunks[] = {1, 2, 7, 64, 8192, 1 << 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  const std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Each refill rescans the unfinished candidate, so tiny reads of a long page
  // cost its square: at most 256 reads per page keep the target fast.
  const std::size_t chunk = std::max(kChunks[((flags >> 2) & 7) % std::size(kChunks)], page.size() / 256);

  // One scan of the page and one of its output, with the table given.
  struct Scan {
    int result = 0;
    int second = 0;
    std::string output;
    std::string log;
    std::string listed;
  };
  std::unique_ptr<pelmo::Host> host = pelmo::make_native_host();
  const auto scan = [&](const pelmo::RuleTable* rules) {
    pelmo::testing::CaptureConsole console;
    pelmo::RunState state(*host, console);
    auto log = std::make_unique<pelmo::testing::MemoryFile>();
    const pelmo::testing::MemoryFile& log_file = *log;
    state.report.log.attach(std::move(log));
    state.options.icons_enabled = (flags & 1) != 0;
    state.options.fix_case = (flags & 0x80) != 0;
    state.options.web_in_root = "fuzz-web-that-is-not-there\\";
    const std::string name = (flags & 2) ? "news/2024/today.htm" : "index.htm";
    const pelmo::PageContext context = pelmo::PageContext::of(name, state.options.web_in_root + name, state.options);
    pelmo::PageLinks links(state, context);

    std::unique_ptr<pelmo::Scanner> scanner =
        rules ? std::make_unique<pelmo::Scanner>(*rules) : std::make_unique<pelmo::Scanner>();
    std::unique_ptr<pelmo::File> in = std::make_unique<pelmo::testing::MemoryFile>(std::string(page), chunk);
    if (flags & 0x40) in = pelmo::make_text_reader(std::move(in));
    pelmo::testing::MemoryFile out;
    Scan done;
    done.result = scanner->rewrite_html(context, links, *in, out);
    if (done.result != 0 && done.result != 1) pelmo::fuzzing::fail("rewrite_html result", std::to_string(done.result));

    pelmo::testing::MemoryFile again(out.output(), chunk);
    pelmo::testing::MemoryFile out2;
    done.second = scanner->rewrite_html(context, links, again, out2);
    if (done.second != 0 && done.second != 1) {
      pelmo::fuzzing::fail("second rewrite_html result", std::to_string(done.second));
    }
    pelmo::fuzzing::check_listed_names(state.files);
    done.output = out.output() + '|' + out2.output();
    done.log = log_file.output();
    for (const pelmo::SiteFile& file : state.files) done.listed.append(file.name).append(1, '|');
    return done;
  };
  const Scan fast = scan(nullptr);
  const Scan plain = scan(&pelmo::kPlainRuleTable);
  if (fast.output != plain.output) pelmo::fuzzing::fail("fast paths changed the output", fast.output);
  if (fast.log != plain.log) pelmo::fuzzing::fail("fast paths changed the log", fast.log);
  if (fast.result != plain.result || fast.second != plain.second) pelmo::fuzzing::fail("fast paths changed a result", "");
  if (fast.listed != plain.listed) pelmo::fuzzing::fail("fast paths changed the list", fast.listed);
  // A page without a start tag reads as the rules before the tag reading read it.
  for (std::size_t i = 0; i + 1 < page.size(); ++i) {
    const unsigned char next = static_cast<unsigned char>(page[i + 1]) | 0x20;
    if (page[i] == '<' && next >= 'a' && next <= 'z') return 0;
  }
  const Scan reference = scan(&pelmo::kReferenceRuleTable);
  if (fast.output != reference.output) pelmo::fuzzing::fail("the tag reading changed the output", fast.output);
  if (fast.log != reference.log) pelmo::fuzzing::fail("the tag reading changed the log", fast.log);
  if (fast.listed != reference.listed) pelmo::fuzzing::fail("the tag reading changed the list", fast.listed);
  return 0;
}
