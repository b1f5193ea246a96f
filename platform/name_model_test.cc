// The POSIX host's name resolution against a model of its rules, on random
// trees and random changes, in every way of keeping listings. The model is the
// plain reading of the rules: each component is the entry of exactly its
// spelling; else the smallest name in byte order among those equal to it
// ignoring ASCII case; else, for a name in Windows-1252, its UTF-8 text found
// the same two ways. A new entry takes the spelling of its last component as
// given; a rename onto the entry's own name in other case changes its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/names.h"
#include "platform/path_rules.h"
#include "platform/posix_host.h"
#include "testing/temp_dir.h"
#include "testing/listings.h"

namespace pelmo {
namespace {

namespace fs = std::filesystem;

// One entry of the model: a directory with its entries by stored name (in
// byte order, as std::string compares), or a file with its content.
struct Node {
  bool directory = false;
  std::string content;
  std::map<std::string, Node> entries;
};

// Where a path leads in the model.
struct Found {
  std::vector<std::string> dirs;  // stored names of the directories on the way
  std::string name;               // the stored name of the last component, or the name a new entry gets
  Node* node = nullptr;           // the entry; null when none is there
  bool transcoded = false;        // the last component was found through its UTF-8 text
};

// The stored name in dir that stands for wanted; transcoded tells that the
// Windows-1252 step found it.
std::optional<std::string> look_up(const Node& dir, const std::string& wanted, bool& transcoded) {
  transcoded = false;
  const auto in_case = [&dir](const std::string& name) -> std::optional<std::string> {
    if (dir.entries.count(name)) return name;
    for (const auto& [stored, node] : dir.entries) {  // in byte order: the first is the smallest
      if (names_equal(stored, name)) return stored;
    }
    return std::nullopt;
  };
  if (std::optional<std::string> found = in_case(wanted)) return found;
  if (!needs_windows1252_step(wanted)) return std::nullopt;
  std::optional<std::string> found = in_case(windows1252_to_utf8(wanted));
  transcoded = found.has_value();
  return found;
}

class Model {
 public:
  Model() { root_.directory = true; }

  // Resolves the components; empty when a directory on the way is missing.
  std::optional<Found> resolve(const std::vector<std::string>& parts) {
    Found found;
    Node* dir = &root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      bool transcoded = false;
      const std::optional<std::string> name = look_up(*dir, parts[i], transcoded);
      if (!name) return std::nullopt;
      Node& next = dir->entries.at(*name);
      if (!next.directory) return std::nullopt;
      found.dirs.push_back(*name);
      dir = &next;
    }
    const std::optional<std::string> name = look_up(*dir, parts.back(), found.transcoded);
    found.name = name ? *name : parts.back();
    found.node = name ? &dir->entries.at(*name) : nullptr;
    parent_ = dir;
    return found;
  }
  // The directory that holds the entry of the last resolve.
  Node& parent() { return *parent_; }
  Node& root() { return root_; }

 private:
  Node root_;
  Node* parent_ = nullptr;
};

// The pieces that names are made of: letters in both cases, a Windows-1252 byte
// ('\xE9' and '\xC9', the letters e and E with acute), and the UTF-8 text of those.
const char* const kPieces[] = {"a", "A", "b", "B", "\xE9", "\xC9", "\xC3\xA9", "\xC3\x89"};

class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed) {}
  std::uint32_t below(std::uint32_t n) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % n;
  }
  std::string name() {
    std::string text = kPieces[below(std::size(kPieces))];
    if (below(2) == 0) text += kPieces[below(std::size(kPieces))];
    return text;
  }
  std::vector<std::string> path() {
    std::vector<std::string> parts(1 + below(3));
    for (std::string& part : parts) part = name();
    return parts;
  }

 private:
  std::uint32_t state_;
};

std::string shown(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += '/';
    for (char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        text += c;
      } else {
        static const char kHex[] = "0123456789ABCDEF";
        text += "\\x";
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
      }
    }
  }
  return text;
}

class NameModel : public ::testing::TestWithParam<Listings> {
 protected:
  std::string at(const std::vector<std::string>& parts) const {
    std::string path = dir_.path().string();
    for (const std::string& part : parts) path += "\\" + part;
    return path;
  }

