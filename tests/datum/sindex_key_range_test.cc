// The key range of a secondary-index range: truncated ends, closed ends and the checks on the end key.

#include "datum/sindex_key_range.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/expect_stop.hpp"

namespace {
namespace sindex_key_range_test {

std::string ff(size_t n) { return std::string(n, '\xFF'); }

TEST(SindexKeyRangeEnd, EndKeys) {
  struct case_t {
    std::string end;
    key_range_t::bound_t end_type;
    std::string end_key;
    std::string covered;      // a key just inside the range
    std::string not_covered;  // the least key outside it
  };
  const std::string truncated = std::string(108, 'k') + "\x41" + ff(2);
  const std::string truncated_end = std::string(108, 'k') + "\x42";
  const std::string full = std::string(110, 'k') + "m";
  const std::vector<case_t> cases = {
      // A truncated end stands for every key that begins with it, whatever its bound type.
      {truncated, key_range_t::open, truncated_end, truncated + "rest", truncated_end},
      {truncated, key_range_t::closed, truncated_end, truncated + "rest", truncated_end},
      {truncated, key_range_t::none, truncated_end, truncated + "rest", truncated_end},
      {full, key_range_t::open, std::string(110, 'k') + "n", full + ff(100), std::string(110, 'k') + "n"},
      {ff(111), key_range_t::closed, ff(250), ff(249), ff(250)},
      // A closed end covers every key that continues it after its terminating 0 byte.
      {std::string("x\0", 2), key_range_t::closed, "x\x01", std::string("x\0", 2) + ff(200), "x\x01"},
      // Other ends are taken as they are.
      {"abc", key_range_t::open, "abc", "abb" + ff(100), "abc"},
      {std::string("x\0", 2), key_range_t::none, std::string("x\0", 2), "x", std::string("x\0", 2)},
      {std::string(110, 'k'), key_range_t::open, std::string(110, 'k'), "a", std::string(110, 'k')},
  };
  const store_key_t start("a");
  for (const case_t &c : cases) {
    SCOPED_TRACE(store_key_t(c.end).to_quoted_string() + " " + std::to_string(c.end_type));
    const key_range_t r = sindex_key_range_end(start, store_key_t(c.end), c.end_type);
    EXPECT_EQ(start, r.left);
    EXPECT_FALSE(r.right.unbounded);
    EXPECT_EQ(c.end_key, r.right.key().as_string());
    EXPECT_TRUE(r.contains_key(start));
    EXPECT_TRUE(r.contains_key(store_key_t(c.covered)));
    EXPECT_FALSE(r.contains_key(store_key_t(c.not_covered)));
  }
}

TEST(SindexKeyRangeEnd, BadEndKeysStopTheProcess) {
  struct case_t {
    std::function<void()> body;
    std::string message;
  };
  const std::vector<case_t> cases = {
      {[] { sindex_key_range_end(store_key_t(), store_key_t(std::string(112, 'k')), key_range_t::open); },
       "Guarantee failed: [static_cast<size_t>(end.size()) <= max_trunc_size] "},
      {[] { sindex_key_range_end(store_key_t(), store_key_t(), key_range_t::closed); },
       "Guarantee failed: [end_key.size() > 0] "},
      {[] { sindex_key_range_end(store_key_t(), store_key_t("x"), key_range_t::closed); },
       "Guarantee failed: [end_key.contents()[end_key.size() - 1] == 0] "},
  };
  for (const case_t &c : cases) {
    EXPECT_TRUE(test_support::stops_with(c.body, c.message));
  }
}

}  // namespace sindex_key_range_test
}  // namespace
