// The STATISTICS section: savings on the HTML and on the whole tree.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/console.h"
#include "platform/host.h"

namespace pelmo {

// What the STATISTICS section reports on.
struct StatisticsInput {
  std::int64_t html_before = 0;   // bytes of the reached HTML sources
  std::int64_t html_after = 0;    // bytes of their targets
  bool trees = true;              // the whole trees are summed too (no run-time components)
  std::string_view web_in_root;   // the source web's directory
  std::string_view web_out_root;  // the target directory
  const SizeLookup* known = nullptr;  // sizes the run already measured, by tree_size's paths
};

// Sizes of files that the run measured, by the path texts that tree_size
// builds: the root as tree_size is handed it, then the stored names, joined by '\'.
class KnownSizes final : public SizeLookup {
 public:
  // Records that the file name (below root, '/' or '\' between its parts) holds size bytes.
  // The same path recorded with two sizes is not known at all.
  void add(std::string_view root, std::string_view name, std::int64_t size);
  // A file number whose size is never given from here (a file still growing, as the log).
  void exclude(std::uint64_t inode) { excluded_ = inode; }
  // Number of paths recorded.
  std::size_t size() const { return count_; }
  std::optional<std::int64_t> known_size(std::string_view dir, std::string_view name,
                                         std::uint64_t inode) const override;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Files = std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>>;
  static constexpr std::int64_t kUnknown = -1;  // recorded twice with two sizes

  std::unordered_map<std::string, Files, Hash, std::equal_to<>> directories_;
  std::size_t count_ = 0;
  std::optional<std::uint64_t> excluded_;
  // The directory asked last, since a listing asks for its entries one by one.
  mutable std::string last_directory_;
  mutable const Files* last_files_ = nullptr;
};

// Prints the STATISTICS section to standard output.
void print_statistics(Host& host, Console& console, const StatisticsInput& input);

// Sum of the sizes of all files below dir (empty: the current directory); a
// regular file whose size known holds is not asked for.
std::int64_t tree_size(Host& host, std::string_view dir, const SizeLookup* known = nullptr);

// "NEGATIVE???", "%ld bytes", "%ld KB", "%.2f MB" or "%.1f GB".
std::string format_size(std::int64_t size);

// 100 minus the truncated percentage of after in before; 100 when before is 0.
int saving_percent(std::int64_t before, std::int64_t after);

}  // namespace pelmo
