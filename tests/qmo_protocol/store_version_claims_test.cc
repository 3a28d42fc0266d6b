// Tests of writes whose interruptor fires while an index or replacement function runs on one of their rows: the row
// is left as it was, so the store does not claim the write's version -- the metainfo of its region stays as the write
// found it, also once the store is reopened -- and the write throws, while the rows that landed stay. The writes
// recorded after it claim its rows too and withdraw theirs back to the same point; a write whose rows fail for
// reasons of their own keeps its version.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arch/runtime/coroutines.hpp"
#include "concurrency/interruptor.hpp"
#include "qmo_protocol/slow_rows_util.hpp"
#include "qmo_protocol/store_test_fixture.hpp"
#include "qmo_protocol/store_write_model_util.hpp"

namespace {

using namespace shard_store_test;

std::string metainfo_text(store_env_t *s) {
  std::string out;
  s->read_metainfo(region_t::universe()).visit([&](const region_t &, const binary_blob_t &b) {
    out += blob_text(b);
  });
  return out;
}

ql::datum_t stored(store_env_t *s, const std::string &id) {
  read_response_t response;
  s->read(point_read(id), &response);
  return std::get<point_read_response_t>(response.response).data;
}

// A write of the universe's version `version`, with hard durability, run in a coroutine of its own; its token is
// taken at once.
class running_write_t {
 public:
  running_write_t(store_env_t *s, const write_t &w, const std::string &version, const signal_t *interruptor) {
    s->store()->take_write_token(&token_);
    coro_t::spawn_sometime([this, s, w, version, interruptor]() {
      try {
        s->store()->write(region_map_t<binary_blob_t>(region_t::universe(), blob(version)), w, &response,
                          write_durability_t::hard, state_timestamp_t{1}, order_token_t(), &token_, interruptor);
        outcome = "returned";
      } catch (const interrupted_exc_t &) {
        outcome = "interrupted";
      }
      done.pulse();
    });
  }
  ~running_write_t() { done.wait_lazily_unordered(); }

  cond_t done;
  std::string outcome;
  write_response_t response;

 private:
  write_token_t token_;
};

TEST(StoreVersionClaimsTest, AWriteInterruptedOnALaterRowKeepsTheRowsThatLandedAndNotItsVersion) {
  const ql::datum_t a = counting_row("a", 0), b = counting_row("b", 0), z = counting_row("z", 0);
  const ql::datum_t a2 = counting_row("a", 2), b2 = counting_row("b", 2);
  const ql::datum_t endless_z = counting_row("z", NEVER_COUNTED);
  const auto with_count = [](const ql::datum_t &row) { return row.merge(test_support::parse_json("{\"c\":0}")); };
  struct case_t {
    const char *name;
    bool with_index;
    // Row z before the write (none when null); a and b are a and b.
    ql::datum_t z_before;
    write_t write;
    bool interrupt;
    // What the write leaves of a, b and z.
    std::vector<ql::datum_t> rows;
    const char *outcome;
    const char *version;
  };
  const case_t cases[] = {
      {"the index function of an inserted row", true, ql::datum_t::null(), batched_insert_rows({a2, b2, endless_z}),
       true, {a2, b2, ql::datum_t::null()}, "interrupted", "before"},
      {"the index function of a row written over", true, z, batched_insert_rows({a2, b2, endless_z}), true,
       {a2, b2, z}, "interrupted", "before"},
      {"the replacement function", false, endless_z, counting_replace({"a", "b", "z"}), true,
       {with_count(a), with_count(b), endless_z}, "interrupted", "before"},
      // A replacement that fails on its own fails alike on every replica: the version stays recorded.
      {"a replacement that fails on its own", false, test_support::parse_json("{\"id\":\"z\"}"),
       counting_replace({"a", "b", "z"}), false,
       {with_count(a), with_count(b), test_support::parse_json("{\"id\":\"z\"}")}, "returned", "after"},
  };
  for (const case_t &c : cases) {
    serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
      {
        store_env_t s(disk);
        if (c.with_index) {
          s.store()->sindex_create("counted", counting_index(), s.never());
          ASSERT_TRUE(yield_until([&] { return index_ready(&s, "counted"); }));
        }
        write_response_t first;
        s.write(batched_insert_rows({a, b}), &first);
        if (c.z_before.get_type() != ql::datum_t::R_NULL)
          s.write(batched_insert_rows({c.z_before}), &first);
        s.write_metainfo(region_map_t<binary_blob_t>(region_t::universe(), blob("before")));

        cond_t interruptor;
        const int64_t reached = keys_reached(s.store());
        running_write_t w(&s, c.write, "after", &interruptor);
        if (c.interrupt) {
          // Once every key is reached, z's function runs or is about to, and it does not end by itself.
          ASSERT_TRUE(yield_until([&] { return keys_reached(s.store()) == reached + 3; })) << c.name;
          for (int i = 0; i < 100; ++i) coro_t::yield();
          EXPECT_FALSE(w.done.is_pulsed()) << c.name;
          interruptor.pulse();
        }
        w.done.wait_lazily_unordered();
        EXPECT_EQ(c.outcome, w.outcome) << c.name;
        EXPECT_EQ(c.version, metainfo_text(&s)) << c.name;
        EXPECT_EQ(0u, s.store()->version_claims.remembered()) << c.name;
        const std::vector<std::string> ids = {"a", "b", "z"};
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(c.rows[i], stored(&s, ids[i])) << c.name << " " << ids[i];
      }
      store_options_t reopen;
      reopen.create = false;
      store_env_t s(disk, reopen);
      EXPECT_EQ(c.version, metainfo_text(&s)) << c.name << " after reopening";
      EXPECT_EQ(c.rows[0], stored(&s, "a")) << c.name << " after reopening";
    });
  }
}

