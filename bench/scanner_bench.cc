// Throughput of Scanner::rewrite_html over input held in memory: the HTML of
// each corpus web read in text mode and concatenated, and one large generated
// page. Reports bytes_per_second of input; the output is counted and dropped.
//
//   pelmo_scanner_bench [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "scanner/scanner.h"
#include "testing/memory_file.h"
#include "walk/process_site.h"
#include "walk/run_state.h"

namespace pelmo {
namespace {

// Takes every byte and keeps only the count, so that output costs no memory.
class CountingFile : public File {
 public:
  std::size_t read(char*, std::size_t) override { return 0; }
  std::size_t write(const char*, std::size_t n) override {
    written_ += n;
    return n;
  }
  bool at_end() const override { return true; }
  bool failed() const override { return false; }
  bool close() override { return true; }
  std::int64_t written() const { return written_; }

 private:
  std::int64_t written_ = 0;
};

// Appends every HTML file below dir (FrontPage's _vti folders left out), read
// in text mode as the walk reads it, in the order of the listing.
void append_html(Host& host, const std::string& dir, std::string& text, int& files) {
  std::optional<std::vector<DirEntry>> entries = host.list_directory(dir);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    const std::string path = dir + "/" + entry.name;
    if (entry.is_directory) {
      if (entry.name.rfind("_vti", 0) != 0) append_html(host, path, text, files);
      continue;
    }
    if (!is_html_name(path)) continue;
    std::unique_ptr<File> in = host.open(path, OpenMode::kReadText);
    if (!in) continue;
    std::string chunk(1 << 16, '\0');
    while (std::size_t n = in->read(chunk.data(), chunk.size())) text.append(chunk.data(), n);
    ++files;
  }
}

// A page of about 8 MB in the manner of a FrontPage editor: tables of links
// and pictures, Latin-1 text, comments, webbots, preformatted text, scripts.
std::string generated_page() {
  static constexpr std::string_view kWords[] = {
      "the", "theatre", "company", "presents", "its", "new", "season", "of", "plays",
      "and", "music", "tickets", "are", "available", "at", "box", "office", "caf\xe9",
      "Stra\xdf" "e", "Gr\xfc\xdf" "e", "sm\xf8rbr\xf8" "d", "\x93quoted\x94", "\xa3" "12"};
  std::uint64_t seed = 0x2545F4914F6CDD1D;
  auto next = [&seed](std::uint64_t n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % n;
  };
  auto words = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += kWords[next(std::size(kWords))];
    }
    return out;
  };
  std::string page =
      "<html>\n\n<head>\n<meta name=\"GENERATOR\" content=\"Microsoft FrontPage 4.0\">\n"
      "<meta name=\"Microsoft Theme\" content=\"indust 010, default\">\n"
      "<title>Season</title>\n</head>\n\n<body>\n";
  while (page.size() < (8u << 20)) {
    const std::string n = std::to_string(next(2000));
    switch (next(6)) {
      case 0:
        page += "\t<table border=\"0\" width=\"100%\">\n\t  <tr>\n\t    <td valign=\"top\"><a href=\"page" +
                n + ".htm\"><img border=\"0\" src=\"images/img" + n + ".gif\" width=\"120\"></a>\n" +
                "\t    <p>" + words(10) + "</td>      \n\t  </tr>\n\t</table>\n";
        break;
      case 1:
        page += "\t<p>" + words(14) + "   \n\t  " + words(14) + "</p>\n\n";
        break;
      case 2:
        page += "<!-- " + words(5) + "\n     " + words(8) + " -->\n<!--mstheme--><font face=\"Arial\">" +
                words(4) + "<!--mstheme--></font>\n";
        break;
      case 3:
        page += "<p>Changed <!--webbot bot=\"Timestamp\" S-Type=\"EDITED\" startspan -->1 March 2001"
                "<!--webbot bot=\"Timestamp\" endspan i-checksum=\"" + n + "\" --></p>\n";
        break;
      case 4:
        page += "<pre>\n    " + words(3) + "        " + words(2) + "   " + n + "\n</pre>\n";
        break;
      default:
        page += "<script language=\"JavaScript\">\n<!--\nimg" + n + "=MSFPpreload(\"images/btn" + n +
                ".gif\");\n// -->\n</script>\n";
        break;
    }
  }
  return page + "</body>\n\n</html>\n";
}

// Rewrites text once per iteration with one Scanner for the whole run, as the walk does.
void run_scanner(benchmark::State& bench, const std::string& text, const std::string& root) {
  if (text.empty()) {
    bench.SkipWithError("no HTML input (corpus folder absent?)");
    return;
  }
  std::unique_ptr<Host> host = make_native_host();
  testing::CaptureConsole console;
  RunState state(*host, console);
  state.web_in_root = root;
  state.web_out_root = "bench-out\\";
  state.current_file = "index.html";
  state.current_source_path = root + "index.html";
  state.log.attach(std::make_unique<CountingFile>());
  Scanner scanner(state);
  std::int64_t out_bytes = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    testing::MemoryFile in(text);
    CountingFile out;
    bench.ResumeTiming();
    benchmark::DoNotOptimize(scanner.rewrite_html(in, out));
    out_bytes = out.written();
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  bench.counters["input_MB"] = static_cast<double>(text.size()) / 1e6;
  bench.counters["output_MB"] = static_cast<double>(out_bytes) / 1e6;
  bench.counters["log_KB"] = static_cast<double>(state.log.position()) / 1e3 /
                             static_cast<double>(bench.iterations());
}

void register_all() {
  static const std::string corpus = PELMO_CORPUS_DIR;
  static const char* const kWebs[] = {"twiceasloud", "sportcartoons", "hermitaudio"};
  std::unique_ptr<Host> host = make_native_host();
  for (const char* web : kWebs) {
    const std::string dir = corpus + "/" + web;
    auto text = std::make_shared<std::string>();
    int files = 0;
    append_html(*host, dir, *text, files);
    benchmark::RegisterBenchmark(
        ("rewrite_html/corpus/" + std::string(web)).c_str(),
        [text, dir](benchmark::State& bench) { run_scanner(bench, *text, dir + "\\"); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  auto page = std::make_shared<std::string>(generated_page());
  benchmark::RegisterBenchmark("rewrite_html/generated_page",
                               [page](benchmark::State& bench) { run_scanner(bench, *page, ""); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

}  // namespace
}  // namespace pelmo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pelmo::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
