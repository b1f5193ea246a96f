#include "links/icons.h"

#include <gd.h>

#include <climits>
#include <cstdarg>
#include <string>

#include "common/names.h"
#include "common/paths.h"
#include "report/catalogue.h"

namespace pelmo {

namespace {

// The whole content of the file at path; false when it cannot be read or is
// too large for gd's in-memory reader, which takes an int size.
bool read_whole(Host& host, std::string_view path, std::string& data) {
  std::unique_ptr<File> file = host.open(path, OpenMode::kReadBinary);
  if (!file) return false;
  constexpr std::size_t kChunk = 16384;
  for (;;) {
    const std::size_t old_size = data.size();
    data.resize(old_size + kChunk);
    const std::size_t got = file->read(data.data() + old_size, kChunk);
    data.resize(old_size + got);
    if (file->failed() || data.size() > static_cast<std::size_t>(INT_MAX)) return false;
    if (got == 0 || file->at_end()) return true;
  }
}

// The most pixels a side of an icon may have. gd makes room for every pixel
// that a GIF's header claims before it reads one, and only the size is wanted.
constexpr unsigned kMostPixelsASide = 4096;

// False when the GIF's logical screen, which holds its every image, claims a
// side of more than kMostPixelsASide pixels; true for anything else (what is
// no GIF is gd's to refuse).
bool claims_a_small_screen(std::string_view data) {
  if (data.size() < 10 || !data.starts_with("GIF")) return true;
  const auto side = [&](std::size_t at) {
    return static_cast<unsigned char>(data[at]) | static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 8;
  };
  return side(6) <= kMostPixelsASide && side(8) <= kMostPixelsASide;
}

// gd's own warnings ("GD Warning: product of memory allocation ...") would go
// to standard error; a GIF that gd cannot size is reported as #19.
void ignore_gd_message(int, const char*, va_list) {}

// The image's full path in the source web, as #19 names it.
std::string icon_source_path(const RunOptions& options, std::string_view icon_path) {
  std::string full_path = options.web_in_root;
  full_path.append(icon_path);
  to_backslashes(full_path);
  return full_path;
}

}  // namespace

void set_up_link_icons(RunState& state) {
  state.options.icons_enabled = true;
  // The GIFs are read in the source web, never in the output web.
  for (const auto& [path, size] : {std::pair{kLeaveSiteIcon, &state.options.leave_site_icon},
                                   std::pair{kMailIcon, &state.options.mail_icon}}) {
    const auto [width, height] = gif_size(state.host, icon_source_path(state.options, path));
    *size = {width, height};
  }
}

void make_link_icon(RunState& state, const PageContext& page, std::string& pending_icon,
                    std::string_view icon_path) {
  const RunOptions& options = *page.options;
  if (!options.icons_enabled) return;
  const std::string src = relative_path(page.name, icon_path);
  std::string alt(last_component(icon_path));
  strip_extension(alt);
  const IconSize& size = icon_path == kMailIcon ? options.mail_icon : options.leave_site_icon;
  if (size.width != 0 && size.height != 0) {
    pending_icon = format_text(
        "<img src=\"%s\" alt=\"%s\" width=\"%i\" height=\"%i\" border=\"0\">",
        {src, alt, MessageArg::unsigned_number(static_cast<unsigned>(size.width)),
         MessageArg::unsigned_number(static_cast<unsigned>(size.height))});
    return;
  }
  // Only the first icon without a size gets a tag; later ones get none.
  if (state.report.gif_warning_given) return;
  pending_icon = format_text("<img src=\"%s\" alt=\"%s\" border=\"0\">", {src, alt});
  state.report.log.message(19, {icon_source_path(options, icon_path)});
  state.report.gif_warning_given = true;
}

std::string relative_path(std::string_view file_name, std::string_view target) {
  if (target.starts_with('/')) return std::string(target);
  std::string dir(file_name);
  strip_last_component(dir);
  std::string out;
  std::string_view rest = target;
  while (!dir.empty()) {
    // A directory is shared only as a whole name: 'image' is no part of 'images/'.
    if (starts_with_folded(target, dir) && target.size() > dir.size() &&
        target[dir.size()] == '/') {
      rest = target.substr(dir.size() + 1);
      break;
    }
    strip_last_component(dir);
    out.append("../");
  }
  out.append(rest);
  return out;
}

std::pair<int, int> gif_size(Host& host, std::string_view path) {
  std::string data;
  if (!read_whole(host, path, data) || data.empty() || !claims_a_small_screen(data)) return {0, 0};
  gdSetErrorMethod(ignore_gd_message);
  gdImagePtr image = gdImageCreateFromGifPtr(static_cast<int>(data.size()), data.data());
  if (image == nullptr) return {0, 0};
  const int width = gdImageSX(image);
  const int height = gdImageSY(image);
  gdImageDestroy(image);
  if (width <= 0 || height <= 0) return {0, 0};
  return {width, height};
}

}  // namespace pelmo
