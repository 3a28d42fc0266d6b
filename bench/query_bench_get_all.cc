// The query side of the server benchmark's get_all_index on one connection: r.db("bench").table("scan").get_all(g,
// {index: "group"}) as the driver sends it, compiled, evaluated through the real table's index reader, its read cut
// for the table's 8 CPU shards, the shards' answers (10 documents of 1 KB, each in the shard its primary key hashes
// to, as the store's accumulator writes them) merged and unsharded, and the answer made. The shards' answers are
// copies of answers made once, so that the store, the routing and the messages between threads cost nothing here.
// Beside it the merge alone: the shards' answers unsharded and merged into the reader's batch, and all of it freed.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "baseline_ratio.hpp"
#include "core/concurrency/cond_var.hpp"
#include "datum/datum_json.hpp"
#include "frontend/query_server.hpp"
#include "perfmon/core.hpp"
#include "query/append.hpp"
#include "query/auth_view_test_util.hpp"
#include "query/context.hpp"
#include "query/db.hpp"
#include "query/env.hpp"
#include "query/ql2.pb.h"
#include "query/query_cache.hpp"
#include "query/query_params.hpp"
#include "query/response.hpp"
#include "query/term_json.hpp"
#include "query/term_storage.hpp"
#include "runtime/coroutines.hpp"
#include "runtime/thread_pool.hpp"
#include "server_bench_data.hpp"
#include "servers/server_config_client.hpp"
#include "shard/namespace_interface.hpp"
#include "shard/readgen.hpp"
#include "shard/real_table.hpp"
#include "shard/shard_merge.hpp"

namespace {

// The group every query asks for, and its documents' ids.
constexpr int64_t asked_group = 4242;

// The table's one table shard cut into its CPU shards.
std::vector<region_t> cpu_shards() {
  std::vector<region_t> out;
  // Each region ends at the hash where the next begins, so the regions neither overlap nor leave a
  // gap between them. The quotient is a whole number: if the width did not divide the hash size,
  // the remainder at the top would belong to no region.
  for (uint64_t n = 0; n < HASH_REGION_HASH_SIZE / CPU_SHARD_WIDTH; ++n)
    out.emplace_back(n * CPU_SHARD_WIDTH, (n + 1) * CPU_SHARD_WIDTH, key_range_t::universe());
  return out;
}

// A row with both keys worked out beforehand: the primary key picks the shard that answers with
// the row, the index key is what the accumulator is given beside it.
struct indexed_row_t {
  store_key_t primary;
  // Built from the group's value and the row's primary key together, not from the group's value
  // alone.
  store_key_t index_key;
  ql::datum_t doc;
};

// The documents of the asked group with their keys.
std::vector<indexed_row_t> group_rows() {
  std::vector<indexed_row_t> out;
  // A group's ids are contiguous: with 10 documents to a group, group 4242 is the ids 42420 to
  // 42429.
  for (int64_t id = asked_group * server_bench::group_size; id < (asked_group + 1) * server_bench::group_size; ++id) {
    rapidjson::Document json;
    // The string is a temporary, gone at the end of this statement. Parse, unlike ParseInsitu,
    // copies the strings it keeps into the document, so the JSON can still be read below.
    json.Parse(server_bench::document(id).c_str());
    const store_key_t primary(ql::datum_t(static_cast<double>(id)).print_primary());
    out.push_back({primary,
                   ql::datum_t(static_cast<double>(asked_group))
                       .secondary_index_key(quql_version_t::LATEST, primary, std::nullopt),
                   ql::to_datum(json, ql::configured_limits_t::unlimited, quql_version_t::LATEST)});
  }
  return out;
}

// One shard's answer to its cut of the index read: its rows of the group in the store's accumulator, read to the
// end of the shard.
rget_read_response_t shard_answer(const rget_read_t &cut, const std::vector<indexed_row_t> &rows) {
  // This environment serves only the making of the canned answers; a query answered through the
  // connection does not use it.
  ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
  // The accumulator takes its shard, start key, sorting and batch limits from the cut itself. Both
  // current_shard and the index's region are dereferenced untested, so the cut must be one of an
  // index read that has already been sharded.
  const std::unique_ptr<ql::accumulator_t> acc = ql::new_append_acc(
      *cut.current_shard, cut.sindex->region->inner.left, cut.sorting, cut.batchspec, require_sindex_val_t::NO);
  // The index value is passed as a function that makes the datum when called. One function does
  // for all the rows, as they share the group.
  const ql::sindex_val_t value = [] { return ql::datum_t(static_cast<double>(asked_group)); };
  for (const indexed_row_t &row : rows) {
    // The primary key decides, not the index key: all rows of the group have the same index value
    // and are still spread over the shards. As the regions do not overlap, no row is answered
    // twice.
    if (!region_contains_key(*cut.current_shard, row.primary))
      continue;
    // The query does not group, so the row goes in as the only entry, under a default-made datum.
    // The map is made anew for each row because accumulate gets a pointer through which it can
    // change it.
    ql::group_map_t groups{{ql::datum_t(), {row.doc}}};
    acc->accumulate(&env, &groups, row.index_key, value);
  }
  rget_read_response_t answer;
  answer.quql_version = quql_version_t::LATEST;
  // This also runs for a shard that holds no row of the group, so such a shard still gives an
  // answer to merge.
  acc->finish(ql::continue_bool_t::CONTINUE, &answer.result);
  return answer;
}

// The table's query interface: every read cut for the CPU shards, each shard answering with a copy of its answer
// to the first read, and the answers merged.
class canned_shards_t : public namespace_interface_t {
 public:
  canned_shards_t() : shards(cpu_shards()), rows(group_rows()) {}

