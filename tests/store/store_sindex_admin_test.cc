// Tests of a store's index administration: creating an index and its construction in the background, listing and
// the status of indexes, readers refused while an index is built, dropping (the entry moves to its deleted name at
// once, the tree is cleared and freed in the background, also after a restart in the middle), recreating under the
// same name and renaming in one batch.
#include <gtest/gtest.h>

#include <string>

#include "btree/sindex_block.hpp"
#include "runtime/coroutines.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_read_fixture.hpp"
#include "store/btree_value_sizer.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"
#include "store/store_write_model_util.hpp"

namespace {
namespace store_sindex_admin_test {

using namespace shard_store_test;

// The error of a read of the index, read without a token (at once).
std::string index_read_error(store_env_t *s, const std::string &name) {
  rget_read_t rget;
  rget.region = region_t::universe();
  rget.current_shard = region_t::universe();
  rget.table_name = "tbl";
  rget.sindex = sindex_rangespec_t();
  rget.sindex->id = name;
  rget.sindex->datumspec = ql::datumspec_t(ql::datum_range_t::universe());
  read_response_t response;
  read_token_t no_token;
  s->store()->read(read_t(rget, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &response, &no_token,
                   s->never());
  return read_test::error_of(std::get<rget_read_response_t>(response.response));
}

void put_rows(store_env_t *s, int n) {
  for (int i = 0; i < n; ++i) {
    write_response_t response;
    s->write(point_write(strprintf("r%04d", i), i), &response);
  }
}

size_t deleted_entries(store_env_t *s) {
  size_t n = 0;
  for (const auto &pair : s->sindex_entries()) n += pair.first.being_deleted ? 1 : 0;
  return n;
}

TEST(StoreSindexAdminTest, CreatedIndexesAreBuiltInTheBackgroundAndListed) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    put_rows(&s, 40);
    s.store()->sindex_create("c", constant_index(ql::datum_t(5.0)), s.never());
    // While it is built: a fraction of 1.0.
    const auto before = s.store()->sindex_list(s.never());
    ASSERT_EQ(1u, before.count("c"));
    EXPECT_FALSE(before.at("c").second.ready);
    EXPECT_LT(before.at("c").second.progress_numerator, 1.0);
    EXPECT_EQ(1.0, before.at("c").second.progress_denominator);
    EXPECT_EQ("Index `c` on table `tbl` was accessed before its construction was finished.",
              index_read_error(&s, "c"));

    ASSERT_TRUE(yield_until([&] { return index_ready(&s, "c"); }));
    const sindex_status_t status = s.store()->sindex_list(s.never()).at("c").second;
    EXPECT_EQ(0.0, status.progress_numerator);
    EXPECT_EQ(0.0, status.progress_denominator);
    EXPECT_EQ(-1, status.start_time);
    EXPECT_FALSE(status.outdated);
    EXPECT_EQ("", index_read_error(&s, "c"));
  });
}

TEST(StoreSindexAdminTest, DropAndRecreateUnderTheSameName) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    put_rows(&s, 100);
    s.store()->sindex_create("x", constant_index(ql::datum_t(1.0)), s.never());
    ASSERT_TRUE(yield_until([&] { return index_ready(&s, "x"); }));
    const uuid_u old_id = s.sindex_entries().at(sindex_name_t{"x", false}).id;

    // A write whose turn has come holds the clearing passes back, which take tokens; the drop takes none.
    auto held = std::make_unique<write_token_t>();
    s.store()->take_write_token(held.get());
    s.store()->sindex_drop("x", s.never());
    // The entry moves to its deleted name at once, with the deletion flag; the name is free.
    const secondary_index_map_t dropped = s.sindex_entries(false);
    ASSERT_EQ(1u, dropped.count(deleted_sindex_name(old_id)));
    EXPECT_TRUE(dropped.at(deleted_sindex_name(old_id)).being_deleted);
    EXPECT_EQ("_DEL_" + uuid_to_str(old_id), deleted_sindex_name(old_id).name);
    EXPECT_EQ(0u, dropped.count(sindex_name_t{"x", false}));

    s.store()->sindex_create("x", constant_index(ql::datum_t(2.0)), s.never());
    const secondary_index_map_t both = s.sindex_entries(false);
    EXPECT_EQ(1u, both.count(deleted_sindex_name(old_id)));
    EXPECT_NE(old_id, both.at(sindex_name_t{"x", false}).id);
    EXPECT_EQ("Index `x` on table `tbl` was accessed before its construction was finished.",
              index_read_error(&s, "x"));
    held.reset();
    // The listing leaves the dropped index out.
    EXPECT_EQ(1u, s.store()->sindex_list(s.never()).size());

    ASSERT_TRUE(yield_until([&] { return index_ready(&s, "x") && deleted_entries(&s) == 0; }));
    EXPECT_EQ(1u, s.store()->secondary_index_slices.size());
  });
}

