// Tests of shard read execution through the store's read entry: point and range reads, the refusals of index reads
// on a missing index, stamped reads without a changefeed server, stamps and point stamps, the key distribution cut
// to its region and scaled to its limit, and the shard count and profile events of every answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/btree_read_fixture.hpp"
#include "store/changefeed/recording_feed.hpp"
#include "store/changefeed/server.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_read.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace store_read_test {

using namespace shard_store_test;

// Builds an unprofiled range read over the whole key space. With a stamp the sorting switches to
// UNORDERED, and current_shard is set in every case, because a stamped read is refused without
// either. The last test breaks these two fields one at a time, so a change to these defaults
// changes what it proves.
read_t range_read(const std::optional<sindex_rangespec_t> &sindex = std::nullopt,
                  const std::optional<changefeed_stamp_t> &stamp = std::nullopt) {
  rget_read_t rget;
  rget.region = region_t::universe();
  rget.current_shard = region_t::universe();
  rget.table_name = "tbl";
  rget.sorting = stamp.has_value() ? sorting_t::UNORDERED : sorting_t::ASCENDING;
  rget.sindex = sindex;
  rget.stamp = stamp;
  return read_t(rget, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE);
}

// Writes one row per id, each with the value 1, which is why the tests compare against row(id, 1).
// The write responses are dropped, so a failed write shows up only in a later read.
void put(store_env_t *s, const std::vector<std::string> &ids) {
  for (const std::string &id : ids) {
    write_response_t response;
    s->write(point_write(id, 1), &response);
  }
}

const changefeed_client_addr_t CLIENT(peer_id_t(generate_uuid()), 0, 9);

TEST(StoreReadTest, PointAndRangeReadsAnswerRowsAndOnlyAProfiledOneEndsWithAStop) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    // The ids go in out of order so that the sorted result of the range read below can't come from
    // insertion order.
    put(&s, {"c", "a", "b"});

    read_response_t got;
    s.read(point_read("b", ql::profile_flag_t::PROFILE), &got);
    EXPECT_EQ(row("b", 1), std::get<point_read_response_t>(got.response).data);
    EXPECT_EQ(1u, got.shard_count);
    EXPECT_TRUE(ends_with_stop(got.event_log));
    const std::vector<std::string> names = event_names(got.event_log);
    // Only the presence of this event is checked, not its position or the rest of the log, so
    // further profile events don't break the test.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "Perform read on shard."));

    read_response_t absent;
    s.read(point_read("zz"), &absent);
    // An absent key is answered with a null datum rather than an error.
    EXPECT_EQ(ql::datum_t::null(), std::get<point_read_response_t>(absent.response).data);
    EXPECT_TRUE(absent.event_log.empty());

    read_response_t range;
    s.read(range_read(), &range);
    // The ids are compared in their quoted form, so the expected strings carry the quotes.
    EXPECT_EQ((std::vector<std::string>{"\"a\"", "\"b\"", "\"c\""}),
              read_test::rows_of(std::get<rget_read_response_t>(range.response)).ids());
    EXPECT_EQ(1u, range.shard_count);
    EXPECT_TRUE(range.event_log.empty());
  });
}

// The error is expected inside the response, not as an exception out of read(). The range read and
// the nearest read hold it in different response types but must give the same text.
TEST(StoreReadTest, IndexReadsOfAMissingIndexAnswerItsError) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    put(&s, {"a"});
    sindex_rangespec_t sindex;
    sindex.id = "nope";
    sindex.datumspec = ql::datumspec_t(ql::datum_range_t::universe());
    read_response_t response;
    s.read(range_read(sindex), &response);
    EXPECT_EQ("Index `nope` was not found on table `tbl`.",
              read_test::error_of(std::get<rget_read_response_t>(response.response)));

    nearest_geo_read_t nearest;
    nearest.table_name = "tbl";
    nearest.sindex_id = "nope";
    nearest.region = region_t::universe();
    read_response_t near_response;
    s.read(read_t(nearest, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &near_response);
    const auto &outcome = std::get<nearest_geo_read_response_t>(near_response.response).outcome;
    // This has to be fatal: std::get on the next line would throw if the outcome held something
    // other than the exception.
    ASSERT_TRUE(std::holds_alternative<ql::exc_t>(outcome));
    EXPECT_STREQ("Index `nope` was not found on table `tbl`.", std::get<ql::exc_t>(outcome).what());
  });
}

