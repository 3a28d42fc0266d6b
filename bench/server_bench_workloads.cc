// The queries of the server benchmark's workloads on our server and on PostgreSQL.

#include "server_bench_workloads.hpp"

#include <atomic>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "server_bench_data.hpp"
#include "server_bench_ours.hpp"
#include "server_bench_postgres.hpp"

namespace server_bench {

namespace {

// Ids of new documents, unique across all connections and rows.
std::atomic<int64_t> next_id{0};

// `count` new documents and their ids.
documents_t new_documents(int count) { return documents_t(next_id.fetch_add(count), count); }

// A random key below `bound`.
struct keys_t {
  // The generator is deterministic, so two connections given the same seed draw the same sequence
  // of numbers. Both sides draw in the same order within each query, so equal seeds give them
  // equal keys.
  explicit keys_t(uint64_t seed) : random(seed) {}
  std::string below(int64_t bound) {
    // The modulo is done unsigned and gives decimal text from 0 to bound - 1; with a bound of 100,
    // a draw of 1234 gives "34". The bound must be above zero, as it is the divisor.
    return std::to_string(static_cast<int64_t>(random() % static_cast<uint64_t>(bound)));
  }
  // Whether this query of a read-mostly mix is one of its updates.
  bool updates() { return random() % updates_in == 0; }
  // Counts the share as one in so many: 20 makes 5% of the mix updates.
  static constexpr uint64_t updates_in = 20;
  std::mt19937_64 random;
};

// Throws unless `what` returned `expected` documents.
void expect_count(const char *what, int64_t count, int64_t expected) {
  // Both too few and too many documents fail, so a query that quietly returns less work than
  // expected can't pass as a fast one.
  if (count != expected)
    throw std::runtime_error(std::string(what) + " returned " + std::to_string(count) + " documents, not " +
                             std::to_string(expected));
}

// A document of `docs` by its primary key; throws unless it is there.
void our_read(our_client_t &client, keys_t &keys) {
  const std::string id = keys.below(stored_documents);
  // A missing key is answered as a successful result holding null, so the whole answer text is
  // compared. Any change in how the server spaces or orders that answer would make this check
  // miss.
  if (client.run("[16,[" + docs_table + "," + id + "]]") == R"js({"t":1,"r":[null]})js")
    throw std::runtime_error("no document " + id);
}

// A hard update of a new count into a document of `docs` by its primary key.
void our_update(our_client_t &client, keys_t &keys) {
  // The id is drawn in a statement of its own, before the count, which fixes the order of the two
  // draws.
  const std::string id = keys.below(stored_documents);
  client.write("[53,[[16,[" + docs_table + "," + id + "]],{\"count\":" + keys.below(1000000000) +
               "}],{\"durability\":\"hard\"}]");
}

// The filter of the scans: the documents of a random bucket, 1% of them.
std::string our_filter(keys_t &keys) { return "[39,[" + scan_table + ",{\"bucket\":" + keys.below(buckets) + "}]]"; }

// Each name a map of the documents to their names returns.
const std::string name_marker = R"js("document )js";

}  // namespace

// The client and the keys are held by shared pointers because a std::function must be copyable:
// its copies go on using one connection and one generator. Nothing here locks the generator, so
// the returned function is for one thread at a time.
std::function<void()> our_query(workload_t workload, int port, uint64_t seed) {
  auto client = std::make_shared<our_client_t>(port, password);
  auto keys = std::make_shared<keys_t>(seed);
  switch (workload) {
    case workload_t::insert_hard:
      return [client] { client->insert(inserts_table, new_documents(1).docs, "hard"); };
    case workload_t::insert_soft:
      return [client] { client->insert(inserts_table, new_documents(1).docs, "soft"); };
    case workload_t::insert_batch:
      // The whole batch takes its ids in one atomic step: if the counter stands at 500, a batch of
      // 100 moves it to 600, and another connection starts from there.
      return [client] { client->insert(inserts_table, new_documents(batch_size).docs, "hard"); };
    case workload_t::read_point:
      return [client, keys] { our_read(*client, *keys); };
    case workload_t::update_hard:
      return [client, keys] { our_update(*client, *keys); };
    case workload_t::ycsb_b:
      // The choice uses up one draw before the key is drawn, here as on the PostgreSQL side, so
      // equal seeds also give equal mixes of reads and updates.
      return [client, keys] { keys->updates() ? our_update(*client, *keys) : our_read(*client, *keys); };
    case workload_t::filter_scan:
      return [client, keys] {
        // The expected count is an integer division and is the same for each bucket, so the stored
        // data must spread evenly over the buckets.
        expect_count("the filter", client->count_stream(our_filter(*keys), document_marker),
                     stored_documents / buckets);
      };
    case workload_t::filter_scan_map:
      // The names alone: each is "document N".
      return [client, keys] {
        // The mapped function takes variable 1 and returns its "name" field. The answer is then
        // bare strings, so they are counted by name_marker and not by document_marker.
        expect_count("the filter's map",
                     client->count_stream(
                         "[38,[" + our_filter(*keys) + R"js(,[69,[[2,[1]],[31,[[10,[1]],"name"]]]]]])js", name_marker),
                     stored_documents / buckets);
      };
    case workload_t::filter_scan_pluck:
      return [client, keys] {
        expect_count("the filter's pluck",
                     client->count_stream("[33,[" + our_filter(*keys) + R"js(,"id","name"]])js", document_marker),
                     stored_documents / buckets);
      };
    case workload_t::get_all_index:
      return [client, keys] {
        // Group keys run from 0 to the number of groups less one: 1000 documents in groups of 10
        // would give keys 0 to 99, each expected to return 10.
        expect_count("get_all",
                     client->count_stream("[78,[" + scan_table + "," + keys->below(stored_documents / group_size) +
                                              "],{\"index\":\"group\"}]",
                                          document_marker),
                     group_size);
      };
    case workload_t::order_by_limit:
      // Nothing is drawn here: each call sends the same query.
      return [client] {
        expect_count("order_by.limit",
                     client->count_stream("[71,[[41,[" + scan_table + "],{\"index\":\"count\"}],10]]", document_marker),
                     10);
      };
  }
  // Each case returns, so only a value outside the enumeration gets here. Without a default case,
  // the compiler can warn of a workload that was added but not handled.
  throw std::logic_error("no such workload");
}

