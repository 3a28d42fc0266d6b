// Tests of the feed registry: one feed per table for every subscription, the one retry of a start without stamps on
// a fresh feed (which ends the other subscriptions of the failed attempt's feed), the errors a client sees when the
// retry fails too or the table cannot be reached, and the refusals of offsets, of a queue size above the server's
// ceiling and of a subscription beyond what the connection may hold, which build no feed; a started subscription
// holds a place of its connection until it goes.
#include "changefeed/feed_registry.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "changefeed/test_subs.hpp"
#include "query/changefeed/bounds.hpp"
#include "query/changefeed/connection_subs.hpp"
#include "query/changefeed/filled_uuid.hpp"
#include "query/datum_stream.hpp"
#include "rpc/mailbox_node.hpp"
#include "runtime/thread_pool.hpp"
#include "shard/protocol.hpp"

namespace {
namespace feed_registry_test {

using ql::changefeed::feed_registry_t;

const uuid_u S1 = changefeed_test::filled_uuid(1);
const uuid_u table_id = changefeed_test::filled_uuid(9);

// A table of one change server: it answers subscribe reads (or fails them as unroutable) and the start-stamp reads
// with the answers queued, a missing stamp for each `false`.
class table_ns_t : public namespace_interface_t {
 public:
  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *) override {
    if (std::holds_alternative<changefeed_subscribe_t>(read.read)) {
      if (unroutable)
        throw cannot_perform_query_exc_t("no primary replica", query_state_t::FAILED);
      ++subscribe_reads;
      response->response = changefeed_subscribe_response_t{{S1}, {stop_addr}};
      return;
    }
    changefeed_stamp_response_t stamps;
    const bool answers = stamp_answers.empty() || stamp_answers.front();
    if (!stamp_answers.empty())
      stamp_answers.pop_front();
    if (answers)
      stamps.stamp_infos = std::map<uuid_u, shard_stamp_info_t>{{S1, shard_stamp_info_t()}};
    response->response = stamps;
  }
  void write(const auth::user_context_t &, const write_t &, write_response_t *, order_token_t,
             const signal_t *) override {}
  std::set<region_t> get_sharding_scheme() override { return {region_t::universe()}; }
  bool check_readiness(table_readiness_t, const signal_t *) override { return true; }

  raw_mailbox_t::address_t stop_addr;
  std::deque<bool> stamp_answers;
  bool unroutable = false;
  int subscribe_reads = 0;
};

struct registry_env_t {
  registry_env_t()
      : stop_box(&node.mailbox, [](const signal_t *, const changefeed_client_addr_t &) {}),
        registry(
            &node.mailbox,
            [this](const uuid_u &, const signal_t *) { return namespace_interface_access_t(&ns, nullptr, 0); },
            [](const uuid_u &, query_context_t *, const auth::user_context_t &) {}) {
    ns.stop_addr = stop_box.get_address().addr;
  }

  // A whole-table feed; the error's type and text when subscribing fails.
  std::string subscribe(counted_t<ql::datum_stream_t> *out, bool offsets = false,
                        size_t queue_size = ql::configured_limits_t::default_changefeed_queue_size,
                        ql::env_t *query_env = changefeed_test::plain_env()) {
    const ql::changefeed::streamspec_t spec{
        counted_t<ql::datum_stream_t>(),
        "t",
        offsets,
        false,
        false,
        ql::configured_limits_t(queue_size, ql::configured_limits_t::default_array_size_limit),
        ql::datum_t::boolean(false),
        changefeed_test::whole_table(),
        ql::backtrace_id_t::empty()};
    try {
      *out = registry.subscribe(query_env, spec, table_id, ql::backtrace_id_t::empty());
    } catch (const ql::base_exc_t &e) {
      return std::to_string(e.get_type()) + ": " + e.what();
    }
    return std::string();
  }

  // The error the feed's next batch throws.
  static std::string error_of(const counted_t<ql::datum_stream_t> &stream) {
    try {
      stream->next_batch(changefeed_test::plain_env(), ql::batchspec_t::default_for(ql::batch_type_t::NORMAL_FIRST));
    } catch (const ql::base_exc_t &e) {
      return e.what();
    }
    return std::string();
  }

