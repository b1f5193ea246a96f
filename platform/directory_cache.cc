#include "platform/directory_cache.h"

#include <algorithm>
#include <utility>

namespace pelmo {
namespace {

// The entry name in dir may be a directory, made, removed or moved: the lists
// kept for it and for those below it are dropped (read again when needed).
// Every path that begins with the entry's path sorts from the first one not
// less than it, so one search mostly tells that there is none; below is room
// for that path. True when a list was dropped.
template <typename Lists>
bool drop_lists_of(Lists& lists, std::string_view dir, std::string_view name, std::string& below) {
  below.assign(dir == "." ? std::string_view() : dir);
  if (!below.empty() && below.back() != '/') below += '/';
  below += name;
  auto first = lists.lower_bound(below);
  if (first == lists.end() || !std::string_view(first->first).starts_with(below)) return false;
  const std::size_t before = lists.size();
  if (first->first.size() == below.size()) lists.erase(first);  // the entry's own list
  below += '/';
  first = lists.lower_bound(below);
  below.back() = char('/' + 1);
  lists.erase(first, lists.lower_bound(below));
  return lists.size() != before;
}

}  // namespace

void NameNumbers::insert(std::string_view name) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  if (place(number(name))) ++used_;
}

bool NameNumbers::may_hold(std::string_view name) const {
  if (slots_.empty()) return false;
  const std::uint32_t n = number(name);
  for (std::size_t i = start(n);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == n) return true;
    if (slots_[i] == 0) return false;
  }
}

std::uint32_t NameNumbers::number(std::string_view name) {
  const auto n = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(hash_name(name)) * 0x9E3779B97F4A7C15u) >> 32);
  return n == 0 ? 1 : n;
}

bool NameNumbers::place(std::uint32_t n) {
  for (std::size_t i = start(n);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == n) return false;
    if (slots_[i] == 0) {
      slots_[i] = n;
      return true;
    }
  }
}

void NameNumbers::grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
  for (const std::uint32_t n : old) {
    if (n != 0) place(n);
  }
}

std::optional<DirectoryCache::Similar> DirectoryCache::similar(std::string_view dir_text,
                                                               std::string_view wanted) {
  const std::string dir(dir_text);
  if (trusting_) {
    auto it = trusted_.find(dir);
    if (it == trusted_.end()) {
      std::optional<Names> names = read_names(dir);
      if (!names) return std::nullopt;
      it = trusted_.emplace(dir, std::move(*names)).first;
    }
    return pick(it->second, wanted);
  }
  if (const Watched* made = made_list(dir)) return pick(made->names, wanted);
  if (watching()) {
    const int wd = watch(dir);
    if (wd == kMissing) return std::nullopt;
    if (wd >= 0) {
      if (listings_.find(wd) == listings_.end()) {
        NameNumbers numbers;
        std::optional<Names> names = read_names(dir, &numbers);
        if (!names) return std::nullopt;
        listings_.emplace(wd, Watched{std::move(*names), std::move(numbers)});
        drain();  // changes made while the directory was being read
      }
      const auto it = listings_.find(wd);
      if (it != listings_.end()) return pick(it->second.names, wanted);
    }
  }
  const std::optional<Names> names = read_names(dir);
  if (!names) return std::nullopt;
  return pick(*names, wanted);
}

std::optional<DirectoryCache::Similar> DirectoryCache::known_similar(std::string_view dir,
                                                                     std::string_view wanted) {
  if (trusting_) {
    const auto it = trusted_.find(std::string(dir));
    if (it == trusted_.end()) return std::nullopt;
    return pick(it->second, wanted);
  }
  if (const Watched* made = made_list(dir)) return pick(made->names, wanted);
  if (!stepping_ || !polled_) return std::nullopt;
  const int* watched = step_watches_.find(dir);
  if (watched == nullptr) return std::nullopt;
  const auto it = listings_.find(*watched);
  if (it == listings_.end()) return std::nullopt;
  return pick(it->second.names, wanted);
}

void DirectoryCache::changed(std::string_view dir, std::string_view name, bool added) {
  if (trusting_) {
    const auto it = trusted_.find(std::string(dir));
    if (it != trusted_.end()) {
      if (added) {
        add(it->second, name);
      } else {
        drop(it->second, name);
      }
    }
    drop_lists_of(trusted_, dir, name, below_);
    return;
  }
  if (!made_.empty()) {
    ++made_changes_;
    if (Watched* made = made_list(dir)) {
      if (added) {
        add(*made, name);
      } else {
        drop(made->names, name);
      }
    }
    if (drop_lists_of(made_, dir, name, below_)) last_made_ = nullptr;
  }
  if (!stepping_ || !polled_) return;  // the next lookup reads the reports anyway
  const int* watched = step_watches_.find(dir);
  if (watched == nullptr) {
    // A list kept under another path may hold dir: read the reports. (A made
    // directory is watched under no path of its own, but may be under another.)
    polled_ = false;
    return;
  }
  const auto it = listings_.find(*watched);
  if (it == listings_.end()) return;
  if (added) {
    add(it->second, name);
  } else {
    drop(it->second.names, name);
  }
}

