#include "report/statistics.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

namespace pelmo {

namespace {

constexpr const char* kHtmlStatistic =
    "\nSTATISTICS\n  The total size of referenced HTML documents before compression was %s,\n"
    "    afterwards only %s, that's %i%% less; saved download time for visitors.\n";
constexpr const char* kTreeStatistic =
    "  The total size of ALL FILES in the input web incl. _vti & stuff was %s,\n"
    "    in the output web only %s, that's %i%% less; saved space on webhost.\n";

// printf into a string of exactly the needed length.
__attribute__((format(printf, 1, 2))) std::string printf_string(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  // With no buffer and size 0 this only measures; the length leaves out the closing NUL.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    // One byte more for the NUL that vsnprintf writes, cut off again below.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace

std::string as_directory(std::string_view dir) {
  std::string path = dir.empty() ? std::string(".\\") : std::string(dir);
  // "web" becomes "web\" and "web/" becomes "web/\", since only a backslash counts as the end.
  if (path.back() != '\\') path += '\\';
  return path;
}

void print_statistics(Host& host, Console& console, const StatisticsInput& input) {
  console.out(printf_string(kHtmlStatistic, format_size(input.html_before).c_str(),
                            format_size(input.html_after).c_str(),
                            saving_percent(input.html_before, input.html_after)));
  if (!input.trees) return;

  const std::int64_t in_total =
      tree_size(host, input.web_in_root, input.known, input.left_out) + input.in_change;
  const std::int64_t out_total = tree_size(host, input.web_out_root, input.known) + input.out_change;
  console.out(printf_string(kTreeStatistic, format_size(in_total).c_str(),
                            format_size(out_total).c_str(), saving_percent(in_total, out_total)));
}

std::int64_t tree_size(Host& host, std::string_view dir, const SizeLookup* known,
                       std::optional<FileIdentity> left_out) {
  // Directories still to list; a list rather than recursion, so depth costs no stack.
  std::vector<std::string> pending{as_directory(dir)};
  std::int64_t sum = 0;
  while (!pending.empty()) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    const auto entries = host.list_directory(path, known);
    if (!entries) continue;  // a directory that cannot be listed counts 0
    for (const DirEntry& entry : *entries) {
      // A directory whose name begins with '.' is skipped with all it holds;
      // a file of such a name counts.
      if (entry.is_directory) {
        if (entry.name.starts_with('.')) continue;
        std::string below = as_directory(path + entry.name);
        // Only asked where a folder is to be left out, so other runs pay nothing for it.
        if (left_out && host.identity(below) == left_out) continue;
        pending.push_back(std::move(below));
      } else {
        sum += entry.size;
      }
    }
  }
  return sum;
}

std::string format_size(std::int64_t size) {
  if (size < 0) return "NEGATIVE???";
  if (size < 1024) return printf_string("%lld bytes", static_cast<long long>(size));
  if (size < (std::int64_t{1} << 20)) {
    // Halves round up.
    return printf_string("%lld KB", static_cast<long long>(static_cast<double>(size) / 1024 + 0.5));
  }
  if (size < (std::int64_t{1} << 30)) {
    // Scaling by a power of two is exact, so only the printing rounds: 1073741823 gives 1024.00
    // MB.
    return printf_string("%.2f MB", std::ldexp(static_cast<double>(size), -20));
  }
  return printf_string("%.1f GB", std::ldexp(static_cast<double>(size), -30));
}

int saving_percent(std::int64_t before, std::int64_t after) {
  // In this order and in double precision: 57 of 100 is 56.99999999999999, so 44.
  const double percent = static_cast<double>(after) / static_cast<double>(before) * 100;
  // A before of 0 gives infinity, or NaN when after is 0 too.
  if (!std::isfinite(percent)) return 100;
  const double saving = 100 - std::trunc(percent);
  constexpr double kLow = std::numeric_limits<int>::min();
  constexpr double kHigh = std::numeric_limits<int>::max();
  // Checked before the cast, because converting a double outside the int range is undefined. With
  // before 1 and after 100000000000 the saving is about -10^13 and becomes the smallest int.
  if (saving < kLow) return std::numeric_limits<int>::min();
  if (saving > kHigh) return std::numeric_limits<int>::max();
  return static_cast<int>(saving);
}

}  // namespace pelmo
