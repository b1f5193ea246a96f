#include "walk/dry_run.h"

#include <algorithm>
#include <utility>

#include "common/names.h"

namespace pelmo {

namespace {

// The key of a path text: as the host compares names, ignoring ASCII case,
// with either separator.
std::string key_of(std::string_view path) {
  std::string key(path);
  for (char& c : key) {
    c = c == '/' ? '\\' : static_cast<char>(fold_ascii(static_cast<unsigned char>(c)));
  }
  return key;
}

// A file opened for writing in a dry run: it keeps the count of its bytes,
// and tells the host the name it takes.
class PretendFile final : public File {
 public:
  PretendFile(DryRunHost& host, std::shared_ptr<std::int64_t> bytes)
      : host_(host), bytes_(std::move(bytes)) {}
  std::size_t read(char*, std::size_t) override { return 0; }
  std::size_t write(const char*, std::size_t n) override {
    *bytes_ += static_cast<std::int64_t>(n);
    return n;
  }
  bool at_end() const override { return true; }
  bool failed() const override { return false; }
  bool close() override { return true; }
  std::optional<std::int64_t> finish(std::optional<FileTime>) override { return *bytes_; }
  bool set_permissions(std::uint32_t) override { return true; }
  bool link(std::string_view path) override {
    host_.named(path, *bytes_);
    return true;
  }

 private:
  DryRunHost& host_;
  std::shared_ptr<std::int64_t> bytes_;
};

}  // namespace

std::unique_ptr<File> DryRunHost::pretend(std::string_view path) {
  auto bytes = std::make_shared<std::int64_t>(0);
  open_[key_of(path)] = bytes;
  return std::make_unique<PretendFile>(*this, std::move(bytes));
}

void DryRunHost::named(std::string_view path, std::int64_t bytes) {
  const std::optional<FileStatus> old = inner_.status(path);
  growth_ += bytes - (old && !old->is_directory ? old->size : 0);
}

std::unique_ptr<File> DryRunHost::open_binary(std::string_view path, bool for_writing) {
  if (!for_writing) return inner_.open_binary(path, false);
  return pretend(path);
}

std::unique_ptr<File> DryRunHost::open_locked(std::string_view path) { return pretend(path); }

std::unique_ptr<File> DryRunHost::open_unnamed_binary(std::string_view path,
                                                      std::optional<std::uint32_t>) {
  // As a real one, it is born only in a folder that is there (or would be made).
  const std::size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos && cut != 0 && !exists(path.substr(0, cut))) return nullptr;
  // Not kept under the path: it has no name until link().
  return std::make_unique<PretendFile>(*this, std::make_shared<std::int64_t>(0));
}

std::unique_ptr<File> DryRunHost::create_new_binary(std::string_view path,
                                                    std::optional<std::uint32_t>,
                                                    InTheWay in_the_way) {
  // As a real creation: an entry that is kept makes it fail.
  if (in_the_way == InTheWay::kKept && exists(path)) return nullptr;
  return pretend(path);
}

std::optional<FileStatus> DryRunHost::status(std::string_view path) {
  if (made_.count(key_of(path)) != 0) {
    FileStatus folder;
    folder.is_directory = true;
    return folder;
  }
  return inner_.status(path);
}

bool DryRunHost::set_times(std::string_view, FileTime) { return true; }

bool DryRunHost::exists(std::string_view path) {
  return made_.count(key_of(path)) != 0 || inner_.exists(path);
}

bool DryRunHost::make_directory(std::string_view path) {
  // As a real creation: it fails where an entry of that name is there.
  if (exists(path)) return false;
  made_.insert(key_of(path));
  return true;
}

bool DryRunHost::remove(std::string_view path) {
  open_.erase(key_of(path));
  return true;
}

bool DryRunHost::remove_directory(std::string_view) { return true; }

bool DryRunHost::rename(std::string_view, std::string_view) { return true; }

bool DryRunHost::replace(std::string_view from, std::string_view to) {
  const auto pending = open_.find(key_of(from));
  if (pending != open_.end()) {
    named(to, *pending->second);
    open_.erase(pending);
  }
  return true;
}

std::optional<std::string> DryRunHost::stored_name(std::string_view path) {
  return inner_.stored_name(path);
}

std::optional<std::string> DryRunHost::utf8_name(std::string_view path) {
  return inner_.utf8_name(path);
}

std::optional<std::vector<DirEntry>> DryRunHost::list_directory(std::string_view path,
                                                                const SizeLookup* known) {
  return inner_.list_directory(path, known);
}

std::optional<FileIdentity> DryRunHost::identity(std::string_view path) {
  return inner_.identity(path);
}

std::optional<std::vector<FileIdentity>> DryRunHost::ancestry(std::string_view path) {
  return inner_.ancestry(path);
}

}  // namespace pelmo