bool DirectoryCache::known_absent(std::string_view dir, std::string_view name) {
  if (trusting_) return false;
  if (const Watched* made = made_list(dir)) return !made->numbers.may_hold(name);
  if (!stepping_ || !polled_ || !calls_.reporting()) return false;
  const int* watched = step_watches_.find(dir);
  if (watched == nullptr) return false;
  const auto it = listings_.find(*watched);
  return it != listings_.end() && !it->second.numbers.may_hold(name);
}

bool DirectoryCache::made_absent(std::string_view dir, std::string_view name) {
  const Watched* made = made_list(dir);
  return made != nullptr && !made->numbers.may_hold(name);
}

void DirectoryCache::made_directory(std::string_view path) {
  if (!keeps_made_) return;
  ++made_changes_;
  made_.insert_or_assign(std::string(path), Watched{});
  last_made_ = nullptr;
  last_unmade_known_ = false;
}

// The lookups of one step mostly ask about two directories, the source's and
// the target's: the last list found, and the last directory that has none,
// answer again without a search.
DirectoryCache::Watched* DirectoryCache::made_list(std::string_view dir) {
  if (made_.empty()) return nullptr;
  if (last_made_ != nullptr && last_made_->first == dir) return &last_made_->second;
  if (last_unmade_known_ && last_unmade_ == dir) return nullptr;
  const auto it = made_.find(dir);
  if (it == made_.end()) {
    last_unmade_.assign(dir);
    last_unmade_known_ = true;
    return nullptr;
  }
  last_made_ = &*it;
  return &it->second;
}

void DirectoryCache::begin_step() {
  stepping_ = true;
  polled_ = false;
  step_watches_.clear();
}

void DirectoryCache::end_steps() {
  stepping_ = false;
  polled_ = false;
  step_watches_.clear();
}

int DirectoryCache::watch(const std::string& dir) {
  if (!must_poll()) {
    if (const int* watched = step_watches_.find(dir)) return *watched;
  }
  const int wd = calls_.watch(dir);
  if (wd < 0) return wd;
  if (must_poll()) {
    drain();
    polled_ = true;
  }
  if (stepping_) step_watches_.set(dir, wd);
  return wd;
}

// A forked child shares the parent's reports, so it drops what it inherited
// and watches on its own; a step that has read the reports was begun in this
// process.
bool DirectoryCache::watching() {
  if (must_poll() && calls_.end_inherited_reports()) {
    listings_.clear();
    step_watches_.clear();
    unavailable_ = false;  // the parent could watch, so this process can try
  }
  if (!calls_.reporting() && !unavailable_) unavailable_ = !calls_.start_reports();
  return calls_.reporting();
}

void DirectoryCache::drain() {
  const auto take = [this](const NameCalls::Change& change) { apply(change); };
  calls_.read_changes(take);
}

void DirectoryCache::apply(const NameCalls::Change& change) {
  if (change.kind == NameCalls::Change::kLost) {
    listings_.clear();  // changes were lost: every list is read anew
    return;
  }
  if (change.kind == NameCalls::Change::kUnwatched) {
    step_watches_.erase_if([&](int wd) { return wd == change.watch; });
  }
  const auto it = listings_.find(change.watch);
  if (it == listings_.end()) return;
  switch (change.kind) {
    case NameCalls::Change::kUnwatched:
    case NameCalls::Change::kGone:
      listings_.erase(it);
      break;
    case NameCalls::Change::kAdded:
      add(it->second, change.name);
      break;
    case NameCalls::Change::kRemoved:
      drop(it->second.names, change.name);
      break;
    case NameCalls::Change::kLost:
      break;
  }
}

void DirectoryCache::add(Names& names, std::string_view name) {
  if (!has_capital(name)) return;
  std::vector<std::string>& same = names.try_emplace(std::string(name)).first->second;
  if (std::find(same.begin(), same.end(), name) == same.end()) same.emplace_back(name);
}

// A name that leaves keeps its number: that only sends a later lookup to the disk.
void DirectoryCache::add(Watched& watched, std::string_view name) {
  watched.numbers.insert(name);
  add(watched.names, name);
}

void DirectoryCache::drop(Names& names, std::string_view name) {
  if (!has_capital(name)) return;
  const auto key = names.find(name);
  if (key == names.end()) return;
  std::erase(key->second, name);
  if (key->second.empty()) names.erase(key);
}

std::optional<DirectoryCache::Names> DirectoryCache::read_names(const std::string& dir,
                                                                NameNumbers* numbers) {
  Names names;
  const auto take = [&](std::string_view name) {
    if (numbers != nullptr) numbers->insert(name);
    if (!has_capital(name)) return;
    names.try_emplace(std::string(name)).first->second.emplace_back(name);
  };
  if (!calls_.read_names(dir, take)) return std::nullopt;
  ++reads_;
  return names;
}

DirectoryCache::Similar DirectoryCache::pick(const Names& names, std::string_view wanted) {
  if (names.empty()) return Similar();  // mostly so in a target directory
  const auto it = names.find(wanted);
  return it == names.end() ? Similar() : it->second;
}

}  // namespace pelmo
