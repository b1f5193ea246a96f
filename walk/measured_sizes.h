// The sizes the walk measured, offered to the statistics' tree sums so that a
// file the run read or wrote needs no status call there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "state/run_state.h"

namespace pelmo {

class MeasuredSizes final : public SizeLookup {
 public:
  // The sizes of state's records that still hold: those taken after the walk's
  // last replacement of an entry. The log, which grows to the end, is never one.
  explicit MeasuredSizes(RunState& state);

  // The size of the record that the entry name of the directory dir (a path
  // text as tree_size builds it: a root, then stored names, each ending in '\';
  // '/' and '\' alike between the root's own components) spells exactly, below
  // the WebIn or the WebOut root; empty when there is none, or when both roots
  // give one and the two differ.
  std::optional<std::int64_t> known_size(std::string_view dir, std::string_view name,
                                         std::uint64_t inode) const override;

 private:
  // One root's view of the directory asked last.
  struct Below {
    std::string dir;       // the root as tree_size spells it, with '\' for every '/'
    bool holds = false;    // the directory asked last lies below it
    std::size_t base = 0;  // length of that directory's relative name in name
    std::string name;      // the relative name, '/' between its parts, then the entry's
  };
  // The size recorded for the entry name in the directory asked last, below the root.
  std::optional<std::int64_t> size_below(Below& root, bool target, std::string_view name) const;

  const SiteFileList& files_;
  std::uint32_t current_ = 0;  // the mark of a size taken after the last replacement
  std::optional<std::uint64_t> log_inode_;
  bool disabled_ = false;  // the log is there, but its file number is not known
  // A listing asks for its entries one by one: the directory is taken apart once.
  mutable std::string last_dir_;
  mutable std::string unified_dir_;  // last_dir_ with '\' for every '/'
  mutable bool any_asked_ = false;
  mutable Below in_;   // the WebIn root
  mutable Below out_;  // the WebOut root
};

}  // namespace pelmo
