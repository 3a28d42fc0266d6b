// Tests of the limit managers of a store's change server, driven by real writes to the store: the first rows a
// limit subscription gets, the one message per replaced, removed or added row of each commit (with the refill from
// the primary tree or an index), the tie-breaks of equal sort values, a limit stop request, a subscription of an
// address that is no client, and an index replaced under a subscription.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/changefeed/limit_item.hpp"
#include "query/func_builders.hpp"
#include "store/changefeed/recording_feed.hpp"
#include "store/changefeed/server.hpp"
#include "store/store_exec_test_util.hpp"
#include "store/store_test_fixture.hpp"

namespace {
namespace limit_manager_test {

using changefeed_test::recording_feed_t;
using ql::changefeed::msg_t;
using shard_store_test::row;
using shard_store_test::row_key;
using shard_store_test::store_with_context_t;

// Makes a single-valued index named "v" whose function returns the field `v` of its one argument.
// Comes back only after `index_ready` reports the index, so the rows and subscriptions that follow
// meet a ready one.
void create_v_index(store_with_context_t *cs) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  sindex_definition_t definition;
  definition.func = ql::wire_func_t(ql::compile_builtin_func(r.fun(1, r.var(1).get_field("v")).root_term()));
  definition.func_version = quql_version_t::LATEST;
  definition.multi = sindex_multi_bool_t::SINGLE;
  cs->store()->sindex_create("v", definition, cs->env()->never());
  ASSERT_TRUE(shard_store_test::yield_until([&] { return shard_store_test::index_ready(cs->env(), "v"); }));
}

// Sends all the rows in one batched write. REPLACE makes the same helper serve for new rows and
// for updates: {"2", 20} overwrites an existing row "2" instead of failing on the duplicate key.
void insert(store_with_context_t *cs, const std::vector<std::pair<std::string, double>> &rows) {
  std::vector<ql::datum_t> docs;
  for (const auto &[id, v] : rows) docs.push_back(row(id, v));
  write_response_t response;
  cs->env()->write(
      write_t(batched_insert_t(std::move(docs), "id", conflict_behavior_t::REPLACE, std::nullopt,
                               ql::configured_limits_t(), ql::user_context_without_rights(), return_changes_t::NO),
              durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t()),
      &response);
}

// A delete here is a batched replace whose function gives null for whichever row it is handed; a
// row replaced by null is removed. The ids go in one write, so {"1", "2"} is a single request.
void erase(store_with_context_t *cs, const std::vector<std::string> &ids) {
  std::vector<store_key_t> keys;
  for (const std::string &id : ids) keys.push_back(row_key(id));
  write_response_t response;
  cs->env()->write(
      write_t(batched_replace_t(std::move(keys), "id",
                                ql::make_constant_func(ql::datum_t::null(), ql::backtrace_id_t::empty()),
                                global_optargs_t(), ql::user_context_without_rights(), return_changes_t::NO),
              durability_choice_t::DEFAULT, ql::profile_flag_t::DONT_PROFILE, ql::configured_limits_t()),
      &response);
}

// Subscribes the feed's address (a client of the server first, unless told otherwise) to the first rows.
read_response_t subscribe(store_with_context_t *cs, const recording_feed_t &feed, const uuid_u &uuid,
                          const std::optional<std::string> &sindex, sorting_t sorting, uint32_t limit,
                          bool as_client = true) {
  // The second half of the pair is passed back into each call on the server, so the two are kept
  // together for as long as the server is used.
  const auto server = cs->store()->get_or_make_changefeed_server(region_t::universe());
  // Registration has to come before the read, because a limit subscription from an address that is
  // no client makes no manager. Passing false leaves the address unknown on purpose.
  if (as_client)
    server.first->register_client(feed.address(), region_t::universe(), server.second);
  changefeed_limit_subscribe_t s;
  s.addr = feed.address();
  s.uuid = uuid;
  s.spec.range.sindex = sindex;
  s.spec.range.sorting = sorting;
  // The range is unbounded, so only `limit` and the sort order decide which rows are in the
  // window.
  s.spec.range.datumspec = ql::datumspec_t(ql::datum_range_t::universe());
  s.spec.limit = limit;
  s.table = "t";
  s.user_context = ql::user_context_without_rights();
  // Both regions are the whole key space, as for a table with one shard. This is why the answer is
  // expected to count one shard and carry one limit manager.
  s.region = region_t::universe();
  s.current_shard = region_t::universe();
  read_response_t response;
  // The subscription travels as an ordinary read, so a refusal comes back inside the response as
  // another alternative; callers look at which one they got.
  cs->env()->read(read_t(s, ql::profile_flag_t::DONT_PROFILE, read_mode_t::SINGLE), &response);
  return response;
}

// "id" of a row; "id:v" of a row whose value matters.
std::string id_of(const ql::datum_t &row) { return row.get_field("id").as_str().to_std(); }

// The ids of the messages' rows: the first rows, then per change "old>new:v" ("-" for a side that is absent).
struct received_t {
  // Messages are sorted by kind into three lists. Order is kept within a list, but the order
  // between, say, a change and a stop is lost.
  std::vector<std::string> initial;
  std::vector<std::string> changes;
  std::vector<std::string> stops;
};

// Turns limit messages into short text. A change names the row that left only by its mangled
// primary key, so `ids` must hold each id that may leave the window; one that is not listed would
// come out as an empty string, as in ">3:3".
received_t decode(const recording_feed_t &feed, const std::vector<std::string> &ids) {
  std::map<std::string, std::string> by_key;
  for (const std::string &id : ids)
    by_key[ql::changefeed::key_to_mangled_primary(row_key(id), ql::is_primary_t::YES)] = id;
  received_t out;
  // Plain row changes, which the feed also receives because it is a client, match none of the
  // branches and are skipped.
  for (const auto &stamped : feed.received) {
    const auto &op = stamped.body.op.as_variant();
    if (const auto *start = std::get_if<msg_t::limit_start_t>(&op)) {
      // An item pairs a key with a second pair, and the row is the second half of that inner pair.
      // The items keep the order in which the server sent them.
      for (const auto &item : start->initial_items) out.initial.push_back(id_of(item.second.second));
    } else if (const auto *change = std::get_if<msg_t::limit_change_t>(&op)) {
      // No old key means that nothing left the window: a window still below its limit gives
      // "->9:9" when row "9" comes in.
      std::string text = change->old_key ? by_key[*change->old_key] : "-";
      text += ">";
      if (change->new_val) {
        const ql::datum_t &r = change->new_val->second.second;
        // The cast drops the decimals that `std::to_string` would print for a double, giving "20"
        // and not "20.000000". Test values of `v` should therefore be whole numbers.
        text += id_of(r) + ":" + std::to_string(static_cast<int>(r.get_field("v").as_num()));
      } else {
        // No new value means that the window shrank because no row was left to refill it, as in
        // "1>-".
        text += "-";
      }
      out.changes.push_back(text);
    } else if (const auto *stop = std::get_if<msg_t::limit_stop_t>(&op)) {
      out.stops.push_back(stop->exc.what());
    }
  }
  return out;
}

// One step makes up to two writes, first the inserts and then the deletes; an empty list makes
// none.
struct write_step_t {
  std::vector<std::pair<std::string, double>> inserts;
  std::vector<std::string> deletes;
};

// `rows` are stored before the subscription and so show up only in `initial`, in window order.
// `changes` uses the text form that `decode` produces, one entry per expected limit message.
struct limit_case_t {
  const char *name;
  std::optional<std::string> sindex;
  sorting_t sorting;
  uint32_t limit;
  std::vector<std::pair<std::string, double>> rows;
  std::vector<std::string> initial;
  std::vector<write_step_t> writes;
  std::vector<std::string> changes;
};

// With rows 1, 2, 3 and limit 2 the ascending window is {1, 2}. Deleting 1 leaves room that row 3
// fills, and both facts travel in one message, "1>3:3". Inserting 0 instead pushes out the last
// row, "2>0:0".
TEST(LimitManagerTest, EachCommitTellsTheClientHowTheWindowChanged) {
  const std::vector<std::pair<std::string, double>> three{{"1", 1}, {"2", 2}, {"3", 3}};
  // In the index cases the order is that of `v`. Giving "a" the value 9 puts it behind c:3, so it
  // leaves the window {a:1, b:2} and the message is "a>c:3", the same as if "a" had been deleted.
  const std::vector<std::pair<std::string, double>> abc{{"a", 1}, {"b", 2}, {"c", 3}};
  const std::optional<std::string> primary;
  const std::optional<std::string> by_v("v");
  // The last two cases have no writes, since the first rows alone show the tie-break. "a" and "b"
  // both have the value 1 and the limit is 1, so the primary key decides: "a" ascending, "b"
  // descending.
  const limit_case_t cases[] = {
      {"deleting the first row brings in the next by a refill",
       primary,
       sorting_t::ASCENDING,
       2,
       three,
       {"1", "2"},
       {{{}, {"1"}}},
       {"1>3:3"}},
      {"a better row pushes out the last",
       primary,
       sorting_t::ASCENDING,
       2,
       three,
       {"1", "2"},
       {{{{"0", 0}}, {}}},
       {"2>0:0"}},
      {"a listed row replaced in place",
       primary,
       sorting_t::ASCENDING,
       2,
       three,
       {"1", "2"},
       {{{{"2", 20}}, {}}},
       {"2>2:20"}},
      {"a row after the full window changes nothing",
       primary,
       sorting_t::ASCENDING,
       2,
       three,
       {"1", "2"},
       {{{{"5", 5}}, {}}},
       {}},
      {"a window below its limit takes a row after all of it",
       primary,
       sorting_t::ASCENDING,
       5,
       three,
       {"1", "2", "3"},
       {{{{"9", 9}}, {}}},
       {"->9:9"}},
      {"deleting every row of the range",
       primary,
       sorting_t::ASCENDING,
       2,
       {{"1", 1}, {"2", 2}},
       {"1", "2"},
       {{{}, {"1", "2"}}},
       {"1>-", "2>-"}},
      {"descending by primary key", primary, sorting_t::DESCENDING, 2, three, {"3", "2"}, {{{}, {"3"}}}, {"3>1:1"}},
      {"an index window refilled from the index",
       by_v,
       sorting_t::ASCENDING,
       2,
       abc,
       {"a", "b"},
       {{{}, {"a"}}},
       {"a>c:3"}},
      {"a descending index window", by_v, sorting_t::DESCENDING, 2, abc, {"c", "b"}, {{{{"d", 5}}, {}}}, {"b>d:5"}},
      {"a row moving out of an index window by its new value",
       by_v,
       sorting_t::ASCENDING,
       2,
       abc,
       {"a", "b"},
       {{{{"a", 9}}, {}}},
       {"a>c:3"}},
      {"equal sort values, ascending: the smaller key",
       by_v,
       sorting_t::ASCENDING,
       1,
       {{"a", 1}, {"b", 1}},
       {"a"},
       {},
       {}},
      {"equal sort values, descending: the larger key",
       by_v,
       sorting_t::DESCENDING,
       1,
       {{"a", 1}, {"b", 1}},
       {"b"},
       {},
       {}},
  };
  for (const limit_case_t &c : cases) {
    // Each case gets a store of its own, so no rows, clients or stamps carry over. A failed ASSERT
    // leaves only this lambda, and the remaining cases still run.
    serializer_test::run_with_disk([&](serializer_test::disk_env_t *env) {
      store_with_context_t cs(env);
      if (c.sindex)
        create_v_index(&cs);
      // These rows are written before the feed is a client, so their changes are not sent to it
      // and do not count in the stamp checked below.
      insert(&cs, c.rows);
      recording_feed_t feed(cs.mailbox_manager());
      const read_response_t answer = subscribe(&cs, feed, generate_uuid(), c.sindex, c.sorting, c.limit);
      const auto *resp = std::get_if<changefeed_limit_subscribe_response_t>(&answer.response);
      ASSERT_NE(nullptr, resp) << c.name;
      EXPECT_EQ(1, resp->shards);
      EXPECT_EQ(1u, resp->limit_managers.size());
      // Collects the ids that `decode` may have to name: the first rows and the later inserts.
      // Deleted ids are already among them.
      std::vector<std::string> ids;
      for (const auto &r : c.rows) ids.push_back(r.first);
      size_t row_changes = 0;
      for (const write_step_t &step : c.writes) {
        // Counts one row change per inserted or deleted row. This holds only while each listed
        // write really alters a row, so a case must not delete an id that does not exist.
        row_changes += step.inserts.size() + step.deletes.size();
        for (const auto &r : step.inserts) ids.push_back(r.first);
        if (!step.inserts.empty())
          insert(&cs, step.inserts);
        if (!step.deletes.empty())
          erase(&cs, step.deletes);
      }
      // Every message is stamped by the time the writes are done: the stamp counts them, with the row changes the
      // client gets as a client.
      const auto server = cs.store()->get_or_make_changefeed_server(region_t::universe());
      // One message with the first rows, then the limit changes, then the row changes. Deleting
      // both rows of a two-row window gives 1 + 2 + 2 = 5; a row behind a full window gives 1 + 0
      // + 1 = 2.
      const size_t sent = 1 + c.changes.size() + row_changes;
      EXPECT_EQ(std::optional<uint64_t>(sent), server.first->current_stamp(feed.address(), server.second)) << c.name;
      // The stamps are given out at the server, but delivery to the mailbox comes later, so the
      // messages must be awaited before they are decoded.
      ASSERT_TRUE(feed.wait_for(sent)) << c.name;
      const received_t got = decode(feed, ids);
      EXPECT_EQ(c.initial, got.initial) << c.name;
      EXPECT_EQ(c.changes, got.changes) << c.name;
      EXPECT_TRUE(got.stops.empty()) << c.name;
    });
  }
}

// The checks share one server, and `has_limit_managers` asks by index and not by client. The two
// subscriptions that must make nothing therefore come first; once `feed` has its manager the
// answer for the primary key is true.
TEST(LimitManagerTest, AStopRequestAnAddressThatIsNoClientAndAnUnorderedSpec) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    // A second connected node, used only to send a stop request from a server that is not the
    // client's own.
    rpc_test::mailbox_node_t other;
    rpc_test::connect(&other, cs.node());
    insert(&cs, {{"1", 1}, {"2", 2}});
    const auto server = cs.store()->get_or_make_changefeed_server(region_t::universe());

