// A Host that forwards every call and records each path that leaves the
// directories a run may touch: the two roots, their parents on the way down
// (the target root may be created), the log file, the list of unreached files
// beside it and the null device.
// Paths are resolved by text as the host layer does ('\' and '/' separate,
// '.' and empty components drop, '..' removes the one before), so a path
// that climbs out by '..' or is absolute is caught before the disk sees it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/names.h"
#include "platform/host.h"
#include "report/log.h"
#include "walk/unreached.h"

namespace pelmo::reliability {

struct ResolvedPath {
  bool absolute = false;            // began with a separator
  bool climbs = false;              // a '..' stepped above the starting directory
  std::vector<std::string> parts;   // the components that remain
};

// Resolves '.', '..' and empty components by text.
inline ResolvedPath resolve_lexically(std::string_view path) {
  ResolvedPath r;
  r.absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!r.parts.empty()) {
        r.parts.pop_back();
      } else if (!r.absolute) {
        r.climbs = true;
      }
    } else if (!part.empty() && part != ".") {
      r.parts.emplace_back(part);
    }
    start = end + 1;
  }
  return r;
}

// True when the parts of a begin with the parts of prefix (ASCII case ignored).
inline bool has_prefix(const std::vector<std::string>& a, const std::vector<std::string>& prefix) {
  if (a.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!names_equal(a[i], prefix[i])) return false;
  }
  return true;
}

class GuardHost : public Host {
 public:
  // read_roots may be read, write_roots read and written; both relative to the
  // current directory ("" is the current directory itself).
  GuardHost(Host& inner, std::vector<std::string> read_roots, std::vector<std::string> write_roots)
      : inner_(inner) {
    for (const std::string& r : write_roots) write_roots_.push_back(resolve_lexically(r).parts);
    read_roots_ = write_roots_;
    for (const std::string& r : read_roots) read_roots_.push_back(resolve_lexically(r).parts);
  }

  // Every service call whose path left the allowed directories, as "service: path".
  const std::vector<std::string>& violations() const { return violations_; }

  std::unique_ptr<File> open_binary(std::string_view path, bool for_writing) override {
    check(for_writing ? "open for writing" : "open for reading", path,
          for_writing ? Access::kWrite : Access::kRead);
    return inner_.open_binary(path, for_writing);
  }
  std::unique_ptr<File> open_unnamed_binary(std::string_view path,
                                            std::optional<std::uint32_t> permissions) override {
    check("open unnamed", path, Access::kWrite);
    std::unique_ptr<File> file = inner_.open_unnamed_binary(path, permissions);
    if (!file) return nullptr;
    return std::make_unique<GuardedFile>(*this, std::move(file));
  }
  std::unique_ptr<File> open_locked(std::string_view path) override {
    check("open locked", path, Access::kWrite);
    std::unique_ptr<File> file = inner_.open_locked(path);
    if (!file) return nullptr;
    return std::make_unique<GuardedFile>(*this, std::move(file));
  }
  std::unique_ptr<File> create_new_binary(std::string_view path,
                                          std::optional<std::uint32_t> permissions,
                                          InTheWay in_the_way) override {
    check("create new", path, Access::kWrite);
    return inner_.create_new_binary(path, permissions, in_the_way);
  }
  std::optional<FileStatus> status(std::string_view path) override {
    check("status", path, Access::kLook);
    return inner_.status(path);
  }
  bool set_times(std::string_view path, FileTime time) override {
    check("set_times", path, Access::kWrite);
    return inner_.set_times(path, time);
  }
  bool exists(std::string_view path) override {
    check("exists", path, Access::kLook);
    return inner_.exists(path);
  }
  bool make_directory(std::string_view path) override {
    check("make_directory", path, Access::kCreateDirectory);
    return inner_.make_directory(path);
  }
  bool remove(std::string_view path) override {
    check("remove", path, Access::kWrite);
    return inner_.remove(path);
  }
  bool remove_directory(std::string_view path) override {
    check("remove_directory", path, Access::kWrite);
    return inner_.remove_directory(path);
  }
  bool rename(std::string_view from, std::string_view to) override {
    check("rename from", from, Access::kWrite);
    check("rename to", to, Access::kWrite);
    return inner_.rename(from, to);
  }
  bool replace(std::string_view from, std::string_view to) override {
    check("replace from", from, Access::kWrite);
    check("replace to", to, Access::kWrite);
    return inner_.replace(from, to);
  }
  std::optional<std::string> stored_name(std::string_view path) override {
    check("stored_name", path, Access::kLook);
    return inner_.stored_name(path);
  }
  std::optional<std::string> utf8_name(std::string_view path) override {
    check("utf8_name", path, Access::kLook);
    return inner_.utf8_name(path);
  }
  std::optional<std::vector<DirEntry>> list_directory(std::string_view path,
                                                      const SizeLookup* known = nullptr) override {
    check("list_directory", path, Access::kRead);
    return inner_.list_directory(path, known);
  }
  std::optional<FileIdentity> identity(std::string_view path) override {
    check("identity", path, Access::kLook);
    return inner_.identity(path);
  }
  std::optional<std::vector<FileIdentity>> ancestry(std::string_view path) override {
    check("ancestry", path, Access::kLook);
    return inner_.ancestry(path);
  }
  void set_root(std::string_view path, RootKind kind) override { inner_.set_root(path, kind); }
  void end_run() override { inner_.end_run(); }
  // A stream for reading is the inner host's own.
  bool reads_on_any_thread() const override { return inner_.reads_on_any_thread(); }