// A write recorded after an interrupted one claims the interrupted one's rows too: whether it ends interrupted as
// well or completes, and whichever withdraws first, the metainfo ends as the interrupted write found it; a write
// that comes after both records its version again.
TEST(StoreVersionClaimsTest, WritesRecordedAfterAnInterruptedOneWithdrawToTheSamePoint) {
  for (const bool shared_interruptor : {false, true}) {
    serializer_test::run_with_disk([&](serializer_test::disk_env_t *disk) {
      store_env_t s(disk);
      s.store()->sindex_create("counted", counting_index(), s.never());
      ASSERT_TRUE(yield_until([&] { return index_ready(&s, "counted"); }));
      // Enough rows under long keys for a tree of three levels: a row's descent lets go of the superblock once it
      // is below the root's children, and the next write records its version while the row's function still runs.
      for (int batch = 0; batch < 4; ++batch) {
        std::vector<ql::datum_t> filler;
        for (int i = 0; i < 500; ++i)
          filler.push_back(counting_row(std::string(110, 'p') + std::to_string(batch * 500 + i), 0));
        write_response_t filled;
        s.write(batched_insert_rows(filler), &filled);
      }
      s.write_metainfo(region_map_t<binary_blob_t>(region_t::universe(), blob("v0")));

      cond_t first_interruptor, own_interruptor;
      const int64_t reached = keys_reached(s.store());
      running_write_t first(&s, batched_insert_rows({counting_row("a", 1), counting_row("z", NEVER_COUNTED)}), "v1",
                            &first_interruptor);
      ASSERT_TRUE(yield_until([&] { return keys_reached(s.store()) == reached + 2; }));
      running_write_t second(&s, point_write("w", 2), "v2",
                             shared_interruptor ? &first_interruptor : &own_interruptor);
      ASSERT_TRUE(yield_until([&] { return s.store()->version_claims.remembered() == 2; }));
      first_interruptor.pulse();
      first.done.wait_lazily_unordered();
      second.done.wait_lazily_unordered();
      EXPECT_EQ("interrupted", first.outcome);
      EXPECT_EQ(shared_interruptor ? "interrupted" : "returned", second.outcome);
      EXPECT_EQ("v0", metainfo_text(&s)) << shared_interruptor;
      EXPECT_EQ(0u, s.store()->version_claims.remembered());
      EXPECT_EQ(counting_row("a", 1), stored(&s, "a"));
      EXPECT_EQ(ql::datum_t::null(), stored(&s, "z"));
      EXPECT_EQ(row("w", 2), stored(&s, "w"));

      running_write_t third(&s, point_write("w", 3), "v3", s.never());
      third.done.wait_lazily_unordered();
      EXPECT_EQ("v3", metainfo_text(&s));
    });
  }
}

}  // namespace
