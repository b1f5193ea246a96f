/*
 * Puts a check, should_fail, in front of the calls a run makes on its host, so that a test can
 * count them, break chosen ones or act just before one. An open that succeeds hands back a
 * FaultFile around the inner stream, which sends its reads, writes, link and close through the
 * same check on the same host, so one set of counts and rules covers paths and streams. A call
 * made to fail mostly never reaches the inner host; write and close are the exceptions, as they
 * leave real effects behind. Rules and hooks must be armed before the call they are meant for.
 */
#include "testing/fault_host.h"

#include <utility>

namespace pelmo::testing {
namespace {

// Indexed by the value of Service, so the order must follow the enum: a service added there needs
// its name at the same place here.
constexpr std::array<std::string_view, kServiceCount> kServiceNames = {
    "open for reading", "open for writing", "read", "write", "close",
    "status", "set_times", "exists", "make_directory", "remove",
    "rename", "replace", "stored_name", "list_directory", "identity",
    "open unnamed", "link",
};

// A stream of the inner host whose reads, writes and close can be made to fail.
class FaultFile final : public File {
 public:
  // The path is copied because the stream outlives the open call's argument; rules by path match
  // this text for the stream's whole life, even after link() gave the file another name.
  FaultFile(FaultHost& host, std::unique_ptr<File> inner, std::string path)
      : host_(host), inner_(std::move(inner)), path_(std::move(path)) {}

  std::size_t read(char* buf, std::size_t n) override {
    if (host_.should_fail(Service::kRead, path_)) {
      // A return of 0 alone could pass for the end of the file; the flag makes failed() tell them
      // apart, and nothing clears it again.
      failed_ = true;
      return 0;
    }
    return inner_->read(buf, n);
  }
  std::size_t write(const char* buf, std::size_t n) override {
    if (host_.should_fail(Service::kWrite, path_)) {
      failed_ = true;
      // Half the bytes really reach the inner stream, as on a disk that fills up: of 10 bytes 5
      // are passed on, of 1 byte none.
      return inner_->write(buf, n / 2);
    }
    return inner_->write(buf, n);
  }
  bool link(std::string_view path) override {
    return !host_.should_fail(Service::kLink, path_, path) && inner_->link(path);
  }
  bool set_permissions(std::uint32_t permissions) override {
    return inner_->set_permissions(permissions);
  }
  bool at_end() const override { return inner_->at_end(); }
  bool flush() override { return !failed_ && inner_->flush(); }
  bool failed() const override { return failed_ || inner_->failed(); }
  // finish() is not offered, so the walk stamps and measures by path, where
  // the set_times and status calls are counted and can be made to fail.
  bool close() override {
    // A repeated close is neither counted nor passed on, so it can't shift the call positions that
    // fail_call() aims at.
    if (closed_) return true;
    closed_ = true;
    // The inner stream is closed before the check, so that an injected failure changes the report
    // alone and leaves no file open.
    const bool ok = inner_->close();
    return !host_.should_fail(Service::kClose, path_) && ok;
  }