  // Only the first read makes answers; later ones get copies whatever they ask for, so one object
  // must serve one query only. The read has to be a range read: std::get throws on any other kind.
  void read(const auth::user_context_t &, const read_t &read, read_response_t *response, order_token_t,
            const signal_t *interruptor) override {
    std::vector<read_response_t> answers;
    answers.reserve(shards.size());
    for (size_t i = 0; i < shards.size(); ++i) {
      read_t cut;
      // A shard that the read does not touch gives no answer and is left out of the merge.
      if (!read.shard(shards[i], &cut))
        continue;
      // The first read adds an answer at each shard it reaches. With 8 of them filled, the test at
      // the last shard is 8 <= 7, so a later read goes straight to the copy.
      if (canned.size() <= i)
        canned.push_back(shard_answer(std::get<rget_read_t>(cut.read.as_variant()), rows));
      // Unshard gets a mutable pointer to the answers and may empty them, so it is given a copy
      // and the canned answer stays whole for the next read.
      answers.emplace_back(rget_read_response_t(canned[i]));
    }
    read.unshard(answers.data(), answers.size(), response, nullptr, interruptor);
  }
  void write(const auth::user_context_t &, const write_t &, write_response_t *, order_token_t,
             const signal_t *) override {
    crash("the benchmark writes nothing");
  }
  std::set<region_t> get_sharding_scheme() override { return std::set<region_t>(shards.begin(), shards.end()); }
  bool check_readiness(table_readiness_t, const signal_t *) override { return true; }

  const std::vector<region_t> shards;
  const std::vector<indexed_row_t> rows;
  // Empty until the first read. The merge benchmark reads it directly, after one read has filled
  // it.
  std::vector<rget_read_response_t> canned;
};

// The database "bench" with its table "scan" over the canned shards; nothing else is there.
class scan_cluster_t : public quql_cluster_interface_t {
 public:
  scan_cluster_t()
      : db_(make_counted<const ql::db_t>(generate_uuid(), name_string_t::guarantee_valid("bench"))),
        table_id_(generate_uuid()) {}