  rpc_test::mailbox_node_t node;
  mailbox_t<void(changefeed_client_addr_t)> stop_box;
  table_ns_t ns;
  feed_registry_t registry;
};

TEST(FeedRegistryTest, SubscribingRetriesAStartWithoutStampsOnceAndReportsWhatFails) {
  constexpr size_t default_size = ql::configured_limits_t::default_changefeed_queue_size;
  const size_t places = ql::changefeed::max_subscriptions_per_connection;
  struct case_t {
    const char *name;
    std::deque<bool> stamp_answers;
    bool offsets;
    bool unroutable;
    size_t queue_size;
    // The places of the connection that other subscriptions hold.
    size_t places_held;
    std::string error;
    int subscribe_reads;
  };
  const case_t cases[] = {
      {"a start", {true}, false, false, default_size, 0, "", 1},
      {"a start without stamps, retried on a fresh feed", {false, true}, false, false, default_size, 0, "", 2},
      {"two starts without stamps",
       {false, false},
       false,
       false,
       default_size,
       0,
       "4: Unable to retrieve the start stamps.  Did you just reshard?",
       2},
      {"offsets, refused before any feed is built",
       {},
       true,
       false,
       default_size,
       0,
       "0: Cannot include offsets for range subs.",
       0},
      {"a table that cannot be reached",
       {},
       false,
       true,
       default_size,
       0,
       "4: cannot subscribe to table `t`: no primary replica",
       0},
      {"the longest queue the server allows", {true}, false, false, ql::changefeed::max_queue_size, 0, "", 1},
      {"a longer one, refused before any feed is built",
       {},
       false,
       false,
       ql::changefeed::max_queue_size + 1,
       0,
       "0: Illegal changefeed queue size `1000001`.  (Must be <= 1000000.)",
       0},
      {"the last place of the connection", {true}, false, false, default_size, places - 1, "", 1},
      {"a connection whose places are all held, refused before any feed is built",
       {},
       false,
       false,
       default_size,
       places,
       "2: A connection can hold at most 1024 changefeeds at once.",
       0},
  };
  for (const case_t &c : cases) {
    run_in_thread_pool(
        [&] {
          registry_env_t env;
          env.ns.stamp_answers = c.stamp_answers;
          env.ns.unroutable = c.unroutable;
          cond_t never;
          ql::env_t query_env(&never, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
          ql::changefeed::connection_subs_t connection;
          ql::changefeed::query_subs_t query(&connection);
          query_env.query_subs = &query;
          // The connection's other queries.
          ql::changefeed::query_subs_t others(&connection);
          std::vector<ql::changefeed::connection_subs_t::place_t> held;
          for (size_t i = 0; i < c.places_held; ++i) held.push_back(others.take());
          counted_t<ql::datum_stream_t> stream;
          EXPECT_EQ(c.error, env.subscribe(&stream, c.offsets, c.queue_size, &query_env)) << c.name;
          EXPECT_EQ(c.subscribe_reads, env.ns.subscribe_reads) << c.name;
          EXPECT_EQ(c.error.empty(), stream.has()) << c.name;
          // The started subscription holds a place until it goes; a failed one holds none.
          EXPECT_EQ(c.places_held + (stream.has() ? 1 : 0), connection.held()) << c.name;
          stream.reset();
          EXPECT_EQ(c.places_held, connection.held()) << c.name;
        },
        1);
  }
}

TEST(FeedRegistryTest, FeedsAreSharedAndARetryEndsTheFailedFeedsOtherSubscriptions) {
  run_in_thread_pool(
      [] {
        registry_env_t env;
        counted_t<ql::datum_stream_t> first;
        counted_t<ql::datum_stream_t> second;
        ASSERT_EQ("", env.subscribe(&first));
        ASSERT_EQ("", env.subscribe(&second));
        // One feed serves both.
        EXPECT_EQ(1, env.ns.subscribe_reads);
        // A third finds no stamps on that feed: the retry replaces it, and its subscriptions end.
        env.ns.stamp_answers = {false, true};
        counted_t<ql::datum_stream_t> third;
        ASSERT_EQ("", env.subscribe(&third));
        EXPECT_EQ(2, env.ns.subscribe_reads);
        EXPECT_EQ("Changefeed aborted (unavailable).", registry_env_t::error_of(first));
        EXPECT_EQ("Changefeed aborted (unavailable).", registry_env_t::error_of(second));
        EXPECT_EQ("", registry_env_t::error_of(third));
        // Once its subscriptions go, the feed goes; the next subscription builds a new one.
        third.reset();
        counted_t<ql::datum_stream_t> fourth;
        ASSERT_EQ("", env.subscribe(&fourth));
        EXPECT_EQ(3, env.ns.subscribe_reads);
      },
      1);
}

}  // namespace feed_registry_test
}  // namespace