TEST(StoreSindexAdminTest, ADropCutShortByClosingIsFinishedWhenReopenedToResume) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    {
      store_env_t s(env);
      put_rows(&s, 300);
      s.store()->sindex_create("x", constant_index(ql::datum_t(1.0)), s.never());
      ASSERT_TRUE(yield_until([&] { return index_ready(&s, "x"); }));
      // Closed right after the drop: the clearing, held back by a write's turn until then, is cut short by the
      // drain after at most one pass.
      write_token_t held;
      s.store()->take_write_token(&held);
      s.store()->sindex_drop("x", s.never());
    }
    store_options_t leave;
    leave.create = false;
    leave.update_sindexes = update_sindexes_t::LEAVE_ALONE;
    {
      store_env_t s(env, leave);
      for (int i = 0; i < 100; ++i) coro_t::yield();
      EXPECT_EQ(1u, deleted_entries(&s));
    }
    store_options_t resume;
    resume.create = false;
    store_env_t s(env, resume);
    EXPECT_TRUE(yield_until([&] { return deleted_entries(&s) == 0; }));
    EXPECT_TRUE(s.store()->secondary_index_slices.empty());
  });
}

TEST(StoreSindexAdminTest, RenamingExchangesTwoIndexesInOneBatch) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    put_rows(&s, 10);
    s.store()->sindex_create("a", constant_index(ql::datum_t(1.0)), s.never());
    s.store()->sindex_create("b", constant_index(ql::datum_t(2.0)), s.never());
    ASSERT_TRUE(yield_until([&] { return index_ready(&s, "a") && index_ready(&s, "b"); }));
    const uuid_u a = s.sindex_entries().at(sindex_name_t{"a", false}).id;
    const uuid_u b = s.sindex_entries().at(sindex_name_t{"b", false}).id;

    s.store()->sindex_rename_batch({{"a", "b"}, {"b", "a"}}, s.never());
    const secondary_index_map_t entries = s.sindex_entries();
    EXPECT_EQ(b, entries.at(sindex_name_t{"a", false}).id);
    EXPECT_EQ(a, entries.at(sindex_name_t{"b", false}).id);
    const auto list = s.store()->sindex_list(s.never());
    EXPECT_EQ(2u, list.size());
    EXPECT_TRUE(list.at("a").second.ready);
    // Renaming onto a name that stays taken would lose the index there: refused before anything is written.
    EXPECT_DEATH(s.store()->sindex_rename_batch({{"a", "b"}}, s.never()),
                 "sindex_rename_batch\\(\\) called with a new name that stays taken");
  });
}

TEST(StoreSindexAdminTest, ClearingTakesOnlyTheEntriesOfRowsInTheRange) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    put_rows(&s, 100);
    s.store()->sindex_create("c", constant_index(ql::datum_t(5.0)), s.never());
    ASSERT_TRUE(yield_until([&] { return index_ready(&s, "c"); }));
    const uuid_u id = s.sindex_entries().at(sindex_name_t{"c", false}).id;
    const qmo_value_sizer_t sizer(s.store()->get_cache()->max_block_size());
    const qmo_noop_deletion_context_t deletion_context;
    auto indexed = [&] {
      return read_ids(&s, key_range_t::universe(), std::make_pair(std::string("c"), ql::datum_t(5.0))).size();
    };

    // Every entry is visited, in passes of 32, and none lies in the range.
    s.store()->clear_sindex_entries(id, &sizer, &deletion_context,
                                    key_range_t(key_range_t::closed, store_key_t("zzz"), key_range_t::none,
                                                store_key_t()),
                                    s.never());
    EXPECT_EQ(100u, indexed());
    s.store()->clear_sindex_entries(id, &sizer, &deletion_context,
                                    key_range_t(key_range_t::closed, row_key("r0050"), key_range_t::none,
                                                store_key_t()),
                                    s.never());
    EXPECT_EQ(50u, indexed());
    s.store()->clear_sindex_entries(id, &sizer, &deletion_context, key_range_t::universe(), s.never());
    EXPECT_EQ(0u, indexed());
  });
}

}  // namespace store_sindex_admin_test
}  // namespace
