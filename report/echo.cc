#include "report/echo.h"

#include <memory>
#include <string>

#include "report/log.h"

namespace pelmo {

namespace {
// A line shows its first 74 characters; the 75th read, its newline included,
// is replaced by "..." and a newline, and the rest of the line is dropped.
constexpr int kCutColumn = 75;
constexpr std::size_t kChunk = 16384;
}  // namespace

void append_echoed(std::string& out, std::string_view text, int& column) {
  for (const char c : text) {
    if (column <= kCutColumn) ++column;  // stops past the cut: long lines cannot overflow it
    if (column < kCutColumn) {
      out += c;
    } else if (column == kCutColumn) {
      out += "...\n";
    }
    if (c == '\n') column = 0;
  }
}

int echo_log(Host& host, Console& console, Log& log) {
  console.out("\nLOGFILE\n");
  // The log stays open, and so locked, until it has been deleted or read back:
  // no other run in this directory takes it meanwhile.
  if (log.position() <= 0) {
    host.remove(kLogFileName);  // a failure to delete changes nothing
    log.close();
    return 0;
  }
  log.flush();
  struct Closer {
    Log& log;
    ~Closer() { log.close(); }
  } closer{log};
  // The log is a plain LF file of the host, read back as it is.
  std::unique_ptr<File> file = host.open(kLogFileName, OpenMode::kReadBinary);
  if (!file) return 1;  // messages were issued, though they cannot be shown

  std::string chunk(kChunk, '\0');
  std::string shown;
  int column = 0;
  for (;;) {
    const std::size_t got = file->read(chunk.data(), chunk.size());
    if (got == 0) break;
    shown.clear();
    append_echoed(shown, std::string_view(chunk.data(), got), column);
    console.out(shown);
    if (file->at_end()) break;
  }
  return 1;
}

}  // namespace pelmo
