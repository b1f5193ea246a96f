// The compound service, written once for every Host on its primitives.
#include "platform/host.h"

#include "platform/path_rules.h"
#include "platform/text_stream.h"

namespace pelmo {

std::unique_ptr<File> Host::open(std::string_view path, OpenMode mode) {
  const bool writing = mode == OpenMode::kWriteText || mode == OpenMode::kWriteBinary;
  // The null device keeps nothing, so there is nothing to translate either.
  if (is_null_device(path)) return make_null_file();
  std::unique_ptr<File> file = open_binary(path, writing);
  if (!file) return nullptr;
  if (mode == OpenMode::kReadText) return make_text_reader(std::move(file));
  if (mode == OpenMode::kWriteText) return make_text_writer(std::move(file));
  return file;
}

std::unique_ptr<File> Host::open_new(std::string_view path, OpenMode mode,
                                     std::optional<std::uint32_t> permissions) {
  if (is_null_device(path)) return make_null_file();
  std::unique_ptr<File> file = create_new_binary(path, permissions);
  if (!file) return nullptr;
  if (mode == OpenMode::kWriteText) return make_text_writer(std::move(file));
  return file;
}

std::unique_ptr<File> Host::create_new_binary(std::string_view path,
                                              std::optional<std::uint32_t> permissions) {
  // A host without an exclusive creation of its own: what remove() and open_binary() give.
  static_cast<void>(permissions);
  if (exists(path) && !remove(path)) return nullptr;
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
  if (is_null_device(path)) return nullptr;
  std::unique_ptr<File> file = open_unnamed_binary(path, permissions);
  if (!file) return nullptr;
  if (mode == OpenMode::kWriteText) return make_text_writer(std::move(file));
  return file;
}

}  // namespace pelmo