// The steps build on each other and can't be reordered: first no server exists, then a server that
// has no such client, then a server the client has subscribed to.
TEST(StoreReadTest, StampsNeedAServerThatKnowsTheClient) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t served(env);
    store_env_t &s = *served.env();
    // A feed of the served node: a client of a server that is not connected would be dropped at once.
    changefeed_test::recording_feed_t feed(served.mailbox_manager());
    const changefeed_client_addr_t client = feed.address();
    put(&s, {"a", "b"});
    // Half-open from the smallest key up to store_key_t::max(), so it covers the rows a and b. The
    // server, the subscription and the stamps all use this same region.
    const region_t shard(key_range_t(key_range_t::closed, store_key_t(), key_range_t::open, store_key_t::max()));

    // No server yet: a stamped range read reads nothing, a stamp read answers no map, a point stamp nothing.
    read_response_t stamped;
    s.read(range_read(std::nullopt, changefeed_stamp_t(client, shard)), &stamped);
    const auto &rget = std::get<rget_read_response_t>(stamped.response);
    EXPECT_EQ("Feed aborted before initial values were read.", read_test::error_of(rget));
    read_response_t stamp;
    s.read(read_t(changefeed_stamp_t(client, shard), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE),
           &stamp);
    EXPECT_FALSE(std::get<changefeed_stamp_response_t>(stamp.response).stamp_infos.has_value());
    // Kept in a variable so the identical read runs before and after the server is made; the
    // differing answers then come from the server alone. It names key a, whose row exists, so the
    // initial value can be compared.
    const read_t point_stamp(changefeed_point_stamp_t(client, row_key("a")), ql::profile_flag_t::DONT_PROFILE,
                             read_mode_t::SINGLE);
    read_response_t no_server;
    s.read(point_stamp, &no_server);
    EXPECT_FALSE(std::get<changefeed_point_stamp_response_t>(no_server.response).resp.has_value());

    // A server that does not know the client: the largest stamp with the current row.
    auto server = s.store()->get_or_make_changefeed_server(shard);
    read_response_t unknown;
    s.read(point_stamp, &unknown);
    const auto &resp = std::get<changefeed_point_stamp_response_t>(unknown.response).resp;
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(std::make_pair(server.first->get_server_uuid(), uint64_t(UINT64_MAX)), resp->stamp);
    EXPECT_EQ(row("a", 1), resp->initial_val);

    // Subscribed, the client gets its stamp and the stamped read its rows.
    read_response_t subscribed;
    s.read(read_t(changefeed_subscribe_t(client, shard), ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE),
           &subscribed);
    EXPECT_EQ(std::set<uuid_u>{server.first->get_server_uuid()},
              std::get<changefeed_subscribe_response_t>(subscribed.response).servers);
    EXPECT_EQ(std::set<raw_mailbox_t::address_t>{server.first->drop_client_mailbox_address()},
              std::get<changefeed_subscribe_response_t>(subscribed.response).addrs);
    read_response_t stamped_again;
    s.read(range_read(std::nullopt, changefeed_stamp_t(client, shard)), &stamped_again);
    const auto &rget_again = std::get<rget_read_response_t>(stamped_again.response);
    EXPECT_EQ("", read_test::error_of(rget_again));
    ASSERT_TRUE(rget_again.stamp_response.has_value());
    ASSERT_TRUE(rget_again.stamp_response->stamp_infos.has_value());
    // Both rows were put before the server existed and nothing is written after the subscription,
    // so the stamp is still 0. A put added in between could change it.
    EXPECT_EQ(0u, rget_again.stamp_response->stamp_infos->at(server.first->get_server_uuid()).stamp);
    EXPECT_EQ(2u, read_test::rows_of(rget_again).items.size());

    // A stamp is never taken on a snapshot.
    read_token_t no_token;
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> snapshot;
    s.store()->open_superblock_for_read(&no_token, &txn, &snapshot, s.never(), true);
    // The death test runs the call in a child process, so the snapshot and transaction remain open
    // here and are released below, the superblock before the transaction it was opened with.
    EXPECT_DEATH(take_changefeed_stamp(s.store(), snapshot.get(), changefeed_stamp_t(client, shard), shard,
                                       store_key_t()),
                 "is_snapshotted");
    snapshot.reset();
    txn.reset();

    // A stamped read must be unordered and carry its shard: otherwise a sanity check fails the query.
    read_t ordered = range_read(std::nullopt, changefeed_stamp_t(client, shard));
    std::get<rget_read_t>(ordered.read).sorting = sorting_t::ASCENDING;
    read_t unsharded = range_read(std::nullopt, changefeed_stamp_t(client, shard));
    std::get<rget_read_t>(unsharded.read).current_shard.reset();
    // The pairs hold pointers to the two reads above, which outlive the loop, and the text
    // expected in each error.
    for (const auto &c : {std::make_pair(&ordered, "rget.sorting == sorting_t::UNORDERED"),
                          std::make_pair(&unsharded, "rget.current_shard")}) {
      read_response_t refused;
      try {
        s.read(*c.first, &refused);
        // Reached only when the read returns without throwing. It records a failure without
        // leaving the loop, so the other case still runs.
        ADD_FAILURE() << c.second;
      } catch (const ql::exc_t &e) {
        // Looks for the condition's source text within the message, so rewording the checked
        // expression makes this fail.
        EXPECT_NE(std::string::npos, std::string(e.what()).find(c.second)) << e.what();
      }
    }
  });
}

TEST(StoreReadTest, DistributionIsCutToItsRegionAndScaledToItsLimit) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_env_t s(env);
    // Row a lies below the region and row g sits on its open right end, so of the seven rows b, c,
    // d, e and f remain.
    put(&s, {"a", "b", "c", "d", "e", "f", "g"});
    const region_t b_to_g(key_range_t(key_range_t::closed, row_key("b"), key_range_t::open, row_key("g")));
    struct case_t {
      uint32_t limit;
      size_t entries;
    };
    // Limit 0 leaves all five keys, as does 10, which is above their number; limit 3 brings them
    // down to three.
    for (const case_t &c : {case_t{0, 5}, case_t{10, 5}, case_t{3, 3}}) {
      read_response_t response;
      s.read(read_t(distribution_read_t(10, c.limit, b_to_g), ql::profile_flag_t::DONT_PROFILE,
                    read_mode_t::SINGLE),
             &response);
      const auto &d = std::get<distribution_read_response_t>(response.response);
      EXPECT_EQ(c.entries, d.counts_by_key.size()) << c.limit;
      EXPECT_EQ(b_to_g, d.region);
      // The entry count alone would not show a key from outside, so each returned key is checked
      // against the region; a or g would fail here.
      for (const auto &pair : d.counts_by_key) EXPECT_TRUE(b_to_g.inner.contains_key(pair.first));
    }
  });
}

}  // namespace store_read_test
}  // namespace
