// -n / --dry-run: a host that reads as the one it fronts and writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host.h"

namespace pelmo {

// Every read and every question goes to the inner host; every write, creation,
// removal, rename and time stamp is only counted and reported as done. A file
// opened for writing keeps nothing but the count of its bytes, so the walk
// sees the sizes a real run would write.
class DryRunHost final : public Host {
 public:
  explicit DryRunHost(Host& inner) : inner_(inner) {}

  // Bytes by which the tree holding the pretended files would grow: each file
  // that took a name counts its size less that of the entry it would replace.
  std::int64_t growth() const { return growth_; }
  // Folders that a real run would make.
  std::size_t directories_made() const { return made_.size(); }

  std::unique_ptr<File> open_binary(std::string_view path, bool for_writing) override;
  std::unique_ptr<File> open_locked(std::string_view path) override;
  std::unique_ptr<File> open_unnamed_binary(std::string_view path,
                                            std::optional<std::uint32_t> permissions) override;
  std::unique_ptr<File> create_new_binary(std::string_view path,
                                          std::optional<std::uint32_t> permissions,
                                          InTheWay in_the_way) override;
  std::optional<FileStatus> status(std::string_view path) override;
  bool set_times(std::string_view path, FileTime time) override;
  bool exists(std::string_view path) override;
  bool make_directory(std::string_view path) override;
  bool remove(std::string_view path) override;
  bool remove_directory(std::string_view path) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool replace(std::string_view from, std::string_view to) override;
  std::optional<std::string> stored_name(std::string_view path) override;
  std::optional<std::string> utf8_name(std::string_view path) override;
  std::optional<std::vector<DirEntry>> list_directory(std::string_view path,
                                                      const SizeLookup* known = nullptr) override;
  std::optional<FileIdentity> identity(std::string_view path) override;
  std::optional<std::vector<FileIdentity>> ancestry(std::string_view path) override;
  void set_root(std::string_view path, RootKind kind) override { inner_.set_root(path, kind); }
  bool reads_on_any_thread() const override { return inner_.reads_on_any_thread(); }
  void begin_step() override { inner_.begin_step(); }
  void end_steps() override { inner_.end_steps(); }
  void end_run() override { inner_.end_run(); }

  // Called by a pretended file: it took the name path, holding bytes.
  void named(std::string_view path, std::int64_t bytes);

 private:
  std::unique_ptr<File> pretend(std::string_view path);

  Host& inner_;
  // The byte counts of pretended files not yet named, by the path they were opened on.
  std::unordered_map<std::string, std::shared_ptr<std::int64_t>> open_;
  std::set<std::string> made_;  // folders made, by the key of their path
  std::int64_t growth_ = 0;
};

}  // namespace pelmo