  bool db_find(const name_string_t &name, const signal_t *, counted_t<const ql::db_t> *db_out,
               admin_err_t *error_out) override {
    // The one database object is shared by reference count, so a query finds it without making a
    // new one.
    if (name != db_->name)
      return absent(error_out);
    *db_out = db_;
    return true;
  }
  // A table handle per query, as the server makes one.
  bool table_find(const name_string_t &name, counted_t<const ql::db_t> db, std::optional<admin_identifier_format_t>,
                  const signal_t *, counted_t<base_table_t> *table_out, admin_err_t *error_out) override {
    // The database is compared by its id and the table by its name. The handle made below holds a
    // pointer to shards_, not a copy: the canned answers outlast it and serve the next query, and
    // the cluster must outlive every handle.
    if (db->id != db_->id || name.str() != "scan")
      return absent(error_out);
    *table_out = make_counted<real_table_t>(table_id_, namespace_interface_access_t(&shards_, nullptr, get_thread_id()),
                                            "id", nullptr, nullptr);
    return true;
  }

  // From here through grant_table each operation fails in the same way: it sets the error and
  // leaves its other outputs untouched.
  bool db_create(const auth::user_context_t &, const name_string_t &, const signal_t *, ql::datum_t *,
                 admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool db_drop(const auth::user_context_t &, const name_string_t &, const signal_t *, ql::datum_t *,
               admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool db_list(const signal_t *, std::set<name_string_t> *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool db_config(const auth::user_context_t &, const counted_t<const ql::db_t> &, ql::backtrace_id_t, ql::env_t *,
                 counted_t<ql::single_selection_t> *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_create(const auth::user_context_t &, const name_string_t &, counted_t<const ql::db_t>,
                    const table_generate_config_params_t &, const std::string &, write_durability_t, const signal_t *,
                    ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_drop(const auth::user_context_t &, const name_string_t &, counted_t<const ql::db_t>, const signal_t *,
                  ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_list(counted_t<const ql::db_t>, const signal_t *, std::set<name_string_t> *,
                  admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_config(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, ql::backtrace_id_t,
                    ql::env_t *, counted_t<ql::single_selection_t> *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_estimate_doc_counts(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                                 ql::env_t *, std::vector<int64_t> *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_status(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, ql::backtrace_id_t,
                    ql::env_t *, counted_t<ql::single_selection_t> *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_wait(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, table_readiness_t,
                  const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool db_wait(const auth::user_context_t &, counted_t<const ql::db_t>, table_readiness_t, const signal_t *,
               ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_reconfigure(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                         const table_generate_config_params_t &, bool, const signal_t *, ql::datum_t *,
                         admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool db_reconfigure(const auth::user_context_t &, counted_t<const ql::db_t>, const table_generate_config_params_t &,
                      bool, const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_emergency_repair(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                              emergency_repair_mode_t, bool, const signal_t *, ql::datum_t *,
                              admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool table_rebalance(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, const signal_t *,
                       ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool db_rebalance(const auth::user_context_t &, counted_t<const ql::db_t>, const signal_t *, ql::datum_t *,
                    admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool sindex_create(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                     const std::string &, const sindex_definition_t &, const signal_t *,
                     admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool sindex_drop(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, const std::string &,
                   const signal_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool sindex_rename(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &,
                     const std::string &, const std::string &, bool, const signal_t *,
                     admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool sindex_list(const auth::user_context_t &, counted_t<const ql::db_t>, const name_string_t &, const signal_t *,
                   admin_err_t *error_out,
                   std::map<std::string, std::pair<sindex_definition_t, sindex_status_t>> *) override {
    return absent(error_out);
  }
  bool grant_global(const auth::user_context_t &, const auth::username_t &, const ql::datum_t &, const signal_t *,
                    ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool grant_database(const auth::user_context_t &, const uuid_u &, const auth::username_t &, const ql::datum_t &,
                      const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }
  bool grant_table(const auth::user_context_t &, const uuid_u &, const uuid_u &, const auth::username_t &,
                   const ql::datum_t &, const signal_t *, ql::datum_t *, admin_err_t *error_out) override {
    return absent(error_out);
  }

  canned_shards_t *shards() { return &shards_; }

 private:
  // Returns false so that a caller can set the error and fail in one statement. The error is
  // written without a test, so error_out must not be null.
  static bool absent(admin_err_t *error_out) {
    *error_out = admin_err_t{"Not in the benchmark's cluster.", query_state_t::FAILED};
    return false;
  }

  const counted_t<const ql::db_t> db_;
  const uuid_u table_id_;
  // Held by value, so the canned answers live exactly as long as the cluster.
  canned_shards_t shards_;
};

// The START query as the server benchmark's client sends it.
std::string get_all_query() {
  // The group is written as a plain number, so the text has 4242 after the table term, followed by
  // the index's name as an optional argument.
  return "[1,[78,[" + server_bench::scan_table + "," + std::to_string(asked_group) + "],{\"index\":\"group\"}],{}]";
}

std::unique_ptr<ql::json_term_storage_t> stored(const std::string &text) {
  std::vector<char> buffer(text.begin(), text.end());
  // The in-place parse needs the final NUL, and it writes into the buffer, which is why the text
  // is copied first.
  buffer.push_back('\0');
  rapidjson::Document doc;
  guarantee(ql::parse_json_in_place(&buffer, &doc));
  // The parsed document's strings point into the buffer, so the two are handed over together.
  // Moving a vector keeps its heap block, so those pointers stay valid.
  return std::make_unique<ql::json_term_storage_t>(std::move(buffer), std::move(doc));
}

// One connection of a server over the cluster.
struct scan_connection_t {
  scan_connection_t()
      : context(nullptr, nullptr, &cluster, std::make_shared<test_support::fixed_auth_view_t>(), &stats, ""),
        cache(&context, ip_and_port_t(), ql::return_empty_normal_batches_t::NO, auth::user_context_t()),
        server({ip_address_t("127.0.0.1")}, 0, &context, &config, server_id_t::generate_server_id()) {}

  // The documents of the answer, which must be the whole group in one batch.
  size_t answer(const std::string &text, int64_t token) {
    // Parsing and storing the text happen here, so they are part of each measured answer. The
    // token has to be new for each query on the connection.
    query_params_t params(token, &cache, cache.get_outstanding_query_ids(), stored(text));
    ql::response_t res;
    server.run_query(&params, &res, &never);
    // SUCCESS_SEQUENCE means that the sequence is complete. Had the group been split over batches,
    // the first response would be a partial one and the run would stop here.
    guarantee(res.type() == Response::SUCCESS_SEQUENCE && res.data().size() == server_bench::group_size);
    return res.data().size();
  }

  // The order of these members matters: the context takes the addresses of stats and cluster, and
  // the cache and the server take the context's. Members are built from the top down and destroyed
  // from the bottom up, so what is pointed to outlives its user.
  perfmon_collection_t stats;
  scan_cluster_t cluster;
  query_context_t context;
  ql::query_cache_t cache;
  server_config_map_client_t config;
  qmo_query_server_t server;
  // Not pulsed anywhere here, so as the interruptor it lets each query run to its end.
  cond_t never;
};

void BM_query_get_all_index(benchmark::State &state) {
  const std::string text = get_all_query();
  double seconds = 0;
  run_in_thread_pool(
      [&] {
        scan_connection_t connection;
        int64_t token = 0;
        // One answer before the clock starts makes the shards' canned answers, so that the loop
        // only copies them.
        connection.answer(text, ++token);
        coro_t::yield();
        const auto start = thread_cpu_clock_t::now();
        for (auto _ : state) {
          benchmark::DoNotOptimize(connection.answer(text, ++token));
          // Back to the event loop, as the front end goes between queries.
          coro_t::yield();
        }
        // The clock counts the current thread's time, so it must be read on the pool's thread that
        // took the start, not after the pool has returned.
        seconds = seconds_since<thread_cpu_clock_t>(start);
      },
      1);
  // The counter is the total divided by the iterations: 0.5 s over 10000 queries is 500000 / 10000
  // = 50 microseconds each.
  state.counters["cpu_us"] = benchmark::Counter(seconds * 1e6, benchmark::Counter::kAvgIterations);
  state.SetLabel("get_all of 10 documents of 1 KB over 8 CPU shards");
}
// The library's own column goes by wall-clock time; the processor time is in cpu_us.
BENCHMARK(BM_query_get_all_index)->UseRealTime();

// The index read's answers unsharded and merged into the reader's first batch, as the reader does with them.
void BM_query_get_all_merge(benchmark::State &state) {
  double seconds = 0;
  run_in_thread_pool(
      [&] {
        canned_shards_t shards;
        ql::env_t env(nullptr, ql::return_empty_normal_batches_t::NO, quql_version_t::LATEST);
        ql::datumspec_t::values_t keys;
        // The map counts how often each value is asked for. A new key starts from zero, so the
        // group is asked for once.
        ++keys[ql::datum_t(static_cast<double>(asked_group))];
        // The reader stays alive through the loop, since each merge is given it again.
        const std::unique_ptr<ql::rget_readgen_t> gen =
            ql::sindex_readgen_t::make(&env, "scan", read_mode_t::SINGLE, "group", ql::datumspec_t(std::move(keys)),
                                       sorting_t::UNORDERED, require_sindex_val_t::NO);
        const ql::batchspec_t batchspec = ql::batchspec_t::from_optargs(ql::batch_type_t::NORMAL_FIRST, &env);
        const read_t read = gen->make_next_read(std::nullopt, std::nullopt, std::nullopt, {}, batchspec);
        // A reference into read, not a copy, so read must stay in place while the loop runs.
        const rget_read_t &rr = std::get<rget_read_t>(read.read.as_variant());
        read_response_t first;
        // This read is done for its side effect, filling shards.canned; its merged response is not
        // used.
        shards.read(auth::user_context_t(), read, &first, order_token_t(), nullptr);
        std::vector<read_response_t> answers;
        for (auto _ : state) {
          state.PauseTiming();
          // What the last round left of its answers is freed while the timing is paused. The
          // vector keeps its capacity, so it does not grow again.
          answers.clear();
          for (const rget_read_response_t &answer : shards.canned) answers.emplace_back(rget_read_response_t(answer));
          state.ResumeTiming();
          // Taken after the copies are made, so that cpu_us, like the library's paused timer,
          // leaves them out.
          const auto start = thread_cpu_clock_t::now();
          {
            // The inner block ends before the clock is read again, so freeing the merged response
            // and the items is part of the measured cost.
            read_response_t merged;
            read.unshard(answers.data(), answers.size(), &merged, nullptr, nullptr);
            // Empty on each round, as for a reader that has read nothing yet: each round merges a
            // first batch.
            std::optional<ql::active_ranges_t> ranges;
            std::optional<quql_version_t> version;
            const std::vector<ql::rget_item_t> items =
                ql::merge_shard_results(rr.sorting, &std::get<rget_read_response_t>(merged.response.as_variant()), *gen,
                                        rr.hints, &ranges, &version);
            // Besides the number of rows, this checks that the merge left no shard with more to
            // read, so one round does the work of the whole query.
            guarantee(items.size() == server_bench::group_size && ql::shards_exhausted(ranges));
          }
          // Each round has its own start, so the times are added up, where the query benchmark
          // takes one difference around its loop.
          seconds += seconds_since<thread_cpu_clock_t>(start);
        }
      },
      1);
  state.counters["cpu_us"] = benchmark::Counter(seconds * 1e6, benchmark::Counter::kAvgIterations);
  state.SetLabel("the shards' answers of get_all unsharded and merged");
}
BENCHMARK(BM_query_get_all_merge);

}  // namespace
