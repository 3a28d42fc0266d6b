// Grouped results: the group of ungrouped data, whose key is the empty datum, comes first and is one group.

#include "query/grouped.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ql {
namespace {
namespace grouped_test {

TEST(GroupedTest, TheEmptyKeyIsOneGroupBeforeEveryOther) {
  grouped_t<int> groups;
  const std::vector<datum_t> keys = {datum_t("a"), datum_t(),         datum_t(2.0), datum_t::null(),
                                     datum_t(),    datum_t::minval(), datum_t(1.0)};
  for (size_t i = 0; i < keys.size(); ++i) {
    groups.m.emplace(keys[i], static_cast<int>(i));
  }
  ASSERT_EQ(6u, groups.m.size());
  auto it = groups.m.begin();
  EXPECT_FALSE(it->first.has());
  EXPECT_EQ(1, it->second) << "the second empty key found the first one's group";
  const std::vector<datum_t> rest = {datum_t::minval(), datum_t::null(), datum_t(1.0), datum_t(2.0), datum_t("a")};
  for (const datum_t &key : rest) {
    ++it;
    EXPECT_EQ(key, it->first);
  }
  EXPECT_EQ(1u, groups.m.count(datum_t()));
  EXPECT_EQ(0u, groups.m.count(datum_t::maxval()));
}

}  // namespace grouped_test
}  // namespace
}  // namespace ql
