// Arbitrary bytes through Scanner::rewrite_html: NUL, CR, 0x1A and bytes from
// 0x80 up all reach the rules as they are. The first byte picks the options,
// the file's place in the web and how many bytes each read delivers, so that
// candidates also straddle the refills; with one bit the bytes come through the
// host's text-mode reader first (CR LF pairs split across reads, 0x1A). The
// output is then rewritten again by
// the same scanner, as the next file of a run would be.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "platform/host.h"
#include "platform/text_stream.h"
#include "scanner/scanner.h"
#include "testing/memory_file.h"
#include "walk/run_state.h"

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

  std::unique_ptr<pelmo::Host> host = pelmo::make_native_host();
  pelmo::testing::CaptureConsole console;
  pelmo::RunState state(*host, console);
  state.log.attach(std::make_unique<pelmo::testing::MemoryFile>());
  state.icons_enabled = (flags & 1) != 0;
  state.web_in_root = "fuzz-web-that-is-not-there\\";
  state.current_file = (flags & 2) ? "news/2024/today.htm" : "index.htm";
  state.current_dir = (flags & 2) ? "news/2024" : "";
  state.current_source_path = state.web_in_root + state.current_file;

  pelmo::Scanner scanner(state);
  std::unique_ptr<pelmo::File> in = std::make_unique<pelmo::testing::MemoryFile>(std::string(page), chunk);
  if (flags & 0x40) in = pelmo::make_text_reader(std::move(in));
  pelmo::testing::MemoryFile out;
  const int result = scanner.rewrite_html(*in, out);
  if (result != 0 && result != 1) pelmo::fuzzing::fail("rewrite_html result", std::to_string(result));

  pelmo::testing::MemoryFile again(out.output(), chunk);
  pelmo::testing::MemoryFile out2;
  const int second = scanner.rewrite_html(again, out2);
  if (second != 0 && second != 1) pelmo::fuzzing::fail("second rewrite_html result", std::to_string(second));
  pelmo::fuzzing::check_listed_names(state.files);
  return 0;
}