    // An unordered spec is answered with the query error; nothing is made.
    recording_feed_t unordered(cs.mailbox_manager());
    // This feed is registered as a client, so the refusal comes from the sort order alone.
    const read_response_t refused = subscribe(&cs, unordered, generate_uuid(), std::nullopt, sorting_t::UNORDERED, 1);
    const auto *error = std::get_if<rget_read_response_t>(&refused.response);
    ASSERT_NE(nullptr, error);
    const auto *exc = std::get_if<ql::exc_t>(&error->result.as_variant());
    ASSERT_NE(nullptr, exc);
    EXPECT_STREQ("Cannot get changes on the first elements of an unordered stream.", exc->what());
    EXPECT_FALSE(server.first->has_limit_managers(std::nullopt, server.second));

    // No client: the subscription is answered, but nothing is made and nothing sent.
    recording_feed_t stranger(cs.mailbox_manager());
    subscribe(&cs, stranger, generate_uuid(), std::nullopt, sorting_t::ASCENDING, 1, false);
    EXPECT_FALSE(server.first->has_limit_managers(std::nullopt, server.second));

    recording_feed_t feed(cs.mailbox_manager());
    // The uuid is kept because a stop request has to match the address, the index and the uuid
    // together.
    const uuid_u uuid = generate_uuid();
    subscribe(&cs, feed, uuid, std::nullopt, sorting_t::ASCENDING, 1);
    EXPECT_TRUE(server.first->has_limit_managers(std::nullopt, server.second));
    EXPECT_FALSE(server.first->has_limit_managers(std::string("v"), server.second));
    ql::changefeed::server_t::drop_limit_mailbox_t::address_t dest;
    dest.addr = server.first->drop_limit_mailbox_address();
    // Another subscription's uuid or index, or the request of another server, changes nothing.
    send_mailbox(cs.mailbox_manager(), dest, feed.address(), std::optional<std::string>(), generate_uuid());
    // Here the uuid is right and only the index is wrong.
    send_mailbox(cs.mailbox_manager(), dest, feed.address(), std::optional<std::string>("v"), uuid);
    // All three values match this time; only the sending node differs.
    send_mailbox(&other.mailbox, dest, feed.address(), std::optional<std::string>(), uuid);
    // Key "0" sorts before "1" and the limit is 1, so a manager that is still at work must report
    // "1>0:0". With the first rows and the row change that makes three messages.
    insert(&cs, {{"0", 0}});
    ASSERT_TRUE(feed.wait_for(3));
    EXPECT_EQ((std::vector<std::string>{"1>0:0"}), decode(feed, {"0", "1", "2"}).changes);
    send_mailbox(cs.mailbox_manager(), dest, feed.address(), std::optional<std::string>(), uuid);
    // The request is handled some time after it is sent. Without this wait the next write could
    // still meet the manager and add a limit message.
    ASSERT_TRUE(
        cluster_test::wait_until([&]() { return !server.first->has_limit_managers(std::nullopt, server.second); }));
    // Key "-1" sorts before "0", so a living manager would have reported it. Only the row change
    // adds to the stamp, which goes from 3 to 4.
    insert(&cs, {{"-1", -1}});
    // The first rows, two row changes and one limit change went out, nothing after the stop; the client is still a
    // client.
    EXPECT_EQ(std::optional<uint64_t>(4), server.first->current_stamp(feed.address(), server.second));
    EXPECT_TRUE(stranger.received.empty());
  });
}

