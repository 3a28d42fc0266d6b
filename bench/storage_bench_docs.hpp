#pragma once
// The table store layer's workloads, the same for our store and for the peers it is measured against:
//   insert   every document once, in the seeded random order; one committed transaction each, holding the document
//            under its primary key and one entry per secondary index (0 or 2 of them)
//   get      as many point reads of uniformly random documents; each must be found
//   range100 a hundredth as many reads of the 100 documents from a random one on, in primary-key order
// Document i is about 1 KB of JSON with its id (15 characters), a number "group" and a string "name", the values
// of the two secondary indexes: where index functions can't read a document's fields yet (the query term that does
// is still to come on this server), each index maps every document to a constant of its own instead, so that it
// still holds one entry per document. The peers store the document's serialized datum under the same primary-key bytes,
// and an index entry (the index value's secondary key, which ends with the primary key) per index, holding the
// primary key. Ours is a table shard's store, written and read through its operations (point writes that keep its
// indexes current, point reads and range reads, which hand out documents as datums).

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "base/containers/counted.hpp"
#include "datum/datum.hpp"
#include "query/func.hpp"
#include "storage_bench.hpp"

namespace storage_bench {

constexpr size_t DOC_BYTES = 1024;
constexpr uint64_t DOC_SCAN_LENGTH = 100;
// The values of the indexes of a run with indexes, in the order of the document's fields.
constexpr int DOC_INDEXES = 2;
extern const char *const DOC_INDEX_FIELDS[DOC_INDEXES];

// Whether index functions can read a document's field on this server.
bool doc_indexes_read_fields();
// Index n's function: the field, or the constant.
counted_t<const ql::func_t> doc_index_function(int n, bool read_fields);

// Every document is made, parsed and serialized before any clock starts.
class doc_data_t {
 public:
  doc_data_t(uint64_t seed, uint64_t docs, bool index_fields);

  uint64_t docs() const { return docs_; }
  // Whether the index keys are those of the fields, or those of the constants.
  bool index_fields() const { return index_fields_; }
  const ql::datum_t &datum(uint64_t i) const { return docs_made_[i].datum; }
  // The primary key's bytes (KV_KEY_SIZE of them).
  const std::string &primary_key(uint64_t i) const { return docs_made_[i].primary_key; }
  // The document's serialized datum.
  const std::string &serialized(uint64_t i) const { return docs_made_[i].serialized; }
  // The index keys of the document's index values, in the order of DOC_INDEX_FIELDS.
  const std::vector<std::string> &index_keys(uint64_t i) const { return docs_made_[i].index_keys; }
  // The document numbers in ascending primary-key order, and in the seeded random order of the inserts.
  const std::vector<uint32_t> &sorted() const { return sorted_; }
  std::vector<uint32_t> shuffled() const;

 private:
  struct doc_t {
    ql::datum_t datum;
    std::string primary_key;
    std::string serialized;
    std::vector<std::string> index_keys;
  };
  std::string id(uint64_t i) const;
  std::string json(uint64_t i) const;

  uint64_t seed_;
  uint64_t docs_;
  bool index_fields_;
  std::vector<doc_t> docs_made_;
  std::vector<uint32_t> sorted_;
};

// One store as the workloads see it.
class doc_engine_t {
 public:
  virtual ~doc_engine_t() = default;
  virtual const char *name() const = 0;
  // Runs body and returns its seconds. A workload that wrote is on the disk when the clock stops.
  virtual double run(bool writes, const std::function<void()> &body) = 0;
  virtual void insert(uint64_t i) = 0;
  // Whether document i was found whole.
  virtual bool get(uint64_t i) = 0;
  // The number of documents read from document i's key on, at most count.
  virtual uint64_t scan(uint64_t i, uint64_t count) = 0;
};

struct doc_config_t {
  bool hard = false;
  int indexes = 0;
  uint64_t seed = 1;
  // Whether the reads follow the inserts.
  bool reads = true;
};

struct doc_result_t {
  std::string engine;
  std::string workload;
  uint64_t ops = 0;
  double seconds = 0;

  double ops_per_second() const { return seconds > 0 ? ops / seconds : 0; }
};

// Inserts every document into the engine's new store, then (when the config says so) reads; prints a line per
// workload and exits with status 1 when a read does not find what it should.
std::vector<doc_result_t> run_doc_workloads(const doc_config_t &config, const doc_data_t &data, doc_engine_t *engine);

// A table shard's store with a page cache of cache_size bytes over the serializer layer's store, new in dir,
// running the workloads.
std::vector<doc_result_t> run_store_workloads(const doc_config_t &config, const doc_data_t &data, uint64_t cache_size,
                                              const std::string &dir);

// Our store and the peers on the same workloads, soft and hard, with 0 and 2 indexes, in folders of their own
// under dir, with the figures side by side.
void run_store_comparison(const options_t &options, const std::string &dir);

}  // namespace storage_bench
