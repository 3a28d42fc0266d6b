// The table store layer's documents and workloads, the peers' side of them, and the table of our figures beside
// theirs.

#include "storage_bench_docs.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/archive/string_stream.hpp"
#include "bench_document.hpp"
#include "datum/datum_json.hpp"
#include "datum/serialize_datum.hpp"
#include "query/func_term.hpp"
#include "query/minidriver.hpp"
#include "storage_bench_keys.hpp"
#include "storage_bench_peers.hpp"

namespace storage_bench {

// A field's position is its index number, used alike by doc_index_function and by the order of a
// document's index keys. Both names must match members written by json().
const char *const DOC_INDEX_FIELDS[DOC_INDEXES] = {"group", "name"};

namespace {

// Ids are 15 hexadecimal digits of a bijection of the document number, so that their primary keys (a type byte
// and the string) are KV_KEY_SIZE bytes, as the peers' sessions read them.
constexpr uint64_t ID_MASK = (uint64_t{1} << 60) - 1;
// The multiplier must be odd: multiplication modulo 2^60 is then reversible and distinct document
// numbers below 2^60 keep distinct ids. An even one would let two documents share a primary key.
constexpr uint64_t ID_MULTIPLIER = 0x9E3779B97F4A7C15ULL;
constexpr uint64_t ORDER_SALT = 0xD1B54A32D192ED03ULL;

}  // namespace

// Finds out by trying: it builds the field-reading function for index 0 and takes a ql::exc_t as a
// no. Other exceptions pass through to the caller.
bool doc_indexes_read_fields() {
  try {
    doc_index_function(0, true);
    return true;
  } catch (const ql::exc_t &) {
    return false;
  }
}

// For n = 1 the function returns the document's "name" field, or, without field reads, the
// constant string "name" whatever the document. n is not checked and must be below DOC_INDEXES.
counted_t<const ql::func_t> doc_index_function(int n, bool read_fields) {
  ql::term_builder_t r(ql::backtrace_id_t::empty());
  return ql::compile_builtin_func(
      r.fun(1, read_fields ? r.var(1).get_field(DOC_INDEX_FIELDS[n]) : r.expr(ql::datum_t(DOC_INDEX_FIELDS[n])))
          .root_term());
}

// Parsing, serializing and key building all happen here, before any clock starts, so a peer's
// timed insert only passes on finished bytes.
doc_data_t::doc_data_t(uint64_t seed, uint64_t docs, bool index_fields)
    : seed_(seed), docs_(docs), index_fields_(index_fields) {
  std::vector<std::pair<std::string, uint32_t>> keyed;
  keyed.reserve(docs);
  docs_made_.reserve(docs);
  for (uint64_t i = 0; i < docs; ++i) {
    doc_t doc;
    rapidjson::Document json_doc;
    const std::string text = json(i);
    json_doc.Parse(text.data(), text.size());
    doc.datum = ql::to_datum(json_doc, ql::configured_limits_t(), quql_version_t::LATEST);
    doc.primary_key = ql::datum_t(datum_string_t(id(i))).print_primary();
    write_message_t wm;
    datum_serialize(&wm, doc.datum, datum_serialization_check_t::CHECK_NESTED);
    string_stream_t stream;
    send_write_message(&stream, &wm);
    doc.serialized = stream.str();
    const store_key_t primary(doc.primary_key);
    for (const char *field : DOC_INDEX_FIELDS) {
      // Mirrors the two cases of doc_index_function, so that the peers' index entries are built
      // from the same values our indexes compute. Change both together.
      const ql::datum_t value = index_fields ? doc.datum.get_field(field) : ql::datum_t(field);
      doc.index_keys.push_back(value.secondary_index_key(quql_version_t::LATEST, primary, std::nullopt).as_string());
    }
    // The key is copied before the document is moved away on the next line. Document numbers are
    // held in 32 bits, which limits docs to 2^32.
    keyed.emplace_back(doc.primary_key, static_cast<uint32_t>(i));
    docs_made_.push_back(std::move(doc));
  }
  // Pairs sort by primary key first, and the keys are unique, so sorted_[r] is the number of the
  // document with the r-th smallest key, counting from 0.
  std::sort(keyed.begin(), keyed.end());
  for (const auto &entry : keyed) sorted_.push_back(entry.second);
}

std::string doc_data_t::id(uint64_t i) const {
  char text[16];
  // The mask leaves at most 15 digits and the format pads to 15, which with the terminator fills
  // the buffer exactly. With seed 1, document 1 gives fifteen zeros and document 0 gives
  // "e3779b97f4a7c15".
  snprintf(text, sizeof(text), "%015llx", static_cast<unsigned long long>(((i ^ seed_) * ID_MULTIPLIER) & ID_MASK));
  return text;
}

std::string doc_data_t::json(uint64_t i) const {
  // The filler's own "id" is replaced by the document's.
  std::string body = make_document(DOC_BYTES);
  // Keeps everything from the first comma on, including that comma and the closing brace. This
  // relies on "id" being the filler's first member and on its value holding no comma.
  body = body.substr(body.find(','));
  // Groups fall in 0 to 999 and names in 0 to 99999, so values repeat: 100000 documents average
  // about 100 per group.
  return "{\"id\": \"" + id(i) + "\", \"group\": " + std::to_string(mix64(i ^ seed_) % 1000) + ", \"name\": \"name-" +
         std::to_string(mix64(i + seed_) % 100000) + "\"" + body;
}

std::vector<uint32_t> doc_data_t::shuffled() const {
  std::vector<uint32_t> order(docs_);
  for (uint64_t i = 0; i < docs_; ++i) order[i] = static_cast<uint32_t>(i);
  kv_rng_t rng(mix64(seed_ ^ ORDER_SALT));
  // A Fisher-Yates shuffle: with 4 documents, position 3 swaps with one of 0 to 3, then 2 with one
  // of 0 to 2, then 1 with 0 or 1. The generator is seeded anew in each call, so every engine
  // inserts in the same order.
  for (uint64_t i = docs_; i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
  return order;
}

// The workloads build on each other: the reads expect the documents that the insert step left in
// this same engine. Read failures are tallied while the clock runs and checked afterwards, and any
// failure ends the whole program.
std::vector<doc_result_t> run_doc_workloads(const doc_config_t &config, const doc_data_t &data, doc_engine_t *engine) {
  std::vector<doc_result_t> results;
  const uint64_t n = data.docs();
  const auto report = [&](const char *workload, uint64_t ops, double seconds) {
    doc_result_t result{engine->name(), workload, ops, seconds};
    printf("%s %s %s indexes=%d ops=%llu seconds=%.3f ops_per_sec=%.1f\n", result.engine.c_str(), workload,
           config.hard ? "hard" : "soft", config.indexes, static_cast<unsigned long long>(ops), seconds,
           result.ops_per_second());
    fflush(stdout);
    results.push_back(result);
  };
  const auto fail = [&](const char *workload, uint64_t count, const char *what) {
    fprintf(stderr, "storage_bench: %s %s: %llu %s\n", engine->name(), workload, static_cast<unsigned long long>(count),
            what);
    exit(1);
  };

  const std::vector<uint32_t> order = data.shuffled();
  report("insert", n, engine->run(true, [&] {
    for (uint32_t i : order) engine->insert(i);
  }));
  if (!config.reads)
    return results;

  // Seeded afresh for each engine, so all of them look up the same documents. The range reads go
  // on drawing from this generator, so changing the number of gets also moves their starting
  // points.
  kv_rng_t rng(mix64(config.seed ^ 0x2545F4914F6CDD1DULL));
  uint64_t missing = 0;
  report("get", n, engine->run(false, [&] {
    // Draws are with replacement: some documents are read several times and others not at all.
    for (uint64_t j = 0; j < n; ++j) missing += !engine->get(rng.below(n));
  }));
  if (missing != 0)
    fail("get", missing, "documents not found");

  // With fewer documents than DOC_SCAN_LENGTH, one scan covers them all; the max below keeps the
  // count from dropping to zero.
  const uint64_t length = std::min(DOC_SCAN_LENGTH, n);
  const uint64_t scans = std::max<uint64_t>(1, n / DOC_SCAN_LENGTH);
  uint64_t short_scans = 0;
  report("range100", scans, engine->run(false, [&] {
    for (uint64_t j = 0; j < scans; ++j)
      short_scans += engine->scan(data.sorted()[rng.below(n - length + 1)], length) != length;
  }));
  if (short_scans != 0)
    fail("range100", short_scans, "range reads short");
  return results;
}

namespace {

// A peer through one session of its own, made when a workload starts.
class peer_doc_engine_t : public doc_engine_t {
 public:
  // Takes over the engine but only points at the data, which must outlive this object.
  peer_doc_engine_t(std::unique_ptr<peer_engine_t> engine, const doc_data_t *data, int indexes)
      : engine_(std::move(engine)), data_(data), indexes_(indexes) {}

  const char *name() const override { return engine_->name(); }

  // The session exists only while body runs, so insert, get and scan may be called only from
  // inside it. The flag for writing makes no difference to a peer.
  double run(bool, const std::function<void()> &body) override {
    return engine_->run_session([&](peer_session_t *session) {
      session_ = session;
      body();
      session_ = nullptr;
    });
  }

  void insert(uint64_t i) override {
    const std::string &primary = data_->primary_key(i);
    // The document and its index entries go down in one put_entries call. Each index entry maps an
    // index key to the primary key, so two indexes make three entries per document.
    std::vector<std::pair<std::string, std::string>> entries{{primary, data_->serialized(i)}};
    for (int n = 0; n < indexes_; ++n) entries.emplace_back(data_->index_keys(i)[n], primary);
    session_->put_entries(entries);
  }

  bool get(uint64_t i) override {
    const std::string &expected = data_->serialized(i);
    // A stored value that differs from the expected bytes counts as not found, so the get workload
    // also checks content.
    return session_->get(data_->primary_key(i).data(), expected.data(), expected.size()) == kv_got_t::found;
  }

  uint64_t scan(uint64_t i, uint64_t count) override { return session_->scan(data_->primary_key(i).data(), count); }

 private:
  std::unique_ptr<peer_engine_t> engine_;
  const doc_data_t *data_;
  int indexes_;
  peer_session_t *session_ = nullptr;
};

std::vector<doc_result_t> run_engine(const std::string &engine, const options_t &options, const doc_config_t &config,
                                     const doc_data_t &data, const std::string &dir) {
  const std::string folder = dir + "/" + engine;
  std::vector<doc_result_t> results;
  if (engine == "ours") {
    std::filesystem::create_directory(folder);
    results = run_store_workloads(config, data, options.cache_size, folder);
  } else {
    // The peer lives in this branch only, so its engine is destroyed before the folder is removed
    // below. The single LMDB thread matches the one session a run uses.
    peer_doc_engine_t peer(engine == "lmdb" ? make_lmdb_engine(folder, config.hard, data.docs(), DOC_BYTES * 2, 1)
                                            : make_leveldb_engine(folder, config.hard, options.leveldb_cache_mb),
                           &data, config.indexes);
    results = run_doc_workloads(config, data, &peer);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return results;
}

}  // namespace

void run_store_comparison(const options_t &options, const std::string &dir) {
  std::vector<std::string> engines = {"ours"};
  engines.insert(engines.end(), options.peers.begin(), options.peers.end());
  struct run_t {
    doc_config_t config;
    uint64_t docs;
  };
  const uint64_t hard_docs = std::min(options.blocks, options.hard_keys);
  // Asked once, so every data set in the comparison is built with the same kind of index.
  const bool index_fields = doc_indexes_read_fields();
  printf("the indexes hold %s\n", index_fields ? "the fields \"group\" and \"name\""
                                               : "one constant each (index functions can't read fields here yet)");
  // The config fields are hard, indexes, seed and reads, in that order. Reads are measured only in
  // the soft run without indexes; the other three time inserts alone.
  const std::vector<run_t> runs = {{{false, 0, options.seed, true}, options.blocks},
                                   {{false, DOC_INDEXES, options.seed, false}, options.blocks},
                                   {{true, 0, options.seed, false}, hard_docs},
                                   {{true, DOC_INDEXES, options.seed, false}, hard_docs}};
  std::vector<std::string> lines;
  for (const run_t &run : runs) {
    // Document i depends only on the seed and i, so a smaller hard run uses the first documents of
    // the soft runs.
    const doc_data_t data(options.seed, run.docs, index_fields);
    std::vector<std::vector<doc_result_t>> figures;
    for (const std::string &engine : engines) figures.push_back(run_engine(engine, options, run.config, data, dir));
    // Results are paired by position, so every engine must report the same workloads in the same
    // order.
    for (size_t w = 0; w < figures.front().size(); ++w) {
      const doc_result_t &ours = figures.front()[w];
      for (const std::vector<doc_result_t> &engine_figures : figures) {
        const doc_result_t &r = engine_figures[w];
        char line[256];
        int used = snprintf(line, sizeof(line), "%-9s %-10s %7d %-8s %10llu %14.1f", r.workload.c_str(),
                            run.config.hard ? "hard" : "soft", run.config.indexes, r.engine.c_str(),
                            static_cast<unsigned long long>(r.ops), r.ops_per_second());
        if (&engine_figures != &figures.front() && r.ops_per_second() > 0)
          snprintf(line + used, sizeof(line) - used, " %10.4f", ours.ops_per_second() / r.ops_per_second());
        // Rows are held back until all runs finish, because each workload prints its own progress
        // line and would break up the table.
        lines.push_back(line);
      }
    }
  }
  printf("\n%-9s %-10s %7s %-8s %10s %14s %10s\n", "workload", "durability", "indexes", "engine", "ops", "ops/s",
         "ours/peer");
  for (const std::string &line : lines) printf("%s\n", line.c_str());
  fflush(stdout);
}

}  // namespace storage_bench
