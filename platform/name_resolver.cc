#include "platform/name_resolver.h"

#include <utility>

namespace pelmo {
namespace {

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(fold_ascii(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

std::string join_host_text(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

Resolver::Resolver(Listings listings, std::unique_ptr<NameCalls> calls)
    : calls_(std::move(calls)), cache_(listings, *calls_) {}

const Lookup* Resolver::prepare(std::string_view path, std::size_t place) {
  Lookup& look = prepared_[place];
  return normal_host_path(path, look) ? &look : nullptr;
}

std::optional<Resolved> Resolver::resolve(const Lookup& look, bool exact_missed) {
  if (std::optional<Resolved> known = resolve_known(look, exact_missed)) return known;
  if (look.count == 0) return std::nullopt;
  Resolved r = as_spelt(look, exact_missed);
  if (r.found || r.name == "..") return r;
  // Mostly only the last component is missing, so the parent is tried as
  // spelt first; only when it is not there is each component resolved.
  std::optional<DirectoryCache::Similar> similar = cache_.similar(here(r.dir), r.name);
  if (!similar && look.count > 1) {
    std::optional<std::string> walked = walk(look);
    if (!walked) return std::nullopt;
    if (*walked != r.dir) {
      // A directory on the way is stored in other case: the name as spelt
      // is looked for in it before any other spelling.
      r.dir = std::move(*walked);
      if (exact_exists(r.path())) {
        r.found = true;
        return r;
      }
    }
    similar = cache_.similar(here(r.dir), r.name);
  }
  if (!similar) return std::nullopt;
  if (!r.dir.empty()) saw(r.dir);  // it was listed or watched, so it is there
  // A name the list now tells missing in every letter case needs no look at
  // its folded spelling either.
  if (!needs_windows1252_step(r.name) && cache_.known_absent(here(r.dir), r.name)) return r;
  settle(r, std::move(*similar));
  return r;
}

std::optional<Resolved> Resolver::resolve_known(const Lookup& look, bool exact_missed) {
  if (look.count == 0 || look.name() == "..") return std::nullopt;
  std::optional<DirectoryCache::Similar> similar =
      cache_.known_similar(here(look.parent()), look.name());
  if (!similar) return std::nullopt;
  Resolved r = as_spelt(look, exact_missed);
  // A name the list tells missing in every letter case needs no look at its
  // folded spelling either.
  if (!r.found && (needs_windows1252_step(r.name) || !cache_.known_absent(here(r.dir), r.name))) {
    settle(r, std::move(*similar));
  }
  return r;
}

bool Resolver::known_missing(const Lookup& look) {
  if (!stepping_ || look.count == 0 || look.name() == ".." || needs_windows1252_step(look.name())) {
    return false;
  }
  if (!cache_.known_absent(here(look.parent()), look.name())) return false;
  // The directory is watched, or was made here, so it is there.
  if (!look.parent().empty()) saw(look.parent());
  return true;
}

bool Resolver::made_free(const Lookup& look) {
  if (look.count == 0) return false;
  const std::string_view name = look.name();
  return name != ".." && !needs_windows1252_step(name) && cache_.made_absent(here(look.parent()), name);
}

Resolved Resolver::as_spelt(const Lookup& look, bool exact_missed) {
  Resolved r;
  r.name = look.name();
  r.dir = look.parent();
  r.found = !exact_missed && exact_exists(look.text);
  return r;
}

bool Resolver::exact_exists(const std::string& text) {
  if (stepping_) {
    if (const Known* known = facts_.find(text)) return known->fact != Fact::kMissing;
  }
  const NameCalls::Presence presence = calls_->look(text);
  const bool there = presence == NameCalls::Presence::kThere;
  if (stepping_ && presence != NameCalls::Presence::kUnknown) {
    facts_.set(text, {there ? Fact::kThere : Fact::kMissing});
  }
  return there;
}

void Resolver::saw(std::string_view text, std::optional<std::int64_t> file_size) {
  if (!stepping_) return;
  facts_.set(text, file_size ? Known{Fact::kFile, *file_size} : Known{Fact::kThere});
  // An entry was reached through its directory, so that is there too.
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return;
  const std::string_view parent = text.substr(0, slash);
  const Known* known = facts_.find(parent);
  if (known == nullptr || known->fact == Fact::kMissing) facts_.set(parent, {Fact::kThere});
}

void Resolver::created(const std::string& path) {
  // Another text may name the same entry through a link: what was missing may be there now.
  facts_.erase_if([](const Known& known) { return known.fact == Fact::kMissing; });
  saw(path);
  changed(path, true);
}

void Resolver::made_directory(const std::string& path) {
  created(path);
  cache_.made_directory(path);
}

void Resolver::removed(const std::string& path) {
  facts_.clear();
  changed(path, false);
}

void Resolver::moved(const std::string& from, const std::string& to) {
  facts_.clear();
  changed(from, false);
  changed(to, true);
  cache_.forget_paths();  // a directory may have moved, and every path below it
  saw(to);
}

void Resolver::begin_step() {
  stepping_ = true;
  facts_.clear();
  cache_.begin_step();
}

void Resolver::end_steps() {
  stepping_ = false;
  facts_.clear();
  cache_.end_steps();
}

void Resolver::changed(const std::string& path, bool added) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    cache_.changed(".", path, added);
  } else {
    const std::string_view text = path;
    cache_.changed(slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1), added);
  }
}

// When nothing stands for the name, a name in Windows-1252 is looked for once
// more as its UTF-8 text, as Windows reads a program's ANSI path.
void Resolver::settle(Resolved& r, DirectoryCache::Similar names) {
  settle_case(r, std::move(names));
  if (r.found || !needs_windows1252_step(r.name)) return;
  Resolved utf8{r.dir, windows1252_to_utf8(r.name), false};
  if (exact_exists(utf8.path())) {
    utf8.found = true;
  } else {
    std::optional<DirectoryCache::Similar> similar = cache_.similar(here(r.dir), utf8.name);
    if (!similar) return;
    settle_case(utf8, std::move(*similar));
    if (!utf8.found) return;
  }
  r.name = std::move(utf8.name);
  r.found = true;
  r.transcoded = true;
}

void Resolver::settle_case(Resolved& r, DirectoryCache::Similar names) {
  if (has_capital(r.name)) {
    std::string lower = folded(r.name);
    if (exact_exists(join_host_text(r.dir, lower))) names.push_back(std::move(lower));
  }
  if (names.empty()) return;
  // The exact entry wins even where only a stat missed it (a link that leads nowhere).
  if (exact_exists(r.path())) {
    r.found = true;
    return;
  }
  const std::optional<std::string_view> name = choose_name(names, r.name);
  if (!name) return;
  r.name = *name;
  r.found = true;
}

std::optional<std::string> Resolver::walk(const Lookup& look) {
  std::string dir = look.absolute ? "/" : "";
  std::string_view rest = look.parent();
  if (look.absolute) rest.remove_prefix(1);
  if (const std::size_t spelt = spelt_prefix(look); spelt != 0) {
    dir.assign(look.text, 0, spelt);
    rest = spelt == look.parent().size() ? std::string_view() : look.parent().substr(spelt + 1);
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const std::string exact = join_host_text(dir, part);
    if (part == ".." || exact_exists(exact)) {
      dir = exact;
      continue;
    }
    std::optional<DirectoryCache::Similar> similar = cache_.similar(here(dir), part);
    if (!similar) return std::nullopt;
    Resolved r{dir, std::string(part), false};
    settle(r, std::move(*similar));
    if (!r.found) return std::nullopt;
    dir = r.path();
  }
  return dir;
}

// A part is there only when every shorter one is, so it is found by halving,
// not by a look at each level: a path n directories deep costs about log n
// looks, not n.
std::size_t Resolver::spelt_prefix(const Lookup& look) {
  const std::string_view parent = look.parent();
  ends_.clear();
  for (std::size_t i = look.absolute ? 1 : 0; i <= parent.size(); ++i) {
    if (i == parent.size() || parent[i] == '/') ends_.push_back(i);
  }
  const auto there = [&](std::size_t k) {
    probe_.assign(look.text, 0, ends_[k - 1]);
    return exact_exists(probe_);
  };
  // Components [0, low) are there and [high, n) are not, for the parts tried.
  std::size_t low = 0;
  std::size_t high = ends_.size() + 1;
  // From the deep end, where the missing part mostly is, in growing strides.
  for (std::size_t stride = 1, k = ends_.size(); k > low; stride *= 2) {
    if (there(k)) {
      low = k;
      break;
    }
    high = k;
    k = k > stride ? k - stride : 0;
  }
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    if (there(mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low == 0 ? 0 : ends_[low - 1];
}

}  // namespace pelmo
