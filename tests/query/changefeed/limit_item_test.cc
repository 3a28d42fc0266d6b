// Tests of the rows of limit changefeeds: the key strings of primary and index keys and their parsing back, the
// window orders with their tie-breaks, the ordered window, and the turning of a store's read into initial rows.
#include "query/changefeed/limit_item.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "datum/error.hpp"

namespace {
namespace limit_item_test {

using ql::datum_t;
using ql::is_primary_t;
using ql::changefeed::item_queue_t;
using ql::changefeed::item_t;
using ql::changefeed::limit_order_t;

// Takes integers so that zero and other low bytes can be spelled out as list elements; a plain C
// string would end at the first zero.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// The closing byte 1 is lower than any byte a key string holds before it, because 0 and 1 are
// escaped to pairs that start with 2. That is why "ab" plus 1 sorts before "abc" plus 1, as the
// keys themselves do.
TEST(LimitItemTest, KeyStringsEscapeTheLowBytesEndInOneAndCarryTheTag) {
  struct case_t {
    const char *name;
    store_key_t key;
    is_primary_t is_primary;
    std::string expected;
  };
  // The entry of sort value 5 for the primary key 'a', 1 with tag 26. The expected string has no
  // trace of the 5: it is the escaped primary part, the closing 1, then the tag as sixteen hex
  // digits, where 26 is 1a.
  const store_key_t index_key =
      datum_t(5.0).secondary_index_key(quql_version_t::LATEST, store_key_t(bytes({'a', 1})), 26);
  // An escaped byte becomes 2 followed by the byte plus 2: 0 gives 2 2, 1 gives 2 3, 2 gives 2 4.
  // Byte 3 and above stay as they are, so 0 x 1 2 3 turns into 2 2 x 2 3 2 4 3 and the closing 1.
  const case_t cases[] = {
      {"a plain primary key", store_key_t("abc"), is_primary_t::YES, "abc\x01"},
      {"bytes 0, 1 and 2 escaped", store_key_t(bytes({0, 'x', 1, 2, 3})), is_primary_t::YES,
       bytes({2, 2, 'x', 2, 3, 2, 4, 3, 1})},
      {"an index entry: its primary part and its tag", index_key, is_primary_t::NO,
       bytes({'a', 2, 3, 1}) + "000000000000001a"},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.expected, ql::changefeed::key_to_mangled_primary(c.key, c.is_primary)) << c.name;
  }
  // The way back must undo the escapes and take off the closing byte, also for the empty key.
  for (const store_key_t &key : {store_key_t("abc"), store_key_t(bytes({0, 'x', 1, 2, 3})), store_key_t()}) {
    EXPECT_EQ(key,
              ql::changefeed::mangled_primary_to_pkey(ql::changefeed::key_to_mangled_primary(key, is_primary_t::YES)));
  }
  // Key strings sort like the keys.
  EXPECT_LT(ql::changefeed::key_to_mangled_primary(store_key_t("ab"), is_primary_t::YES),
            ql::changefeed::key_to_mangled_primary(store_key_t("abc"), is_primary_t::YES));
}

// Here before(a, b) means that a leaves the window sooner than b. Ascending, the larger sort value
// goes first and a tie drops the larger key string; descending reverses both, so a tie drops the
// smaller key string.
TEST(LimitItemTest, OrdersLetTheWorstRowFallOutFirst) {
  struct case_t {
    sorting_t sorting;
    item_t a;
    item_t b;
    bool a_before_b;
  };
  // The row is null in every item, so only the sort value and the key string can decide.
  const auto item = [](const char *key, double sort) { return item_t(key, {datum_t(sort), datum_t::null()}); };
  const case_t cases[] = {
      {sorting_t::ASCENDING, item("a", 2), item("b", 1), true},
      {sorting_t::ASCENDING, item("a", 1), item("b", 2), false},
      {sorting_t::ASCENDING, item("b", 1), item("a", 1), true},
      {sorting_t::ASCENDING, item("a", 1), item("b", 1), false},
      {sorting_t::DESCENDING, item("a", 1), item("b", 2), true},
      {sorting_t::DESCENDING, item("a", 2), item("b", 1), false},
      {sorting_t::DESCENDING, item("a", 1), item("b", 1), true},
      {sorting_t::DESCENDING, item("b", 1), item("a", 1), false},
  };
  for (const case_t &c : cases) {
    EXPECT_EQ(c.a_before_b, limit_order_t(c.sorting).before(c.a, c.b))
        << static_cast<int>(c.sorting) << " " << c.a.first << " " << c.b.first;
  }
  // The constructor itself refuses, so the error comes before any row is compared.
  try {
    limit_order_t unordered(sorting_t::UNORDERED);
    ADD_FAILURE() << "an unordered window was made";
  } catch (const ql::exc_t &e) {
    EXPECT_EQ(ql::base_exc_t::QUERY_LOGIC, e.get_type());
    EXPECT_STREQ("Cannot get changes on the first elements of an unordered stream.", e.what());
  }
}

TEST(LimitItemTest, TheWindowKeepsItsRowsInOrderAndTrimsTheWorst) {
  item_queue_t queue{limit_order_t(sorting_t::ASCENDING)};
  // Inserted out of order, and with ten times the sort value as the row, so that the checks below
  // can tell the two datums of an entry apart.
  for (double v : {3.0, 1.0, 4.0, 2.0}) {
    EXPECT_TRUE(queue.insert(item_t("k" + std::to_string(static_cast<int>(v)), {datum_t(v), datum_t(v * 10)})));
  }
  // A key that is there keeps its entry.
  EXPECT_FALSE(queue.insert(item_t("k1", {datum_t(9.0), datum_t::null()})));
  EXPECT_EQ(4u, queue.size());
  // The first entry is the worst, not the best: ascending, that is the largest sort value, 4.
  EXPECT_EQ("k4", (*queue.first())->first);
  // Still the row of the first insert; the refused one carried null.
  EXPECT_EQ(datum_t(10.0), (*queue.find("k1"))->second.second);
  EXPECT_TRUE(queue.find("k9") == queue.end());
  // The keys come back in the order they fall out, worst first. Trimming four rows to two removes
  // k4 and then k3; a window that already fits loses nothing.
  EXPECT_EQ((std::vector<std::string>{"k4", "k3"}), queue.trim_to(2));
  EXPECT_EQ((std::vector<std::string>{}), queue.trim_to(2));
  queue.erase_at(queue.find("k2"));
  ASSERT_EQ(1u, queue.size());
  EXPECT_EQ("k1", (*queue.first())->first);
}

TEST(LimitItemTest, AStoreReadBecomesTheFirstRowsOfTheWindow) {
  // Without a sort value the key is the plain id, as in a primary read; with one it is an index
  // key that holds both. The id is also the row, so the result can be named by its rows.
  const auto row = [](const char *id, double sort, bool with_sort) {
    if (!with_sort)
      return ql::rget_item_t(store_key_t(id), datum_t(), datum_t(id));
    return ql::rget_item_t(datum_t(sort).secondary_index_key(quql_version_t::LATEST, store_key_t(id), std::nullopt),
                           datum_t(sort), datum_t(id));
  };
  struct case_t {
    const char *name;
    is_primary_t is_primary;
    sorting_t sorting;
    std::vector<std::string> expected;
    datum_t first_sort;
  };
  const case_t cases[] = {
      // A primary read is taken in read order, with the null datum as sort value.
      {"primary", is_primary_t::YES, sorting_t::DESCENDING, {"c", "a"}, datum_t::null()},
      // An index read is sorted: the best row first, ties by the smaller key string ascending.
      {"index ascending", is_primary_t::NO, sorting_t::ASCENDING, {"a", "b"}, datum_t(1.0)},
      {"index descending", is_primary_t::NO, sorting_t::DESCENDING, {"c", "d"}, datum_t(3.0)},
  };
  for (const case_t &c : cases) {
    const bool with_sort = c.is_primary == is_primary_t::NO;
    // Made anew for each case because the call below consumes it. The sort values are c 3, a 1, d
    // 2, b 1 and two rows are kept: ascending, a and b tie at 1 and a comes first; descending, c
    // with 3 goes ahead of d with 2.
    ql::raw_stream_t rows{row("c", 3, with_sort), row("a", 1, with_sort), row("d", 2, with_sort),
                          row("b", 1, with_sort)};
    std::vector<item_t> items =
        ql::changefeed::mangle_sort_truncate_stream(std::move(rows), c.is_primary, c.sorting, 2);
    std::vector<std::string> ids;
    for (const item_t &i : items) ids.push_back(i.second.second.as_str().to_std());
    EXPECT_EQ(c.expected, ids) << c.name;
    // The best row is at the front here, the opposite end from the window's first entry.
    EXPECT_EQ(c.first_sort, items[0].second.first) << c.name;
  }
}

}  // namespace limit_item_test
}  // namespace