std::function<void()> postgres_query(workload_t workload, const std::string &conninfo, uint64_t seed) {
  auto client = std::make_shared<postgres_client_t>(conninfo);
  auto keys = std::make_shared<keys_t>(seed);
  // Runs the statement; throws unless it returned `rows` rows.
  auto expect_rows = [client](const char *name, const char *sql, const std::vector<std::string> &params, int64_t rows) {
    // The statement's name also goes into the error text when the count is wrong.
    expect_count(name, client->run(name, sql, params), rows);
  };
  const auto insert = [client](int count) {
    return [client, count] {
      // The batch is kept in a variable because its ids and documents must come from the same
      // call; two calls of new_documents would pair ids with other documents.
      const documents_t batch = new_documents(count);
      client->insert("inserts", batch.ids, batch.docs);
    };
  };
  const auto read = [keys, expect_rows] {
    expect_rows("get", "SELECT doc FROM docs WHERE id = $1::bigint", {keys->below(stored_documents)}, 1);
  };
  const auto update = [keys, expect_rows] {
    // A braced list is evaluated from left to right, so the id is drawn before the count, as in
    // our_update. jsonb_set replaces that one field and keeps the rest of the document.
    expect_rows("update", "UPDATE docs SET doc = jsonb_set(doc, '{count}', to_jsonb($2::bigint)) WHERE id = $1::bigint",
                {keys->below(stored_documents), keys->below(1000000000)}, 1);
  };
  switch (workload) {
    case workload_t::insert_soft:
      // SET lasts for the session, so it covers this connection's later inserts and leaves other
      // connections at their default. It has to run before the first insert, so it is sent here
      // and not in the returned function.
      client->exec("SET synchronous_commit = off");
      return insert(1);
    case workload_t::insert_hard:
      return insert(1);
    case workload_t::insert_batch:
      return insert(batch_size);
    case workload_t::read_point:
      return read;
    case workload_t::update_hard:
      return update;
    case workload_t::ycsb_b:
      // The captured copies of read and update share the connection and the generator that the
      // choice is drawn from.
      return [keys, read, update] { keys->updates() ? update() : read(); };
    case workload_t::filter_scan:
      return [keys, expect_rows] {
        // The arrow operator yields jsonb, so the parameter is turned into jsonb for the
        // comparison.
        expect_rows("filter", "SELECT doc FROM scan WHERE doc->'bucket' = to_jsonb($1::bigint)", {keys->below(buckets)},
                    stored_documents / buckets);
      };
    case workload_t::filter_scan_map:
      return [keys, expect_rows] {
        expect_rows("filter_map", "SELECT doc->'name' FROM scan WHERE doc->'bucket' = to_jsonb($1::bigint)",
                    {keys->below(buckets)}, stored_documents / buckets);
      };
    case workload_t::filter_scan_pluck:
      return [keys, expect_rows] {
        expect_rows("filter_pluck",
                    "SELECT jsonb_build_object('id', doc->'id', 'name', doc->'name') FROM scan "
                    "WHERE doc->'bucket' = to_jsonb($1::bigint)",
                    {keys->below(buckets)}, stored_documents / buckets);
      };
    case workload_t::get_all_index:
      return [keys, expect_rows] {
        // An index on an expression serves a query only if the query uses the same expression, so
        // this cast has to match the one the index was made with.
        expect_rows("get_all", "SELECT doc FROM scan WHERE (doc->>'group')::bigint = $1::bigint",
                    {keys->below(stored_documents / group_size)}, group_size);
      };
    case workload_t::order_by_limit:
      return [expect_rows] {
        // The same holds for the sort expression: if it differs from the index's, the whole table
        // is sorted for 10 rows.
        expect_rows("order_by", "SELECT doc FROM scan ORDER BY (doc->>'count')::bigint LIMIT 10", {}, 10);
      };
  }
  throw std::logic_error("no such workload");
}

}  // namespace server_bench