 private:
  FaultHost& host_;
  std::unique_ptr<File> inner_;
  std::string path_;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace

std::string_view service_name(Service service) {
  return kServiceNames[static_cast<std::size_t>(service)];
}

void FaultHost::fail_call(Service service, std::uint64_t k) {
  // k must be 1 or more, since should_fail() takes a call of 0 as the mark of a rule by path.
  rules_.push_back(Rule{service, k, {}});
}

void FaultHost::fail_path(Service service, std::string text) {
  rules_.push_back(Rule{service, 0, std::move(text)});
}

void FaultHost::reset() {
  // Positions count from 1 again, so a rule for the next run is armed after this call, which would
  // drop it otherwise. Hooks not yet run stay armed.
  counts_.fill(0);
  failures_ = 0;
  rules_.clear();
}

void FaultHost::before_call(Service service, std::string text, std::function<void()> action) {
  hooks_.push_back(Hook{service, std::move(text), std::move(action)});
}

// Runs the matching hooks, then counts the call, then looks for a rule that fails it. The hooks
// come first, so host calls made by an action get the earlier positions: with 2 renames counted
// and an action that renames once through this host, the action's is call 3 and the outer one call
// 4.
bool FaultHost::should_fail(Service service, std::string_view path, std::string_view other) {
  for (Hook& hook : hooks_) {
    if (hook.service != service || !hook.action) continue;
    if (path.find(hook.text) == std::string_view::npos && other.find(hook.text) == std::string_view::npos) continue;
    const std::function<void()> action = std::move(hook.action);
    // Emptied before the action runs, as a moved-from function may still hold something; an action
    // that makes a matching call itself therefore doesn't start again.
    hook.action = nullptr;
    action();
  }
  const std::uint64_t call = ++counts_[index(service)];
  for (const Rule& rule : rules_) {
    if (rule.service != service) continue;
    // A rule by position hits once, as the count only rises until reset(); a rule by path hits on
    // each matching call until it is disarmed.
    const bool hit = rule.call != 0 ? rule.call == call
                                    : path.find(rule.text) != std::string_view::npos ||
                                          other.find(rule.text) != std::string_view::npos;
    if (hit) {
      // The first matching rule ends the search, so a call counts as one failure however many
      // rules fit it.
      ++failures_;
      return true;
    }
  }
  return false;
}

std::unique_ptr<File> FaultHost::open_binary(std::string_view path, bool for_writing) {
  // The check comes before the inner open, so a failed open for writing neither creates nor
  // empties a file.
  if (should_fail(for_writing ? Service::kOpenWrite : Service::kOpenRead, path)) return nullptr;
  std::unique_ptr<File> file = inner_.open_binary(path, for_writing);
  if (!file) return nullptr;
  return std::make_unique<FaultFile>(*this, std::move(file), std::string(path));
}

std::unique_ptr<File> FaultHost::open_unnamed_binary(std::string_view path,
                                                     std::optional<std::uint32_t> permissions) {
  if (should_fail(Service::kOpenUnnamed, path)) return nullptr;
  std::unique_ptr<File> file = inner_.open_unnamed_binary(path, permissions);
  if (!file) return nullptr;
  return std::make_unique<FaultFile>(*this, std::move(file), std::string(path));
}

std::unique_ptr<File> FaultHost::open_locked(std::string_view path) {
  // Shares its positions with the other opens for writing: after one open_binary() for writing,
  // this is call 2 of kOpenWrite.
  if (should_fail(Service::kOpenWrite, path)) return nullptr;
  std::unique_ptr<File> file = inner_.open_locked(path);
  if (!file) return nullptr;
  return std::make_unique<FaultFile>(*this, std::move(file), std::string(path));
}

std::unique_ptr<File> FaultHost::create_new_binary(std::string_view path,
                                                   std::optional<std::uint32_t> permissions,
                                                   InTheWay in_the_way) {
  if (should_fail(Service::kOpenWrite, path)) return nullptr;
  std::unique_ptr<File> file = inner_.create_new_binary(path, permissions, in_the_way);
  if (!file) return nullptr;
  return std::make_unique<FaultFile>(*this, std::move(file), std::string(path));
}

std::optional<FileStatus> FaultHost::status(std::string_view path) {
  if (should_fail(Service::kStatus, path)) return std::nullopt;
  return inner_.status(path);
}

bool FaultHost::set_times(std::string_view path, FileTime time) {
  // The check stands left of the &&, so the call is counted whatever the inner host would answer,
  // and a failed one leaves the file's times alone.
  return !should_fail(Service::kSetTimes, path) && inner_.set_times(path, time);
}

bool FaultHost::exists(std::string_view path) {
  return !should_fail(Service::kExists, path) && inner_.exists(path);
}

bool FaultHost::make_directory(std::string_view path) {
  return !should_fail(Service::kMakeDirectory, path) && inner_.make_directory(path);
}

bool FaultHost::remove(std::string_view path) {
  return !should_fail(Service::kRemove, path) && inner_.remove(path);
}

bool FaultHost::remove_directory(std::string_view path) {
  return !should_fail(Service::kRemove, path) && inner_.remove_directory(path);
}

bool FaultHost::rename(std::string_view from, std::string_view to) {
  return !should_fail(Service::kRename, from, to) && inner_.rename(from, to);
}

bool FaultHost::replace(std::string_view from, std::string_view to) {
  return !should_fail(Service::kReplace, from, to) && inner_.replace(from, to);
}

std::optional<std::string> FaultHost::stored_name(std::string_view path) {
  if (should_fail(Service::kStoredName, path)) return std::nullopt;
  return inner_.stored_name(path);
}

std::optional<std::string> FaultHost::utf8_name(std::string_view path) {
  return inner_.utf8_name(path);
}

std::optional<std::vector<DirEntry>> FaultHost::list_directory(std::string_view path,
                                                               const SizeLookup* known) {
  // A failure gives no list at all, which callers can tell from an empty one.
  if (should_fail(Service::kListDirectory, path)) return std::nullopt;
  return inner_.list_directory(path, known);
}

std::optional<FileIdentity> FaultHost::identity(std::string_view path) {
  if (should_fail(Service::kIdentity, path)) return std::nullopt;
  return inner_.identity(path);
}

std::optional<std::vector<FileIdentity>> FaultHost::ancestry(std::string_view path) {
  // Counts as one kIdentity call, however many identities the inner host returns.
  if (should_fail(Service::kIdentity, path)) return std::nullopt;
  return inner_.ancestry(path);
}

}  // namespace pelmo::testing
