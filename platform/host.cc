// The compound service, written once for every Host on its primitives.
#include "platform/host.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/path_rules.h"
#include "platform/text_stream.h"

namespace pelmo {

std::unique_ptr<File> Host::open(std::string_view path, OpenMode mode) {
  const bool writing = mode == OpenMode::kWriteText || mode == OpenMode::kWriteBinary;
  std::unique_ptr<File> file = open_binary(path, writing);
  if (!file) return nullptr;
  if (mode == OpenMode::kReadText) return make_text_reader(std::move(file));
  if (mode == OpenMode::kWriteText) return make_text_writer(std::move(file));
  return file;
}

// The null device keeps nothing, so there is nothing to translate either.
std::unique_ptr<File> Host::open_null() { return make_null_file(); }

std::unique_ptr<File> Host::open_new(std::string_view path, OpenMode mode,
                                     std::optional<std::uint32_t> permissions, InTheWay in_the_way) {
  std::unique_ptr<File> file = create_new_binary(path, permissions, in_the_way);
  if (!file) return nullptr;
  if (mode == OpenMode::kWriteText) return make_text_writer(std::move(file));
  return file;
}

std::unique_ptr<File> Host::create_new_binary(std::string_view path,
                                              std::optional<std::uint32_t> permissions,
                                              InTheWay in_the_way) {
  // A host without an exclusive creation of its own: what remove() and open_binary() give.
  static_cast<void>(permissions);
  if (exists(path) && (in_the_way == InTheWay::kKept || !remove(path))) return nullptr;
  return open_binary(path, true);
}

std::optional<std::vector<FileIdentity>> Host::ancestry(std::string_view path) {
  const std::optional<FileStatus> st = status(path);
  if (!st || !st->is_directory) return std::nullopt;
  const std::optional<FileIdentity> own = identity(path);
  if (!own) return std::nullopt;
  return std::vector<FileIdentity>{*own};
}

std::unique_ptr<File> Host::open_unnamed(std::string_view path, OpenMode mode,
                                         std::optional<std::uint32_t> permissions) {
  std::unique_ptr<File> file = open_unnamed_binary(path, permissions);
  if (!file) return nullptr;
  if (mode == OpenMode::kWriteText) return make_text_writer(std::move(file));
  return file;
}

namespace {

// Eight bytes of name from skip on as a number that orders as the bytes do
// (unsigned, the first one highest); a shorter name reads zeros past its end.
std::uint64_t name_head(std::string_view name, std::size_t skip) {
  std::uint64_t head = 0;
  if (skip + 8 <= name.size()) {
    // Eight bytes there: one load, its bytes put first to last.
    std::memcpy(&head, name.data() + skip, 8);
    if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
    return head;
  }
  for (std::size_t i = skip; i < skip + 8; ++i) {
    const std::uint64_t byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    head = (head << 8) | byte;
  }
  return head;
}

// The length of the leading bytes that every name shares.
std::size_t shared_prefix(const std::vector<DirEntry>& entries) {
  if (entries.empty()) return 0;
  const std::string_view first = entries.front().name;
  std::size_t shared = first.size();
  for (const DirEntry& entry : entries) {
    const std::string_view name = entry.name;
    std::size_t i = 0;
    while (i < shared && i < name.size() && name[i] == first[i]) ++i;
    shared = i;
    if (shared == 0) break;
  }
  return shared;
}

}  // namespace

// Positions are sorted, so no entry moves more than once, by sixteen bytes of
// each name as two numbers, so that most comparisons never reach the texts:
// the sixteen after the bytes that every name shares ("page0001.htm", "page0002.htm").
std::vector<DirEntry> in_name_order(std::vector<DirEntry> entries) {
  struct Place {
    std::uint64_t head;  // the name's first eight bytes after the shared ones, big end first, zeros after its end
    std::uint64_t next;  // the eight after those
    std::size_t index;
  };
  const std::size_t skip = shared_prefix(entries);
  std::vector<Place> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = {name_head(entries[i].name, skip), name_head(entries[i].name, skip + 8), i};
  }
  std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return entries[a.index].name < entries[b.index].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const Place& place : order) sorted.push_back(std::move(entries[place.index]));
  return sorted;
}

}  // namespace pelmo
