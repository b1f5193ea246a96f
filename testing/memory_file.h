// Test helpers: an in-memory File and a Console that keeps what is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/host.h"

namespace pelmo::testing {

// Reads from a fixed text, at most chunk bytes a call, or collects what is
// written; no translation.
class MemoryFile : public File {
 public:
  explicit MemoryFile(std::string input = {}, std::size_t chunk = SIZE_MAX)
      : input_(std::move(input)), chunk_(chunk) {}
  std::size_t read(char* buf, std::size_t n) override;
  std::size_t write(const char* buf, std::size_t n) override;
  bool at_end() const override { return at_end_; }
  bool failed() const override { return false; }
  bool close() override { return true; }
  // Everything written so far.
  const std::string& output() const { return output_; }

 private:
  std::string input_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
  std::string output_;
};

// Keeps standard output and standard error in two strings.
class CaptureConsole : public Console {
 public:
  void out(std::string_view text) override { out_ += text; }
  void err(std::string_view text) override { err_ += text; }
  void flush() override {}
  const std::string& out_text() const { return out_; }
  const std::string& err_text() const { return err_; }

 private:
  std::string out_;
  std::string err_;
};

}  // namespace pelmo::testing
