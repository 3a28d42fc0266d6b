// Tests of wiping a region of a store: the rows of the key range go, 100 keys per transaction (counted by the write
// tokens the wipe takes), the rest stay, and the metainfo of the range ends at the zero version even when the range
// held no rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"
#include "store/store_write_model_util.hpp"

namespace {
namespace store_wipe_test {

using namespace shard_store_test;

std::string id_of(int i) { return strprintf("k%03d", i); }

// The number of the next write token, which passes the sink at once.
uint64_t next_write_timestamp(store_t *store) {
  const fifo_enforcer_write_token_t token = store->main_token_source.enter_write();
  fifo_enforcer_sink_t::exit_write_t exit(&store->main_token_sink, token);
  return token.timestamp;
}

// The transactions the wipe of the keys took.
int wipe(store_env_t *s, const key_range_t &keys) {
  const uint64_t before = next_write_timestamp(s->store());
  s->store()->wipe_region(blob("zero"), region_t(keys), write_durability_t::soft, s->never());
  return static_cast<int>(next_write_timestamp(s->store()) - before - 1);
}

bool exists(store_env_t *s, int i) {
  read_response_t response;
  s->read(point_read(id_of(i)), &response);
  return std::get<point_read_response_t>(response.response).data != ql::datum_t::null();
}

key_range_t ids(int from, int to) {
  return key_range_t(key_range_t::closed, row_key(id_of(from)), key_range_t::open, row_key(id_of(to)));
}

TEST(StoreWipeTest, ChunksOfAHundredKeysEachInATransactionOfItsOwn) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    for (int i = 0; i < 500; ++i) {
      write_response_t response;
      s.write(point_write(id_of(i), i), &response);
    }
    struct case_t {
      int from, to, transactions;
    };
    // 250 keys: 100, 100, 50; exactly 200: the third finds nothing; none: one transaction.
    for (const case_t &c : {case_t{0, 250, 3}, case_t{250, 450, 3}, case_t{0, 250, 1}}) {
      EXPECT_EQ(c.transactions, wipe(&s, ids(c.from, c.to))) << c.from << ".." << c.to;
      std::string versions;
      s.read_metainfo(region_t(ids(c.from, c.to))).visit([&](const region_t &, const binary_blob_t &b) {
        versions += blob_text(b) + ";";
      });
      EXPECT_EQ("zero;", versions);
    }
    for (int i : {0, 249, 250, 449}) EXPECT_FALSE(exists(&s, i)) << i;
    for (int i : {450, 499}) EXPECT_TRUE(exists(&s, i)) << i;
    // The metainfo outside the wiped ranges stays as it was.
    std::string rest;
    s.read_metainfo(region_t(ids(450, 499))).visit([&](const region_t &, const binary_blob_t &b) {
      rest += blob_text(b) + ";";
    });
    EXPECT_EQ(";", rest);
  });
}

TEST(StoreWipeTest, TheIndexesLoseTheEntriesOfTheWipedRows) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    for (int i = 0; i < 150; ++i) {
      write_response_t response;
      s.write(point_write(id_of(i), i), &response);
    }
    s.store()->sindex_create("c", constant_index(ql::datum_t(3.0)), s.never());
    ASSERT_TRUE(yield_until([&] { return index_ready(&s, "c"); }));
    wipe(&s, ids(0, 120));
    std::vector<std::string> expected;
    for (int i = 120; i < 150; ++i) expected.push_back(id_of(i));
    EXPECT_EQ(expected, read_ids(&s, key_range_t::universe(), std::make_pair(std::string("c"), ql::datum_t(3.0))));
    EXPECT_EQ(expected, read_ids(&s, key_range_t::universe(), std::nullopt));
  });
}

TEST(StoreWipeTest, ASubregionOfAnotherHashRangeEndsTheProcess) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    EXPECT_DEATH(s.store()->wipe_region(blob("zero"), region_t(0, 5, ids(0, 1)), write_durability_t::soft,
                                        s.never()),
                 "subregion.beg == get_region\\(\\).beg");
  });
}

}  // namespace store_wipe_test
}  // namespace
