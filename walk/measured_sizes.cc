#include "walk/measured_sizes.h"

#include <algorithm>

#include "common/paths.h"
#include "platform/path_rules.h"
#include "report/log.h"
#include "report/statistics.h"

namespace pelmo {

MeasuredSizes::MeasuredSizes(RunState& state) : files_(state.files), current_(state.replaced + 1) {
  // Either separator may stand between the components of a root: a listing
  // asks by the root as given (the tree sums) or with '\' throughout (the
  // stale targets' scan), and both name the same folders.
  in_.dir = as_directory(state.options.web_in_root);
  out_.dir = as_directory(state.options.web_out_root);
  to_backslashes(in_.dir);
  to_backslashes(out_.dir);
  if (const std::optional<FileIdentity> log = state.host.identity(kLogFileName)) {
    log_inode_ = log->inode;
  } else if (state.host.exists(kLogFileName)) {
    // A log that is there but cannot be told apart: no size is given at all.
    disabled_ = true;
  }
}

std::optional<std::int64_t> MeasuredSizes::known_size(std::string_view dir, std::string_view name,
                                                      std::uint64_t inode) const {
  // A stored name holding a '\' is no record's: the walk reads it as a separator.
  if (disabled_ || log_inode_ == inode || name.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  if (!any_asked_ || dir != last_dir_) {
    any_asked_ = true;
    last_dir_.assign(dir);
    unified_dir_.assign(dir);
    to_backslashes(unified_dir_);
    for (Below* root : {&in_, &out_}) {
      root->holds = unified_dir_.starts_with(root->dir);
      if (!root->holds) continue;
      root->name.assign(dir.substr(root->dir.size()));
      std::replace(root->name.begin(), root->name.end(), '\\', '/');
      root->base = root->name.size();
    }
  }
  const std::optional<std::int64_t> source = size_below(in_, false, name);
  const std::optional<std::int64_t> target = size_below(out_, true, name);
  if (source && target && *source != *target) return std::nullopt;
  return source ? source : target;
}

std::optional<std::int64_t> MeasuredSizes::size_below(Below& root, bool target,
                                                      std::string_view name) const {
  if (!root.holds) return std::nullopt;
  root.name.resize(root.base);
  root.name += name;
  // Only the record of exactly this spelling: one in other case or in
  // Windows-1252 may have reached a file of another name (and its target
  // takes the stored name).
  const SiteFile* file = files_.find(root.name);
  if (file == nullptr || file->name != root.name || file->unreadable ||
      needs_windows1252_step(file->name)) {
    return std::nullopt;
  }
  if ((target ? file->target_taken : file->source_taken) != current_) return std::nullopt;
  return target ? file->target_size : file->source_size;
}

}  // namespace pelmo
