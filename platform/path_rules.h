// Pure rules on the program's path texts, shared by every Host: separators,
// the lexical normal form, the length limit, the null device, and the choice
// of one stored name among the entries that equal a wanted name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

// The longest path text a service accepts, counted on the text as given.
inline constexpr std::size_t kMaxPathBytes = 4095;

// A path after the lexical normal form: no empty or '.' components, '..' only
// at the front of a relative path.
struct NormalPath {
  bool absolute = false;                 // began with a separator
  std::vector<std::string> components;   // what remains, in order
  bool operator==(const NormalPath&) const = default;
};

// True for both separators, '\' and '/'.
constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

// The texts between separators, empty ones included ("/a" gives "", "a").
std::vector<std::string_view> split_components(std::string_view path);

// The normal form; empty for the empty text, a text over kMaxPathBytes, or one holding a NUL byte.
std::optional<NormalPath> normalise_path(std::string_view path);

// The host's text for a normal path: '/' between components; "/" or "." when none is left.
std::string host_path_text(const NormalPath& path);

// The host text of a path's normal form, built in one pass, with where its
// components lie: what a host needs for every lookup, without a text per component.
struct HostPath {
  std::string text;          // as host_path_text gives it
  bool absolute = false;     // began with a separator
  std::size_t count = 0;     // components of the normal form
  std::size_t last = 0;      // offset of the last one in text, when there is one

  // The last component; empty when there is none.
  std::string_view name() const;
  // The host text of every component but the last: "" (the current directory) or "/" when none.
  std::string_view parent() const;
};

// The normal form as host text; empty exactly where normalise_path is.
std::optional<HostPath> normal_host_path(std::string_view path);
// The same into host, whose text keeps its memory; false where normalise_path is empty.
bool normal_host_path(std::string_view path, HostPath& host);

// True when the path text is "nul" in any letter case: the null device of a
// Windows host (a POSIX host takes it as an ordinary name).
bool is_null_device(std::string_view path);

// The entry among names that stands for wanted: the exact spelling first, else
// the smallest in plain byte order of those equal ignoring ASCII case; empty when none is.
std::optional<std::string_view> choose_name(std::span<const std::string> names,
                                            std::string_view wanted);

// True when name holds a byte from 0x80 up and is not valid UTF-8: a name in
// Windows-1252, as a page made on Windows may write it.
bool needs_windows1252_step(std::string_view name);

// The Windows-1252 text name in UTF-8 (its five undefined bytes as U+0081,
// U+008D, U+008F, U+0090, U+009D), as Windows reads a program's ANSI path.
std::string windows1252_to_utf8(std::string_view name);

// The reverse: the Windows-1252 bytes of a UTF-8 text; empty when a character has none.
std::optional<std::string> utf8_to_windows1252(std::string_view name);

}  // namespace pelmo
