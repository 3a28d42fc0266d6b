// Tests of the view of directory entries by the key their values carry, above all when two entries offer one key.
#include "table_manager/directory_index.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {
namespace directory_index_test {

// Drives an index through short scripts of set and remove, then compares its whole view with an
// expected map. Entries are identified by an int and offer a string key with an int value, so two
// entries can compete for one key.
typedef directory_index_t<int, std::string, int> index_t;

// Copies the values out of the pointers read_all hands over, into an ordered map, so the
// comparison does not depend on the order of the visit.
std::map<std::string, int> shown(index_t *index) {
  std::map<std::string, int> out;
  index->get_values()->read_all([&](const std::string &k, const int *v) { out[k] = *v; });
  return out;
}

// Each case: the steps done on a fresh index, then what the view shows.
TEST(DirectoryIndexTest, TheViewFollowsTheEntriesAndFallsBackOnAClash) {
  struct case_t {
    const char *what;
    std::function<void(index_t *)> steps;
    std::map<std::string, int> expected;
  };
  // The clash cases show that a hidden entry must be kept: after 1 offers "a" with 10 and 2 offers
  // "a" with 20, the view has 20, and removing 2 brings 10 back. Moving 2 to "b" uncovers it
  // likewise.
  const case_t cases[] = {
      {"two keys", [](index_t *i) { i->set(1, "a", 10); i->set(2, "b", 20); }, {{"a", 10}, {"b", 20}}},
      {"an entry changes its value", [](index_t *i) { i->set(1, "a", 10); i->set(1, "a", 11); }, {{"a", 11}}},
      {"an entry moves to another key", [](index_t *i) { i->set(1, "a", 10); i->set(1, "b", 10); }, {{"b", 10}}},
      {"removed", [](index_t *i) { i->set(1, "a", 10); i->remove(1); }, {}},
      {"removing an absent entry", [](index_t *i) { i->set(1, "a", 10); i->remove(2); }, {{"a", 10}}},
      {"a clash shows the last set", [](index_t *i) { i->set(1, "a", 10); i->set(2, "a", 20); }, {{"a", 20}}},
      {"the last set of a clash goes", [](index_t *i) { i->set(1, "a", 10); i->set(2, "a", 20); i->remove(2); },
       {{"a", 10}}},
      {"the first set of a clash goes", [](index_t *i) { i->set(1, "a", 10); i->set(2, "a", 20); i->remove(1); },
       {{"a", 20}}},
      {"a clashing entry moves away",
       [](index_t *i) { i->set(1, "a", 10); i->set(2, "a", 20); i->set(2, "b", 20); }, {{"a", 10}, {"b", 20}}},
      {"both of a clash go", [](index_t *i) { i->set(1, "a", 10); i->set(2, "a", 20); i->remove(1); i->remove(2); },
       {}},
  };
  for (const case_t &c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what tells which case
    // failed.
    SCOPED_TRACE(c.what);
    index_t index;
    c.steps(&index);
    EXPECT_EQ(c.expected, shown(&index));
  }
}

}  // namespace directory_index_test
}  // namespace
