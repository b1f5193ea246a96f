#include "state/site_file_list.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pelmo {
namespace {

// Thousands of names, as a big web lists them: each found again in other letter
// case, the first record kept, none moved by later insertions, the order whole.
TEST(SiteFileListIndex, ManyNamesFoundInAnyCase) {
  SiteFileList list;
  std::vector<SiteFile*> first;
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    std::string name = "Dir" + std::to_string(i % 37) + "/Page" + std::to_string(i) + ".htm";
    names.push_back(name);
    first.push_back(list.add_site_file(name, "ref" + std::to_string(i)));
    ASSERT_NE(first.back(), nullptr);
  }
  ASSERT_EQ(list.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string other = names[i];
    for (char& c : other) c = static_cast<char>(c ^ ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 0x20 : 0));
    bool respelt = false;
    SiteFile* again = list.add_site_file(other, "later", &respelt);
    ASSERT_EQ(again, first[i]) << other;
    EXPECT_TRUE(respelt) << other;
    ASSERT_EQ(list.add_site_file(names[i], "later", &respelt), first[i]);
    EXPECT_FALSE(respelt) << names[i];
    EXPECT_EQ(again->name, names[i]);
    EXPECT_EQ(again->referrer, "ref" + std::to_string(i));
  }
  EXPECT_EQ(list.size(), names.size());
  const SiteFile* previous = nullptr;
  for (const SiteFile& file : list) {
    if (previous != nullptr) {
      EXPECT_LT(compare_names(previous->name, file.name), 0);
    }
    previous = &file;
  }
  // '/' against '\' and bytes from 0x80 up stay different names.
  EXPECT_NE(list.add_site_file("Dir1\\Page1.htm", "x"), first[1]);
  EXPECT_NE(list.add_site_file("\xc4.htm", "x"), list.add_site_file("\xe4.htm", "x"));
  EXPECT_EQ(list.size(), names.size() + 3);
  // A name too long for a slot to hold its size is found the same way.
  const std::string long_name(70000, 'L');
  SiteFile* const long_file = list.add_site_file(long_name, "x");
  bool respelt = true;
  EXPECT_EQ(list.add_site_file(long_name, "y", &respelt), long_file);
  EXPECT_FALSE(respelt);
  EXPECT_EQ(list.add_site_file(std::string(70000, 'l'), "y", &respelt), long_file);
  EXPECT_TRUE(respelt);
  EXPECT_NE(list.add_site_file(std::string(69999, 'l'), "y"), long_file);
}

// A referrer is kept as the caller spelt it, whether a record holds that
// name, one in other case, or none, and whatever the caller's text holds later.
TEST(SiteFileListIndex, ReferrersKeepTheirSpelling) {
  SiteFileList list;
  list.add_site_file("Index.htm", "<root>");
  std::string referrer = "INDEX.HTM";
  const SiteFile* a = list.add_site_file("a.gif", referrer);
  referrer = "Index.htm";
  const SiteFile* b = list.add_site_file("b.gif", referrer);
  const SiteFile* c = list.add_site_file("c.gif", referrer);
  referrer = "gone.htm";
  const SiteFile* d = list.add_site_file("d.gif", referrer);
  referrer = "changed";
  EXPECT_EQ(list.find("index.htm")->referrer, "<root>");
  EXPECT_EQ(a->referrer, "INDEX.HTM");
  EXPECT_EQ(b->referrer, "Index.htm");
  EXPECT_EQ(c->referrer, "Index.htm");
  EXPECT_EQ(d->referrer, "gone.htm");
}

// Texts longer than a block of the list's store, between short ones: each
// read back whole, the short ones after them too.
TEST(SiteFileListIndex, LongNamesKeepTheirText) {
  SiteFileList list;
  std::vector<std::pair<std::string, const SiteFile*>> added;
  for (const std::size_t size : {10u, 70000u, 12u, 65536u, 65535u, 200000u, 9u}) {
    std::string name(size, 'n');
    name += std::to_string(added.size());
    added.emplace_back(name, list.add_site_file(name, name + "r"));
  }
  for (const auto& [name, file] : added) {
    EXPECT_EQ(file->name, name);
    EXPECT_EQ(file->referrer, name + "r");
    EXPECT_EQ(list.find(name), file);
  }
}

