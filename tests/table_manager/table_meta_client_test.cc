// The table metadata client's lookups on every thread's copy of the map of known tables, and its reads: which
// servers a read asks (every hosting server, or the best one and then the next best), the requests they are sent,
// how their answers are merged, the failures of a read nobody answered, and reads that end on a peer's
// disconnection or the caller's interruptor when the peer accepts the request and never answers.

#include "table_manager/table_meta_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/contract_test_values.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/pmap.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "table_manager/meta_client_cluster.hpp"

namespace {
namespace table_meta_client_test {

using meta_client_test::answer_t;
using meta_client_test::cluster_t;
using meta_client_test::entry_t;
using meta_client_test::wait_for_count;
using mode_t = table_status_request_t::all_replicas_ready_mode_t;
using shard_status_t = range_map_t<key_range_t::right_bound_t, shard_replica_status_t>;

uuid_u table(uint8_t n) { return contract_test::id(n); }

table_basic_config_t basic(const char *name, const uuid_u &database, const char *primary_key = "id") {
  table_basic_config_t config;
  config.name = name_string_t::guarantee_valid(name);
  config.database = database;
  config.primary_key = primary_key;
  return config;
}

multi_table_manager_timestamp_t stamp(microtime_t epoch_time, uint64_t log_index, uint8_t epoch_id = 1) {
  multi_table_manager_timestamp_t t;
  t.epoch.timestamp = epoch_time;
  t.epoch.id = contract_test::id(epoch_id);
  t.log_index = log_index;
  return t;
}

// A response carrying a configuration whose table name tells which server gave it.
table_status_response_t config_response(const char *name) {
  table_status_response_t response;
  response.config.emplace();
  response.config->config.basic = basic(name, table(0xd0));
  return response;
}

std::string answered_name(const table_config_and_shards_t &config) { return config.config.basic.name.str(); }

void run(const std::function<void()> &body) { run_in_thread_pool(body, 2); }

// Runs fn on every thread of the pool.
void on_every_thread(const std::function<void()> &fn) {
  pmap(get_thread_count(), [&](int64_t i) {
    on_thread_t thread_switcher(static_cast<threadnum_t>(i));
    fn();
  });
}

// The requests the servers were sent, summed.
size_t requests(cluster_t *c) {
  size_t n = 0;
  for (auto &s : c->servers)
    n += s->status_requests.size();
  return n;
}

TEST(TableMetaClientTest, LookupsOnEveryThread) {
  run([] {
    const uuid_u db1 = table(0xd1), db2 = table(0xd2);
    cluster_t c(1, {{table(1), entry_t(basic("twice", db1, "k1"), stamp(5, 0))},
                    {table(2), entry_t(basic("twice", db1, "k2"), stamp(5, 0))},
                    {table(3), entry_t(basic("once", db1, "k3"), stamp(5, 0))},
                    {table(4), entry_t(basic("elsewhere", db2, "k4"), stamp(5, 0))}});
    enum class found_t { ONE, NONE, SEVERAL };
    struct case_t {
      uuid_u database;
      const char *name;
      found_t found;
      uuid_u id;
      const char *primary_key;
    };
    const std::vector<case_t> cases = {
        {db1, "once", found_t::ONE, table(3), "k3"},
        {db2, "elsewhere", found_t::ONE, table(4), "k4"},
        {db1, "twice", found_t::SEVERAL, nil_uuid(), ""},
        // The name exists in another database only.
        {db1, "elsewhere", found_t::NONE, nil_uuid(), ""},
        {db2, "once", found_t::NONE, nil_uuid(), ""},
        {db1, "Once", found_t::NONE, nil_uuid(), ""},
    };
    on_every_thread([&] {
      for (const case_t &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " on thread " + std::to_string(get_thread_id()));
        name_string_t name = name_string_t::guarantee_valid(k.name);
        uuid_u id = nil_uuid();
        std::string primary_key = "unset";
        found_t found = found_t::ONE;
        try {
          c.client->find(k.database, name, &id, &primary_key);
        } catch (const no_such_table_exc_t &e) {
          found = found_t::NONE;
          EXPECT_STREQ("There is no table with the given name / UUID.", e.what());
        } catch (const ambiguous_table_exc_t &e) {
          found = found_t::SEVERAL;
          EXPECT_STREQ("There are multiple tables with the given name.", e.what());
        }
        EXPECT_EQ(k.found, found);
        EXPECT_EQ(k.found != found_t::NONE, c.client->exists(k.database, name));
        if (k.found == found_t::ONE) {
          EXPECT_EQ(k.id, id);
          EXPECT_EQ(k.primary_key, primary_key);
          // Without a primary-key output only the id is filled.
          uuid_u id_only = nil_uuid();
          c.client->find(k.database, name, &id_only);
          EXPECT_EQ(k.id, id_only);
        }
      }
      EXPECT_TRUE(c.client->exists(table(3)));
      EXPECT_FALSE(c.client->exists(table(9)));
      table_basic_config_t config;
      c.client->get_basic_config(table(4), &config);
      EXPECT_EQ(basic("elsewhere", db2, "k4"), config);
      EXPECT_THROW(c.client->get_basic_config(table(9), &config), no_such_table_exc_t);
      // Both tables of one name are listed; an entry already there for another id stays.
      std::map<uuid_u, table_basic_config_t> names = {{table(9), basic("kept", db2)}};
      c.client->list_names(&names);
      EXPECT_EQ(5u, names.size());
      EXPECT_EQ(basic("twice", db1, "k1"), names[table(1)]);
      EXPECT_EQ(basic("twice", db1, "k2"), names[table(2)]);
      EXPECT_EQ(basic("kept", db2), names[table(9)]);
    });
  });
}

// A read that asks one server asks the one whose card is best: a superseding epoch, then a leader, then a greater
// log index, then the first in directory order; it sends one request only and asks for the configuration alone.
TEST(TableMetaClientTest, ReadOfOneServerAsksTheBestCard) {
  run([] {
    cluster_t c(3);
    signal_timer_t limit(rpc_test::wait_limit_ms);
    const bool b_first = c[1].peer() < c[2].peer();
    struct case_t {
      const char *what;
      multi_table_manager_timestamp_t b, c;
      bool b_leads, c_leads;
      const char *expected;
    };
    const std::vector<case_t> cases = {
        {"a later epoch", stamp(10, 9), stamp(20, 0), true, false, "c"},
        {"a greater epoch id at one time", stamp(10, 0, 2), stamp(10, 5, 1), false, true, "b"},
        {"a leader", stamp(10, 1), stamp(10, 8), true, false, "b"},
        {"a greater log index", stamp(10, 3), stamp(10, 7), false, false, "c"},
        {"a greater log index among leaders", stamp(10, 3), stamp(10, 7), true, true, "c"},
        {"the first card of a tie", stamp(10, 4), stamp(10, 4), false, false, b_first ? "b" : "c"},
    };
    uint8_t n = 0x10;
    for (const case_t &k : cases) {
      SCOPED_TRACE(k.what);
      const uuid_u id = table(++n);
      c.configs.set_key(id, entry_t(basic("t", table(0xd1)), k.b));
      c[1].responses[id] = config_response("b");
      c[2].responses[id] = config_response("c");
      c.host(1, id, k.b, k.b_leads ? std::optional<uuid_u>(table(0xb1)) : std::nullopt);
      c.host(2, id, k.c, k.c_leads ? std::optional<uuid_u>(table(0xc1)) : std::nullopt);
      size_t before = requests(&c);
      table_config_and_shards_t config;
      c.client->get_config(id, &limit, &config);
      EXPECT_EQ(k.expected, answered_name(config));
      EXPECT_EQ(before + 1, requests(&c));
      for (size_t i = 1; i <= 2; ++i) {
        if (!c[i].status_requests.empty() && c[i].status_requests.back().first == std::set<uuid_u>{id}) {
          table_status_request_t wanted;
          wanted.want_config = true;
          EXPECT_EQ(wanted, c[i].status_requests.back().second);
        }
      }
    }
  });
}

// A read nobody answers: unknown here, known with no card, or known while its only server goes away before
// answering; and the second try of a one-server read, which asks the next best server.
TEST(TableMetaClientTest, ReadsNobodyAnswered) {
  run([] {
    cluster_t c(3, {{table(2), entry_t(basic("known", table(0xd1)), stamp(5, 0))},
                    {table(3), entry_t(basic("lost", table(0xd1)), stamp(5, 0))}});
    signal_timer_t limit(rpc_test::wait_limit_ms);
    table_config_and_shards_t config;
    EXPECT_THROW(c.client->get_config(table(1), &limit, &config), no_such_table_exc_t);
    try {
      c.client->get_config(table(2), &limit, &config);
      ADD_FAILURE() << "a read of a table with no card succeeded";
    } catch (const failed_table_op_exc_t &e) {
      EXPECT_STREQ(
          "The attempt to read or modify the table's configuration failed because none of the servers were "
          "accessible.  If it was an attempt to modify, the modification did not take place.",
          e.what());
    }
    EXPECT_EQ(0u, requests(&c));

    // The best server takes the request and goes away; the second try asks the other one, which answers.
    c[1].status_answer = answer_t::SILENT;
    c[1].responses[table(3)] = config_response("b");
    c[2].responses[table(3)] = config_response("c");
    c.host(1, table(3), stamp(9, 0));
    c.host(2, table(3), stamp(8, 0));
    cond_t done;
    std::string answered;
    coro_t::spawn_now_dangerously([&] {
      table_config_and_shards_t got;
      c.client->get_config(table(3), &limit, &got);
      answered = answered_name(got);
      done.pulse();
    });
    wait_for_count(&c[1].status_count, 1, "the request to the best server");
    c.table_directory.delete_key(std::make_pair(c[1].peer(), table(3)));
    c.disconnect(1);
    rpc_test::wait_for(&done, "the read");
    EXPECT_EQ("c", answered);
    EXPECT_EQ(1u, c[2].status_requests.size());
  });
}

// Each read waits on a server that takes the request and never answers until the server disconnects or the
// caller's interruptor fires, and then fails or is interrupted; the client serves the next read all the same.
TEST(TableMetaClientTest, ReadsOfASilentServerEndOnDisconnectionOrInterruption) {
  run([] {
    struct read_t {
      const char *what;
      // Runs the read, returning what it threw ("" for nothing).
      std::function<std::string(table_meta_client_t *, const uuid_u &, const signal_t *)> read;
      // What it throws when the server disconnects.
      const char *on_disconnect;
    };
    auto outcome = [](const std::function<void()> &fn) -> std::string {
      try {
        fn();
      } catch (const interrupted_exc_t &) {
        return "interrupted";
      } catch (const failed_table_op_exc_t &) {
        return "failed";
      }
      return "";
    };
    const std::vector<read_t> reads = {
        {"get_config",
         [&](table_meta_client_t *client, const uuid_u &id, const signal_t *interruptor) {
           table_config_and_shards_t config;
           return outcome([&] { client->get_config(id, interruptor, &config); });
         },
         "failed"},
        {"get_status",
         [&](table_meta_client_t *client, const uuid_u &id, const signal_t *interruptor) {
           std::map<server_id_t, table_status_response_t> statuses;
           return outcome([&] { client->get_status(id, mode_t::FAST, interruptor, &statuses); });
         },
         "failed"},
        {"get_shard_status",
         [&](table_meta_client_t *client, const uuid_u &id, const signal_t *interruptor) {
           std::map<server_id_t, shard_status_t> shards;
           bool ready;
           return outcome([&] { client->get_shard_status(id, mode_t::FAST, interruptor, &shards, &ready); });
         },
         "failed"},
        {"get_sindex_status",
         [&](table_meta_client_t *client, const uuid_u &id, const signal_t *interruptor) {
           std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> indexes;
           return outcome([&] { client->get_sindex_status(id, interruptor, &indexes); });
         },
         "failed"},
        {"list_configs",
         [&](table_meta_client_t *client, const uuid_u &, const signal_t *interruptor) {
           std::map<uuid_u, table_config_and_shards_t> configs;
           std::map<uuid_u, table_basic_config_t> disconnected;
           return outcome([&] { client->list_configs(interruptor, &configs, &disconnected); });
         },
         ""},
    };
    cluster_t c(1 + reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
      SCOPED_TRACE(reads[i].what);
      const uuid_u id = table(0x40 + i);
      c.configs.set_key(id, entry_t(basic("t", table(0xd1)), stamp(5, 0)));
      c[i + 1].status_answer = answer_t::SILENT;
      c.host(i + 1, id, stamp(5, 0));
      for (const char *end : {"interrupt", "disconnect"}) {
        SCOPED_TRACE(end);
        size_t asked = c[i + 1].status_requests.size();
        cond_t interruptor, done;
        std::string result = "unfinished";
        coro_t::spawn_now_dangerously([&] {
          // On another thread than the client's.
          on_thread_t thread_switcher(0);
          result = reads[i].read(c.client.get(), id, &interruptor);
          on_thread_t back(c.client->home_thread());
          done.pulse();
        });
        wait_for_count(&c[i + 1].status_count, asked + 1, "the request");
        EXPECT_EQ("unfinished", result);
        if (std::string(end) == "interrupt") {
          interruptor.pulse();
        } else {
          c.table_directory.delete_key(std::make_pair(c[i + 1].peer(), id));
          c.disconnect(i + 1);
        }
        rpc_test::wait_for(&done, "the end of the read");
        EXPECT_EQ(std::string(end) == "interrupt" ? "interrupted" : reads[i].on_disconnect, result);
      }
      // The list of every table must not wait on this one again.
      c.configs.delete_key(id);
    }
  });
}

// Reads of every hosting server and how their answers are merged: the whole status by server, shard statuses and
// the all-replicas-ready answer, the Raft leader from the cards alone, the list of every table with those nobody
// answered for, and answers for tables that were not asked about, which are ignored.
TEST(TableMetaClientTest, ReadsOfEveryServerAndTheirMerge) {
  run([] {
    const uuid_u t = table(0x20), u = table(0x21), lonely = table(0x22), unasked = table(0x1f);
    cluster_t c(3, {{t, entry_t(basic("t", table(0xd1)), stamp(5, 0))},
                    {u, entry_t(basic("u", table(0xd1)), stamp(5, 0))},
                    {lonely, entry_t(basic("lonely", table(0xd2), "pk"), stamp(5, 0))}});
    signal_timer_t limit(rpc_test::wait_limit_ms);
    c[1].responses[t] = config_response("b");
    c[1].responses[t].all_replicas_ready = true;
    shard_replica_status_t primary;
    primary.is_primary = true;
    c[1].responses[t].shard_status =
        shard_status_t(key_range_t::right_bound_t(store_key_t()), key_range_t::right_bound_t(), primary);
    c[2].responses[t] = config_response("c");
    c[2].responses[u] = config_response("cu");
    // An answer for a table that it was not asked about, first in its answer.
    c[2].responses[unasked] = config_response("unasked");
    c[2].answer_unasked = true;
    c.host(1, t, stamp(5, 1));
    c.host(2, t, stamp(6, 0));
    c.host(2, u, stamp(6, 0));

    std::map<server_id_t, table_status_response_t> statuses;
    c.client->get_status(t, mode_t::FAST, &limit, &statuses);
    ASSERT_EQ(2u, statuses.size());
    EXPECT_EQ("b", answered_name(*statuses[c[1].id()].config));
    EXPECT_EQ("c", answered_name(*statuses[c[2].id()].config));
    table_status_request_t everything;
    everything.want_config = everything.want_sindexes = everything.want_raft_state = true;
    everything.want_contract_acks = everything.want_shard_status = everything.want_all_replicas_ready = true;
    everything.all_replicas_ready_mode = mode_t::FAST;
    EXPECT_EQ(everything, c[1].status_requests.back().second);
    EXPECT_EQ(std::set<uuid_u>{t}, c[1].status_requests.back().first);

    // Without a shard map only the best server (the later epoch: c, not ready) is asked.
    bool ready = true;
    size_t before = requests(&c);
    c.client->get_shard_status(t, mode_t::INCLUDE_RAFT_TEST, &limit, nullptr, &ready);
    EXPECT_FALSE(ready);
    EXPECT_EQ(before + 1, requests(&c));
    table_status_request_t ready_only;
    ready_only.want_all_replicas_ready = true;
    EXPECT_EQ(ready_only, c[2].status_requests.back().second);
    // With one, every hosting server; any server's readiness makes it true.
    std::map<server_id_t, shard_status_t> shards;
    c.client->get_shard_status(t, mode_t::FAST, &limit, &shards, &ready);
    EXPECT_TRUE(ready);
    EXPECT_EQ(2u, shards.size());
    EXPECT_EQ(c[1].responses[t].shard_status, shards[c[1].id()]);
    table_status_request_t with_shards = ready_only;
    with_shards.want_shard_status = true;
    with_shards.all_replicas_ready_mode = mode_t::FAST;
    EXPECT_EQ(with_shards, c[1].status_requests.back().second);

    // The leader comes from the cards: none leaves the caller's value, the last leading card wins.
    std::optional<server_id_t> leader = contract_test::server(0x77);
    before = requests(&c);
    c.client->get_raft_leader(t, &limit, &leader);
    EXPECT_EQ(contract_test::server(0x77), leader);
    c.host(2, t, stamp(6, 0), table(0xc1));
    c.client->get_raft_leader(t, &limit, &leader);
    EXPECT_EQ(c[2].id(), leader);
    EXPECT_EQ(before, requests(&c));

    // Every known table; the one nobody hosts goes with its basic configuration into the second map, which is not
    // cleared, while the first is.
    std::map<uuid_u, table_config_and_shards_t> configs = {{unasked, config_response("stale").config.value()}};
    std::map<uuid_u, table_basic_config_t> disconnected = {{table(0x99), basic("kept", table(0xd2))}};
    c.client->list_configs(&limit, &configs, &disconnected);
    ASSERT_EQ(2u, configs.size());
    EXPECT_EQ("c", answered_name(configs[t]));
    EXPECT_EQ("cu", answered_name(configs[u]));
    EXPECT_EQ((std::map<uuid_u, table_basic_config_t>{{table(0x99), basic("kept", table(0xd2))},
                                                      {lonely, basic("lonely", table(0xd2), "pk")}}),
              disconnected);
    // One message to the best server of both tables.
    EXPECT_EQ((std::set<uuid_u>{t, u}), c[2].status_requests.back().first);
  });
}

sindex_definition_t index_of(const ql::built_term_t &body, quql_version_t version) {
  sindex_definition_t d;
  d.func = ql::wire_func_t(ql::compile_builtin_func(body.root_term()));
  d.func_version = version;
  return d;
}

sindex_status_t index_status(double done, double total, bool ready, int64_t start_time) {
  sindex_status_t s;
  s.progress_numerator = done;
  s.progress_denominator = total;
  s.ready = ready;
  s.start_time = start_time;
  return s;
}

// The indexes of the configuration with their status summed over the servers: progress added up, ready only when
// every answering server has the index ready with the same definition, the earliest start (none counting as
// latest), and outdated for a function of an older language version that is not a plain selector.
TEST(TableMetaClientTest, SecondaryIndexStatusMergesEveryServer) {
  run([] {
    ql::term_builder_t r(ql::backtrace_id_t::empty());
    const sindex_definition_t constant = index_of(r.fun(1, r.expr(ql::datum_t(1.0))), quql_version_t::LATEST);
    const sindex_definition_t old_constant = index_of(r.fun(1, r.expr(ql::datum_t(2.0))), quql_version_t::v2_0);
    const sindex_definition_t old_selector = index_of(r.fun(1, r.var(1)), quql_version_t::v2_0);
    const sindex_definition_t other = index_of(r.fun(1, r.expr(ql::datum_t(3.0))), quql_version_t::LATEST);
    const uuid_u t = table(0x30);
    cluster_t c(3, {{t, entry_t(basic("t", table(0xd1)), stamp(5, 0))}});
    signal_timer_t limit(rpc_test::wait_limit_ms);
    table_status_response_t config = config_response("t");
    config.config->config.sindexes = {
        {"both", constant}, {"missing", constant}, {"old", old_constant}, {"selector", old_selector}, {"redefined", constant}};
    c[1].responses[t] = config;
    c[1].responses[t].sindexes = {{"both", {constant, index_status(1, 4, true, 300)}},
                                  {"missing", {constant, index_status(2, 5, true, -1)}},
                                  {"old", {old_constant, index_status(0, 0, true, -1)}},
                                  {"selector", {old_selector, index_status(0, 0, true, -1)}},
                                  {"redefined", {constant, index_status(0, 0, true, -1)}},
                                  {"unlisted", {constant, index_status(7, 7, false, 1)}}};
    c[2].responses[t] = config;
    c[2].responses[t].sindexes = {{"both", {constant, index_status(3, 4, false, 200)}},
                                  {"old", {old_constant, index_status(1, 1, true, 500)}},
                                  {"selector", {old_selector, index_status(0, 0, true, -1)}},
                                  {"redefined", {other, index_status(9, 9, true, 5)}}};
    c.host(1, t, stamp(5, 0));
    c.host(2, t, stamp(5, 0));
    std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> indexes = {
        {"stale", {constant, sindex_status_t()}}};
    c.client->get_sindex_status(t, &limit, &indexes);
    struct expected_t {
      const char *name;
      double done, total;
      bool ready, outdated;
      int64_t start_time;
    };
    const std::vector<expected_t> expected = {
        {"both", 4, 8, false, false, 200},    {"missing", 2, 5, false, false, -1},
        {"old", 1, 1, true, true, 500},       {"redefined", 0, 0, false, false, -1},
        {"selector", 0, 0, true, false, -1},
    };
    ASSERT_EQ(expected.size(), indexes.size());
    for (const expected_t &e : expected) {
      SCOPED_TRACE(e.name);
      ASSERT_EQ(1u, indexes.count(e.name));
      const sindex_status_t &s = indexes[e.name].second;
      EXPECT_EQ(e.done, s.progress_numerator);
      EXPECT_EQ(e.total, s.progress_denominator);
      EXPECT_EQ(e.ready, s.ready);
      EXPECT_EQ(e.outdated, s.outdated);
      EXPECT_EQ(e.start_time, s.start_time);
      EXPECT_TRUE(config.config->config.sindexes.at(e.name) == indexes[e.name].first);
    }
    table_status_request_t sindexes_only;
    sindexes_only.want_sindexes = true;
    EXPECT_EQ(sindexes_only, c[1].status_requests.back().second);
    EXPECT_EQ(sindexes_only, c[2].status_requests.back().second);
  });
}

}  // namespace table_meta_client_test
}  // namespace
