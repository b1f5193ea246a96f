// Throughput of Scanner::rewrite_html over input held in memory: all the HTML
// of each corpus web, read in text mode, one pass rewriting its files one after
// the other; and one large generated page. Reports bytes_per_second of input;
// the output is counted and dropped.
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

#include "links/page_links.h"
#include "platform/host.h"
#include "scanner/scanner.h"
#include "testing/memory_file.h"
#include "walk/process_site.h"
#include "state/run_state.h"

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

// One HTML file of the input, with the scanner context that the walk gives it.
struct Page {
  std::string name;  // listed name, relative to the web's root
  std::string text;  // the file as a text-mode read yields it
};

// Every HTML file below dir (FrontPage's _vti folders left out), read in text
// mode as the walk reads it, in the order of the listing.
void collect_html(Host& host, const std::string& root, const std::string& rel,
                  std::vector<Page>& pages) {
  std::optional<std::vector<DirEntry>> entries = host.list_directory(root + rel);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    const std::string name = rel + entry.name;
    if (entry.is_directory) {
      if (entry.name.rfind("_vti", 0) != 0) collect_html(host, root, name + "/", pages);
      continue;
    }
    if (!is_html_name(name)) continue;
    std::unique_ptr<File> in = host.open(root + name, OpenMode::kReadText);
    if (!in) continue;
    Page page{name, {}};
    std::string chunk(1 << 16, '\0');
    while (std::size_t n = in->read(chunk.data(), chunk.size())) page.text.append(chunk.data(), n);
    pages.push_back(std::move(page));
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

// One iteration rewrites every page, each with its own scanner context, with
// one Scanner for the whole run, as the walk does.
void run_scanner(benchmark::State& bench, const std::vector<Page>& pages, const std::string& root) {
  std::int64_t in_bytes = 0;
  for (const Page& page : pages) in_bytes += static_cast<std::int64_t>(page.text.size());
  if (in_bytes == 0) {
    bench.SkipWithError("no HTML input (corpus folder absent?)");
    return;
  }
  std::unique_ptr<Host> host = make_native_host();
  testing::CaptureConsole console;
  RunState state(*host, console);
  state.options.web_in_root = root;
  state.options.web_out_root = "bench-out\\";
  state.report.log.attach(std::make_unique<CountingFile>());
  Scanner scanner;
  CountingFile out;
  std::vector<testing::MemoryFile> inputs;
  for (auto _ : bench) {
    bench.PauseTiming();
    inputs.clear();
    for (const Page& page : pages) inputs.emplace_back(page.text);
    bench.ResumeTiming();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const PageContext page = PageContext::of(pages[i].name, root + pages[i].name, state.options);
      PageLinks links(state, page);
      benchmark::DoNotOptimize(scanner.rewrite_html(page, links, inputs[i], out));
    }
  }
  const double passes = static_cast<double>(bench.iterations());
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * in_bytes);
  bench.counters["files"] = static_cast<double>(pages.size());
  bench.counters["input_MB"] = static_cast<double>(in_bytes) / 1e6;
  bench.counters["output_MB"] = static_cast<double>(out.written()) / 1e6 / passes;
  bench.counters["log_KB"] = static_cast<double>(state.report.log.position()) / 1e3 / passes;
}

void register_all() {
  static const std::string corpus = PELMO_CORPUS_DIR;
  static const char* const kWebs[] = {"twiceasloud", "sportcartoons", "hermitaudio"};
  std::unique_ptr<Host> host = make_native_host();
  for (const char* web : kWebs) {
    const std::string root = corpus + "/" + web + "/";
    auto pages = std::make_shared<std::vector<Page>>();
    collect_html(*host, root, "", *pages);
    benchmark::RegisterBenchmark(
        ("rewrite_html/corpus/" + std::string(web)).c_str(),
        [pages, root](benchmark::State& bench) { run_scanner(bench, *pages, root); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  auto page = std::make_shared<std::vector<Page>>(1, Page{"index.html", generated_page()});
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