// Two feeds watch the same table, one through the index and one by primary key, so the test can
// tell an abort of the index's managers from an abort of them all.
TEST(LimitManagerTest, AnIndexReplacedUnderTheSubscriptionAbortsItsManagers) {
  serializer_test::run_with_disk([](serializer_test::disk_env_t *env) {
    store_with_context_t cs(env);
    create_v_index(&cs);
    insert(&cs, {{"a", 1}, {"b", 2}});
    recording_feed_t by_v(cs.mailbox_manager());
    recording_feed_t by_key(cs.mailbox_manager());
    subscribe(&cs, by_v, generate_uuid(), std::string("v"), sorting_t::ASCENDING, 1);
    subscribe(&cs, by_key, generate_uuid(), std::nullopt, sorting_t::ASCENDING, 1);
    // The new index has the same name and the same function, yet the old subscription must not
    // continue on it: having the name back does not make it the index the window was read from.
    cs.store()->sindex_drop("v", cs.env()->never());
    create_v_index(&cs);
    // The new row comes first in both orders, by key ("0" before "a") and by value (0 before 1),
    // so it concerns both windows of one row.
    insert(&cs, {{"0", 0}});
    // Each gets its first rows, the row change, and then its limit message.
    ASSERT_TRUE(by_v.wait_for(3));
    const received_t got = decode(by_v, {"a", "b", "0"});
    EXPECT_EQ((std::vector<std::string>{"The secondary index `v` was replaced by a different one."}), got.stops);
    const auto server = cs.store()->get_or_make_changefeed_server(region_t::universe());
    // The stop message can reach the feed before the manager is gone from the server, so its
    // removal is awaited separately.
    ASSERT_TRUE(
        cluster_test::wait_until([&]() { return !server.first->has_limit_managers(std::string("v"), server.second); }));
    // The primary key's manager goes on.
    ASSERT_TRUE(by_key.wait_for(3));
    EXPECT_EQ((std::vector<std::string>{"a>0:0"}), decode(by_key, {"a", "b", "0"}).changes);
  });
}

}  // namespace limit_manager_test
}  // namespace