 private:
  // kLook: status-like queries, allowed on the roots' parents too.
  enum class Access { kRead, kLook, kWrite, kCreateDirectory };

  // A stream of the inner host whose link() is checked like any other write.
  class GuardedFile final : public File {
   public:
    GuardedFile(GuardHost& host, std::unique_ptr<File> inner) : host_(host), inner_(std::move(inner)) {}
    std::size_t read(char* buf, std::size_t n) override { return inner_->read(buf, n); }
    std::size_t write(const char* buf, std::size_t n) override { return inner_->write(buf, n); }
    bool at_end() const override { return inner_->at_end(); }
    bool failed() const override { return inner_->failed(); }
    bool close() override { return inner_->close(); }
    bool flush() override { return inner_->flush(); }
    std::optional<std::int64_t> finish(std::optional<FileTime> time) override {
      return inner_->finish(time);
    }
    bool set_permissions(std::uint32_t permissions) override {
      return inner_->set_permissions(permissions);
    }
    bool link(std::string_view path) override {
      host_.check("link", path, Access::kWrite);
      return inner_->link(path);
    }

   private:
    GuardHost& host_;
    std::unique_ptr<File> inner_;
  };

  void check(std::string_view service, std::string_view path, Access access) {
    if (!allowed(path, access)) violations_.push_back(std::string(service) + ": " + std::string(path));
  }

  bool allowed(std::string_view path, Access access) const {
    if (names_equal(path, "nul") || path == kLogFileName || path == kUnreachedFileName) return true;
    const ResolvedPath r = resolve_lexically(path);
    if (r.absolute || r.climbs) return false;
    const bool writes = access == Access::kWrite || access == Access::kCreateDirectory;
    for (const auto& root : writes ? write_roots_ : read_roots_) {
      if (has_prefix(r.parts, root)) return true;
    }
    // The way down to a root: looked at, and created for the target root.
    if (access == Access::kLook || access == Access::kCreateDirectory) {
      for (const auto& root : access == Access::kLook ? read_roots_ : write_roots_) {
        if (has_prefix(root, r.parts)) return true;
      }
    }
    return false;
  }

  Host& inner_;
  std::vector<std::vector<std::string>> read_roots_;
  std::vector<std::vector<std::string>> write_roots_;
  std::vector<std::string> violations_;
};

}  // namespace pelmo::reliability
