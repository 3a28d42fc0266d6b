// Tests of the index list a store keeps for its reads: each read must see the list as the block holds it now, with
// the index's tree and function, whatever an earlier read of the same store found there.
#include "store/store_sindex_lookup.hpp"

#include <gtest/gtest.h>

#include <string>

#include "store/btree_read_fixture.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace store_sindex_lookup_test {

using namespace shard_store_test;

// What a read of the index's entries under `value` answers: the number of rows, or the error.
std::string read_under(store_env_t *s, const std::string &name, double value) {
  rget_read_t rget;
  rget.region = region_t::universe();
  rget.current_shard = region_t::universe();
  rget.table_name = "tbl";
  rget.sorting = sorting_t::ASCENDING;
  rget.sindex = sindex_rangespec_t();
  rget.sindex->id = name;
  rget.sindex->datumspec = ql::datumspec_t(ql::datum_range_t(ql::datum_t(value)));
  read_response_t response;
  s->read(read_t(rget, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &response);
  const auto &rget_response = std::get<rget_read_response_t>(response.response);
  const std::string error = read_test::error_of(rget_response);
  return error.empty() ? std::to_string(read_test::rows_of(rget_response).items.size()) + " rows" : error;
}

void put_rows(store_env_t *s, int n) {
  for (int i = 0; i < n; ++i) {
    write_response_t response;
    s->write(point_write(strprintf("r%02d", i), i), &response);
  }
}

std::string missing(const std::string &name) { return "Index `" + name + "` was not found on table `tbl`."; }

TEST(StoreSindexLookupTest, EveryReadSeesTheListAsItIsNow) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    put_rows(&s, 5);
    const auto ready = [&s](const std::string &name) {
      ASSERT_TRUE(yield_until([&] { return index_ready(&s, name); })) << name;
    };
    EXPECT_EQ(missing("x"), read_under(&s, "x", 1));

    // Created: refused while it is built, then read with its function.
    s.store()->sindex_create("x", constant_index(ql::datum_t(1.0)), s.never());
    EXPECT_EQ("Index `x` on table `tbl` was accessed before its construction was finished.", read_under(&s, "x", 1));
    ready("x");
    EXPECT_EQ("5 rows", read_under(&s, "x", 1));
    EXPECT_EQ("0 rows", read_under(&s, "x", 2));

    // Another index beside it leaves it as it was.
    s.store()->sindex_create("y", constant_index(ql::datum_t(3.0)), s.never());
    ready("y");
    EXPECT_EQ("5 rows", read_under(&s, "x", 1));
    EXPECT_EQ("5 rows", read_under(&s, "y", 3));

    // Dropped: gone at once, though its tree is still being cleared.
    s.store()->sindex_drop("x", s.never());
    EXPECT_EQ(missing("x"), read_under(&s, "x", 1));

    // Made again under the name with another function: its new tree and its new function.
    s.store()->sindex_create("x", constant_index(ql::datum_t(2.0)), s.never());
    ready("x");
    EXPECT_EQ("0 rows", read_under(&s, "x", 1));
    EXPECT_EQ("5 rows", read_under(&s, "x", 2));

    // Renamed: found under its new name only; exchanged: each name reads the other's tree.
    s.store()->sindex_rename_batch({{"x", "z"}}, s.never());
    EXPECT_EQ(missing("x"), read_under(&s, "x", 2));
    EXPECT_EQ("5 rows", read_under(&s, "z", 2));
    s.store()->sindex_rename_batch({{"z", "y"}, {"y", "z"}}, s.never());
    EXPECT_EQ("5 rows", read_under(&s, "y", 2));
    EXPECT_EQ("0 rows", read_under(&s, "y", 3));
    EXPECT_EQ("5 rows", read_under(&s, "z", 3));
  });
}

}  // namespace store_sindex_lookup_test
}  // namespace
