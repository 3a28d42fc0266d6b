#pragma once
// One chunk of building new secondary indexes from the rows a shard already holds: a traversal of the primary tree
// from the left end of the range still to build, which adds every row it reads to the indexes, commits the entries
// every 32 rows and stops when the chunk test says so. The chunk narrows the range to what is left.

#include <stdint.h>

#include <functional>
#include <memory>
#include <set>

#include "btree/concurrent_traversal.hpp"
#include "btree/nodes/key_range.hpp"
#include "btree/nodes/keys.hpp"
#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/uuid.hpp"
#include "store/btree_store.hpp"

class signal_t;
class txn_t;

// Asked after each row with the number of rows handled in the chunk so far; true ends the chunk.
typedef std::function<bool(int64_t)> post_construct_chunk_test_t;

// Builds the listed indexes over the rows of the range from its left end, in one chunk. The range's right end must
// be unbounded; afterwards the range is empty (every row was read) or starts just after the last row the chunk
// added. An interruption throws interrupted_exc_t and leaves the range as it was; the entries committed until then
// stay (adding them again later writes the same entries). When every listed index has been dropped the chunk ends
// quietly and leaves the range as it was.
void construct_index_range(store_t *store, const std::set<uuid_u> &sindexes_to_post_construct,
                           key_range_t *construction_range_inout, const post_construct_chunk_test_t &chunk_test,
                           const signal_t *interruptor);

// The traversal callback of one chunk. Rows are read concurrently; each one waits for its turn in key order before
// its index entries are written, so that a chunk that stops has written exactly the rows up to the last one it
// counts. Index writes and transaction renewals are serialized by lock_.
class post_construct_traversal_helper_t : public concurrent_traversal_callback_t {
 public:
  // Takes the first write state at once. The stop condition is pulsed when none of the indexes is left.
  post_construct_traversal_helper_t(store_t *store, const std::set<uuid_u> &sindexes_to_post_construct,
                                    cond_t *on_indexes_deleted, const signal_t *interruptor,
                                    const post_construct_chunk_test_t &chunk_test);
  // Releases the index superblocks and commits the last transaction.
  ~post_construct_traversal_helper_t() override;

  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, concurrent_traversal_turn_signal_t turn) override;

  bool stopped_before_completion() const { return stopped_before_completion_; }
  const store_key_t &last_key_handled() const { return last_key_handled_; }

 private:
  // A new write transaction with the index block and the superblocks of the indexes still being built; lock_ is
  // held for write and no transaction is.
  void acquire_write_state();
  // Commits and drops the transaction and the index superblocks.
  void release_write_state();

  store_t *store_;
  const std::set<uuid_u> sindexes_to_post_construct_;
  cond_t *on_indexes_deleted_;
  const signal_t *interruptor_;
  post_construct_chunk_test_t chunk_test_;

  int64_t rows_handled_;
  store_key_t last_key_handled_;
  bool stopped_before_completion_;

  std::unique_ptr<txn_t> wtxn_;
  store_t::sindex_access_vector_t sindexes_;
  int32_t rows_since_commit_;
  rwlock_t lock_;
};
