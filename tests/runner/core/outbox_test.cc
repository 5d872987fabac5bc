/*
 * Tests Outbox as a bounded map from id to JSON that keeps insertion order. Re-inserting an id
 * replaces its value but keeps its position. insert returns the id it evicted when the box is
 * full, and remove reports whether anything was removed.
 */
#include "runner/outbox.h"

#include <gtest/gtest.h>

namespace hx::runner {
namespace {

using nlohmann::json;

// Collects ids in the order entries() yields them, which these tests treat as first-insertion
// order.
std::vector<std::string> ids(const Outbox& box) {
  std::vector<std::string> out;
  for (auto& [id, v] : box.entries()) out.push_back(id);
  return out;
}

TEST(Outbox, ReplacementKeepsItsPlaceAndTheNewValue) {
  Outbox box(3);
  box.insert("a", json{{"n", 1}});
  box.insert("b", json{{"n", 2}});
  box.insert("a", json{{"n", 3}});
  EXPECT_EQ(ids(box), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(box.entries()[0].second, (json{{"n", 3}}));
}

TEST(Outbox, OverflowDropsOnlyTheOldestByFirstInsertion) {
  Outbox box(3);
  box.insert("a", 1);
  box.insert("b", 2);
  box.insert("c", 3);
  box.insert("a", 4);  // replaced, still the oldest
  // With capacity 3 holding a, b, c, the re-inserted a kept its first slot. Inserting d therefore
  // evicts a, even though a's value is the newest.
  auto dropped = box.insert("d", 5);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, "a");
  EXPECT_EQ(ids(box), (std::vector<std::string>{"b", "c", "d"}));
}

TEST(Outbox, DefaultLimitKeeps256AndThe257thDropsOne) {
  Outbox box;
  for (int i = 0; i < 256; ++i) EXPECT_FALSE(box.insert("t" + std::to_string(i), i));
  EXPECT_EQ(box.size(), 256u);
  // The 257th insert evicts "t0", the first one in. value_or("") turns "nothing dropped" into an
  // empty string for the comparison.
  EXPECT_EQ(box.insert("t256", 256).value_or(""), "t0");
  EXPECT_EQ(box.size(), 256u);
  EXPECT_TRUE(box.contains("t256"));
  EXPECT_FALSE(box.contains("t0"));
}

TEST(Outbox, RemoveAndClear) {
  Outbox box;
  box.insert("a", 1);
  box.insert("b", 2);
  EXPECT_TRUE(box.remove("a"));
  EXPECT_FALSE(box.remove("a"));
  EXPECT_EQ(ids(box), (std::vector<std::string>{"b"}));
  box.clear();
  EXPECT_EQ(box.size(), 0u);
  box.insert("c", 3);
  EXPECT_EQ(ids(box), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace hx::runner