  // Lays out a random tree on disk before the host looks at it, with names
  // that differ only in case side by side, which the host itself never makes.
  void seed_tree(Random& random) {
    const auto fill = [&](auto& self, Node& dir, const fs::path& path, int depth) -> void {
      const std::uint32_t count = random.below(10);
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::string name = random.name();
        if (dir.entries.count(name)) continue;
        Node& node = dir.entries[name];
        if (depth < 2 && random.below(2) == 0) {
          node.directory = true;
          fs::create_directory(path / name);
          self(self, node, path / name, depth + 1);
        } else {
          node.content = "seed " + std::to_string(next_id_++);
          std::ofstream(path / name, std::ios::binary) << node.content;
        }
      }
    };
    fill(fill, model_.root(), dir_.path(), 0);
  }

  // Every answer of the host about parts agrees with the model.
  void check(const std::vector<std::string>& parts, const std::string& history) {
    const std::string path = at(parts);
    const std::optional<Found> want = model_.resolve(parts);
    const bool there = want && want->node;
    const std::string label = history + "\n  then " + shown(parts);
    ASSERT_EQ(host_->exists(path), there) << label << ": exists";
    std::optional<std::string> stored;
    if (there) stored = want->transcoded ? utf8_to_windows1252(want->name) : want->name;
    ASSERT_EQ(host_->stored_name(path), stored) << label << ": stored_name";
    const std::optional<FileStatus> status = host_->status(path);
    ASSERT_EQ(status.has_value(), there) << label << ": status";
    if (!there) return;
    ASSERT_EQ(status->is_directory, want->node->directory) << label << ": status";
    if (want->node->directory) return;
    std::unique_ptr<File> file = host_->open(path, OpenMode::kReadBinary);
    ASSERT_TRUE(file) << label << ": open";
    std::string content(256, '\0');
    content.resize(file->read(content.data(), content.size()));
    ASSERT_EQ(content, want->node->content) << label << ": the entry read";
  }

  // One change through the host, made in the model too; returns what it was.
  std::string change(Random& random) {
    const std::vector<std::string> p = random.path();
    const std::string path = at(p);
    std::optional<Found> f = model_.resolve(p);
    switch (random.below(5)) {
      case 0: {  // write a file: an entry in other case is written, else one is created
        const std::string content = "write " + std::to_string(next_id_++);
        std::unique_ptr<File> out = host_->open(path, OpenMode::kWriteBinary);
        const bool can = f && !(f->node && f->node->directory);
        EXPECT_EQ(out != nullptr, can) << "write " << shown(p);
        if (out) {
          out->write(content.data(), content.size());
          EXPECT_TRUE(out->close());
        }
        if (can) {
          Node& node = f->node ? *f->node : model_.parent().entries[f->name];
          node.content = content;
        }
        return "write " + shown(p);
      }
      case 1: {  // a directory: one in any case counts as existing
        const bool can = f && !f->node;
        EXPECT_EQ(host_->make_directory(path), can) << "mkdir " << shown(p);
        if (can) model_.parent().entries[f->name].directory = true;
        return "mkdir " + shown(p);
      }
      case 2: {  // remove a file
        const bool can = f && f->node && !f->node->directory;
        EXPECT_EQ(host_->remove(path), can) << "remove " << shown(p);
        if (can) model_.parent().entries.erase(f->name);
        return "remove " + shown(p);
      }
      case 3: {  // rename, never over another entry; onto its own name it changes the case
        std::vector<std::string> q = random.below(3) == 0 ? p : random.path();
        if (random.below(3) == 0 && f && f->node) {
          // The same entry in other case: each letter may flip.
          q = p;
          for (char& c : q.back()) {
            if (random.below(2) != 0) continue;
            if (c >= 'a' && c <= 'z') {
              c = static_cast<char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
              c = static_cast<char>(c - 'A' + 'a');
            }
          }
        }
        const bool done = host_->rename(path, at(q));
        std::optional<Found> from = model_.resolve(p);
        bool can = from && from->node;
        Node* from_parent = can ? &model_.parent() : nullptr;
        std::optional<Found> to = model_.resolve(q);
        Node* to_parent = to ? &model_.parent() : nullptr;
        can = can && to;
        if (can && to->node) can = to->node == from->node;  // only a change of case meets a name
        if (can && from->node->directory && !to->node) {
          // A directory cannot move into itself.
          std::vector<std::string> whole = from->dirs;
          whole.push_back(from->name);
          can = !(to->dirs.size() >= whole.size() &&
                  std::equal(whole.begin(), whole.end(), to->dirs.begin()));
        }
        EXPECT_EQ(done, can) << "rename " << shown(p) << " " << shown(q);
        if (can) {
          const std::string new_name = to->node ? q.back() : to->name;
          Node moved = std::move(*from->node);
          from_parent->entries.erase(from->name);
          to_parent->entries[new_name] = std::move(moved);
        }
        return "rename " + shown(p) + " " + shown(q);
      }
      default:
        if (random.below(4) == 0) {
          host_->end_steps();
          return "end steps";
        }
        host_->begin_step();
        return "step";
    }
  }

  testing::TempDir dir_;
  std::unique_ptr<PosixHost> host_ = std::make_unique<PosixHost>(GetParam());
  Model model_;
  int next_id_ = 0;
};

TEST_P(NameModel, HostResolvesAsTheRulesSay) {
  for (std::uint32_t round = 0; round < 12; ++round) {
    const std::uint32_t seed = 977 * round + 13;
    Random random(seed);
    // A fresh tree and host each round: the tree is laid out from outside first.
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    model_ = Model();
    seed_tree(random);
    host_ = std::make_unique<PosixHost>(GetParam());
    std::string history = "round " + std::to_string(round) + " (seed " + std::to_string(seed) + "):";
    for (int op = 0; op < 80; ++op) {
      history += "\n  " + change(random);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << history;
        return;
      }
      for (int query = 0; query < 12; ++query) {
        check(random.path(), history);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    host_->end_steps();
  }
}

INSTANTIATE_TEST_SUITE_P(Host, NameModel, testing::all_listings(), testing::listings_name);

}  // namespace
}  // namespace pelmo
