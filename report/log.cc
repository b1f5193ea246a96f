/*
 * Appends catalogue messages to one owned stream and counts their bytes. create or attach starts a
 * fresh count; without a stream, message, flush and close do nothing, and a failed write, flush or
 * close stays remembered until the next start.
 */
#include "report/log.h"

namespace pelmo {

bool Log::create(Host& host) {
  // A plain host text file: LF line ends, so binary mode.
  file_ = host.open_locked(kLogFileName);
  position_ = 0;
  lost_ = false;
  return file_ != nullptr;
}

void Log::attach(std::unique_ptr<File> file) {
  file_ = std::move(file);
  position_ = 0;
  lost_ = false;
}

void Log::message(int n, std::initializer_list<MessageArg> args) {
  if (!file_) return;
  const std::string text = format_message(n, args);
  // Advances by the full length of the text, however much of it the write below then takes.
  position_ += static_cast<std::int64_t>(text.size());
  if (file_->write(text.data(), text.size()) < text.size()) lost_ = true;
}

void Log::flush() {
  if (file_ && !file_->flush()) lost_ = true;
}

void Log::close() {
  if (file_ && !file_->close()) lost_ = true;
  file_.reset();
}

}  // namespace pelmo
