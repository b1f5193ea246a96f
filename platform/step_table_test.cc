#include "platform/step_table.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmo {
namespace {

TEST(StepTable, KeepsReplacesDropsAndForgets) {
  StepTable<int> table;
  EXPECT_EQ(table.find("a"), nullptr);
  table.set("a", 1);
  table.set("b/c", 2);
  table.set("a", 3);  // replaced, not added
  ASSERT_NE(table.find("a"), nullptr);
  EXPECT_EQ(*table.find("a"), 3);
  EXPECT_EQ(*table.find("b/c"), 2);
  EXPECT_EQ(table.find("b"), nullptr);
  table.erase_if([](int value) { return value == 3; });
  EXPECT_EQ(table.find("a"), nullptr);
  EXPECT_EQ(*table.find("b/c"), 2);
  table.clear();
  EXPECT_EQ(table.find("b/c"), nullptr);
  // After a clear the spare entries take new texts whole.
  const std::string long_text(200, 'x');
  table.set(long_text, 4);
  table.set("y", 5);
  EXPECT_EQ(*table.find(long_text), 4);
  EXPECT_EQ(*table.find("y"), 5);
  EXPECT_EQ(table.find("b/c"), nullptr);
}

// A full table records no more, so its answers stay right: what it holds, or nothing.
TEST(StepTable, FullTableRecordsNoMore) {
  StepTable<int> table;
  for (std::size_t i = 0; i < StepTable<int>::kLimit; ++i) table.set(std::to_string(i), 1);
  table.set("late", 2);
  EXPECT_EQ(table.find("late"), nullptr);
  table.set("0", 7);  // one held is still replaced
  EXPECT_EQ(*table.find("0"), 7);
  table.erase_if([](int value) { return value == 7; });
  table.set("late", 2);  // room again
  EXPECT_EQ(*table.find("late"), 2);
}

}  // namespace
}  // namespace pelmo
