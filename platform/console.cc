#include "platform/console.h"

#include <cstdio>

namespace pelmo {
namespace {

// stdout keeps the C library's buffer; stderr is unbuffered, so what it
// carries must follow everything already written to stdout.
class StdConsole final : public Console {
 public:
  void out(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
  void err(std::string_view text) override {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  void flush() override { std::fflush(stdout); }
};

}  // namespace

Console& std_console() {
  // The process has one pair of standard streams; this object only fronts them.
  static StdConsole console;
  return console;
}

}  // namespace pelmo
