// A Host that forwards every call to another one (the real host, so it is never
// more forgiving than the real layer), counts the calls of each service, and
// makes chosen calls fail. Typical use: run once to learn count(service), then
// run again failing each call position in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace pelmo::testing {

enum class Service {
  kOpenRead,       // open_binary for reading: no stream
  kOpenWrite,      // open_binary for writing: no stream
  kRead,           // File::read: nothing read, the stream fails
  kWrite,          // File::write: a short write of half the bytes, the stream fails
  kClose,          // File::close: the stream is closed and reports failure
  kStatus,
  kSetTimes,
  kExists,         // reports nothing there
  kMakeDirectory,
  kRemove,
  kRename,
  kReplace,
  kStoredName,
  kListDirectory,
  kIdentity,
  kOpenUnnamed,    // open_unnamed_binary: no stream (the caller writes a named file)
  kLink,           // File::link: the file stays unnamed
};
inline constexpr std::size_t kServiceCount = static_cast<std::size_t>(Service::kLink) + 1;

// The service's name, for failure messages.
std::string_view service_name(Service service);

class FaultHost : public Host {
 public:
  explicit FaultHost(Host& inner) : inner_(inner) {}

  // Makes the k-th call (1-based, counted since construction or reset()) of service fail.
  void fail_call(Service service, std::uint64_t k);
  // Makes every call of service whose path (either path of a rename) contains text fail.
  void fail_path(Service service, std::string text);
  // Runs action once, just before the first call of service whose path (either
  // path of a rename) contains text reaches the host: what another process
  // does to the disk at that moment of the run.
  void before_call(Service service, std::string text, std::function<void()> action);
  // Forgets every armed failure; the counts stay.
  void disarm() { rules_.clear(); }
  // Zeroes the counts and the number of failures made, and disarms.
  void reset();
  // Calls of the service so far.
  std::uint64_t count(Service service) const { return counts_[index(service)]; }
  // Calls made to fail so far.
  std::uint64_t failures() const { return failures_; }

  std::unique_ptr<File> open_binary(std::string_view path, bool for_writing) override;
  std::unique_ptr<File> open_unnamed_binary(std::string_view path,
                                            std::optional<std::uint32_t> permissions) override;
  // Counted and failed as kOpenWrite.
  std::unique_ptr<File> open_locked(std::string_view path) override;
  // Counted and failed as kOpenWrite.
  std::unique_ptr<File> create_new_binary(std::string_view path,
                                          std::optional<std::uint32_t> permissions,
                                          InTheWay in_the_way) override;
  std::optional<FileStatus> status(std::string_view path) override;
  bool set_times(std::string_view path, FileTime time) override;
  bool exists(std::string_view path) override;
  bool make_directory(std::string_view path) override;
  bool remove(std::string_view path) override;
  // Counted and failed as kRemove.
  bool remove_directory(std::string_view path) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  std::optional<std::string> stored_name(std::string_view path) override;
  // Passed on, never failed: it only names a target that a later service creates.
  std::optional<std::string> utf8_name(std::string_view path) override;
  std::optional<std::vector<DirEntry>> list_directory(std::string_view path,
                                                      const SizeLookup* known = nullptr) override;
  std::optional<FileIdentity> identity(std::string_view path) override;
  // Counted and failed as kIdentity.
  std::optional<std::vector<FileIdentity>> ancestry(std::string_view path) override;
  void set_root(std::string_view path, RootKind kind) override { inner_.set_root(path, kind); }
  void begin_step() override { inner_.begin_step(); }
  void end_steps() override { inner_.end_steps(); }
  void end_run() override { inner_.end_run(); }

  // Counts a call of service on the paths and tells whether it must fail.
  // Streams call it too; a stream must not outlive its host.
  bool should_fail(Service service, std::string_view path, std::string_view other = {});

 private:
  struct Rule {
    Service service;
    std::uint64_t call = 0;   // the call to fail; 0 when the rule is by path
    std::string text;         // the text a failing path contains
  };
  static std::size_t index(Service service) { return static_cast<std::size_t>(service); }

  struct Hook {
    Service service;
    std::string text;
    std::function<void()> action;  // empty once it has run
  };

  Host& inner_;
  std::array<std::uint64_t, kServiceCount> counts_{};
  std::vector<Rule> rules_;
  std::vector<Hook> hooks_;
  std::uint64_t failures_ = 0;
};

}  // namespace pelmo::testing
