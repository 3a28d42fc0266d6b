// Tests of shard write execution through the store's write entry: point writes and deletes with their answers and
// the rows they leave, the metainfo recorded in the same transaction, writes that change nothing, and the shard
// count and profile events of every answer.
#include <gtest/gtest.h>

#include <string>

#include "qmo_protocol/store_exec_test_util.hpp"
#include "qmo_protocol/store_test_fixture.hpp"

namespace {

using namespace shard_store_test;

// Reads the row back through the store's own read entry, so the tests see what a later reader
// would get. A row that does not exist comes back as a null datum, not as an error, which is how a
// deleted row is recognised.
ql::datum_t stored(store_env_t *s, const std::string &id) {
  read_response_t response;
  s->read(point_read(id), &response);
  return std::get<point_read_response_t>(response.response).data;
}

TEST(StoreWriteTest, PointWritesAndDeletesAnswerAndLeaveTheirRows) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    struct step_t {
      write_t write;
      int outcome;  // point write: 0 new row, 1 existed; point delete: 0 removed, 1 not found
      double stored_v;  // -1: no row
    };
    // The steps share one store, so their order matters: each outcome depends on the row the step
    // before left. The write of 3 without overwrite meets the row holding 2, so it answers 1 and 2
    // stays; the same kind of write with 4 comes after the deletes, finds no row and answers 0.
    const step_t steps[] = {
        {point_write("a", 1), 0, 1},
        {point_write("a", 2), 1, 2},
        // Without overwrite an existing row stays as it was.
        {point_write("a", 3, false), 1, 2},
        {point_delete("a"), 0, -1},
        {point_delete("a"), 1, -1},
        {point_write("a", 4, false), 0, 4},
    };
    for (const step_t &step : steps) {
      write_response_t response;
      s.write(step.write, &response);
      if (const auto *w = std::get_if<point_write_response_t>(&response.response)) {
        EXPECT_EQ(step.outcome, static_cast<int>(w->result));
      } else {
        // std::get throws if the answer is not a delete's either, so a response of the wrong kind
        // cannot pass unnoticed.
        EXPECT_EQ(step.outcome, static_cast<int>(std::get<point_delete_response_t>(response.response).result));
      }
      EXPECT_EQ(1u, response.shard_count);
      EXPECT_TRUE(ends_with_stop(response.event_log));
      if (step.stored_v < 0) {
        EXPECT_EQ(ql::datum_t::null(), stored(&s, "a"));
      } else {
        EXPECT_EQ(row("a", step.stored_v), stored(&s, "a"));
      }
    }
  });
}

TEST(StoreWriteTest, TheWriteAndItsMetainfoChangeTogether) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    {
      // This store must be destroyed before the second one opens the same disk. The end of the
      // block does that, so the checks below read what was persisted, not what this store held in
      // memory.
      store_env_t s(env);
      write_token_t token;
      s.store()->take_write_token(&token);
      write_response_t response;
      s.store()->write(region_map_t<binary_blob_t>(region_t::universe(), blob("v7")), point_write("k", 1),
                       &response, write_durability_t::hard, state_timestamp_t{7}, order_token_t(), &token,
                       s.never());
    }
    store_options_t reopen;
    reopen.create = false;
    store_env_t s(env, reopen);
    EXPECT_EQ(row("k", 1), stored(&s, "k"));
    std::string versions;
    s.read_metainfo(region_t::universe()).visit([&](const region_t &, const binary_blob_t &b) {
      versions += blob_text(b);
    });
    // The texts of all visited regions are joined, so equality also rules out a split or leftover
    // entry: two regions both holding v7 would give v7v7.
    EXPECT_EQ("v7", versions);
  });
}

TEST(StoreWriteTest, SyncAndDummyWritesChangeNothingAndProfiledWritesCarryTheirSample) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    write_response_t first;
    s.write(point_write("a", 1), &first);
    for (const write_t &w : {write_t(sync_t(region_t::universe()), durability_choice_t::DEFAULT,
                                     ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t()),
                             write_t(dummy_write_t(region_t::universe()), durability_choice_t::DEFAULT,
                                     ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t())}) {
      write_response_t response;
      s.write(w, &response);
      EXPECT_EQ(1u, response.shard_count);
      EXPECT_TRUE(ends_with_stop(response.event_log));
      // With the stop event required last, a size of 1 means the log holds nothing else when
      // profiling is off.
      EXPECT_EQ(1u, response.event_log.size());
      EXPECT_EQ(row("a", 1), stored(&s, "a"));
    }
    write_response_t profiled;
    s.write(point_write("b", 2, true, ql::profile_flag_t::PROFILE), &profiled);
    EXPECT_TRUE(ends_with_stop(profiled.event_log));
    const std::vector<std::string> names = event_names(profiled.event_log);
    // Exactly one: a sample that is missing or recorded twice fails.
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "Perform write on shard.")) << names.size();
  });
}

}  // namespace