// Whatever the order of registration (rising runs, falling runs, a mix, as the
// hints of the index meet them), the index stays sorted and pick gives the
// smallest undone record each time.
TEST(SiteFileListIndex, PickFollowsTheOrderForAnyRegistration) {
  SiteFileList list;
  std::vector<std::string> registered;
  for (int i = 0; i < 300; ++i) registered.push_back("d1/p" + std::to_string(1000 + i) + ".htm");
  for (int i = 300; i-- > 0;) registered.push_back("D0/P" + std::to_string(1000 + i) + ".htm");
  for (int i = 0; i < 300; ++i) {
    registered.push_back("d2/p" + std::to_string(1000 + (i * 7919) % 300) + ".htm");
  }
  registered.push_back("index.htm");
  std::vector<std::string> sorted;
  for (const std::string& name : registered) list.add_site_file(name, "r");
  for (const SiteFile& file : list) sorted.emplace_back(file.name);
  ASSERT_EQ(sorted.size(), registered.size());
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    ASSERT_LT(compare_names(sorted[i - 1], sorted[i]), 0) << sorted[i];
  }
  for (const std::string& name : sorted) {
    SiteFile* picked = list.pick();
    ASSERT_NE(picked, nullptr);
    ASSERT_EQ(picked->name, name);
    list.mark_done(*picked);
    // A name listed again in between changes nothing.
    list.add_site_file(registered[sorted.size() / 2], "again");
  }
  EXPECT_EQ(list.pick(), nullptr);
}

// Names alike far into their eight-byte words, told apart by letter case,
// bytes 0, bytes from 0x80 up or their ends alone: the order and the picks
// follow compare_names, also for records added after the order was read.
TEST(SiteFileListIndex, OrderOfNamesAlikeInTheirWords) {
  SiteFileList list;
  const std::string_view kBytes("aAb\0/_z\xe4", 8);
  std::vector<std::string> names;
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 4000; ++i) {
    std::string name = i % 3 == 0 ? "folder/inner/" : (i % 3 == 1 ? "Folder/" : "");
    for (std::size_t n = next() % 19; n-- > 0;) name += kBytes[next() % kBytes.size()];
    if (name.empty()) continue;
    list.add_site_file(name, "r");
    if (i == 2500) {
      EXPECT_NE(list.begin(), list.end());  // the order read halfway
    }
  }
  std::vector<std::string> sorted;
  for (const SiteFile& file : list) sorted.emplace_back(file.name);
  ASSERT_EQ(sorted.size(), list.size());
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    ASSERT_LT(compare_names(sorted[i - 1], sorted[i]), 0) << i;
  }
  for (const std::string& name : sorted) {
    SiteFile* picked = list.pick();
    ASSERT_NE(picked, nullptr);
    ASSERT_EQ(picked->name, name);
    list.mark_done(*picked);
  }
  EXPECT_EQ(list.pick(), nullptr);
}

// The HTML statistic sums the HTML records only.
TEST(SiteFileListSizes, HtmlRecordsOnly) {
  SiteFileList list;
  const struct {
    const char* name;
    bool is_html;
    std::int64_t source;
    std::int64_t target;
  } kRecords[] = {{"index.htm", true, 2000, 1000},
                  {"news/today.htm", true, 100, 140},
                  {"logo.gif", false, 50000, 50000}};
  for (const auto& r : kRecords) {
    SiteFile* file = list.add_site_file(r.name, "index.htm");
    file->is_html = r.is_html;
    file->source_size = r.source;
    file->target_size = r.target;
  }
  const HtmlSizes sizes = list.html_sizes();
  EXPECT_EQ(sizes.source, 2100);
  EXPECT_EQ(sizes.target, 1140);
  EXPECT_EQ(SiteFileList().html_sizes().source, 0);
}

}  // namespace
}  // namespace pelmo
