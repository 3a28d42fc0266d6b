#pragma once
// Bringing every secondary index of a shard along with one row change, in two steps. First the index keys of the
// row's old and new documents are computed for every index: the index functions run here, with an interruptor, and
// nothing has been changed yet. Then the old document's entries are removed and the new document's written, one
// coroutine per index, with no interruption point left, and the old row's blocks are freed once every index is done
// with them. A write computes the keys before it changes the row, so that an interruption leaves the row, its index
// entries and the changefeeds as they were. Index functions that fail leave the row out of that index; the write
// itself never fails for them.

#include <map>
#include <string>
#include <vector>

#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/cond_var.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_index_keys.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_store.hpp"

class signal_t;
class txn_t;

// Index name to the changefeed keys of one side of a row change.
typedef std::map<std::string, cfeed_index_keys_t> index_vals_t;

// What one index needs of one row change.
struct index_change_keys_t {
  // The row's key lies in the index's unbuilt range: the construction indexes the row as it then is.
  bool skipped = false;
  // The entries of each side and their changefeed keys: none for a side the change lacks, for an index being
  // deleted, or for a document the index function fails for.
  index_keys_t old_keys;
  cfeed_index_keys_t old_cfeed_keys;
  index_keys_t new_keys;
  cfeed_index_keys_t new_cfeed_keys;
};

// The index keys of one row change, one entry per index of the access list they were computed for, in its order.
struct change_index_keys_t {
  store_key_t primary_key;
  // Which sides of the change the keys were computed for, and whether with their changefeed keys.
  bool old_doc = false;
  bool new_doc = false;
  bool with_changefeed_keys = false;
  std::vector<index_change_keys_t> indexes;
};

// The keys every index of the list needs for a change of the row from old_doc to new_doc (the empty datum for a
// side the change lacks); the changefeed keys too when asked for. The index functions run with the interruptor, one
// coroutine per index; when it stops one, interrupted_exc_t is thrown once all of them have ended, and the change
// must not be made.
change_index_keys_t compute_change_index_keys(const store_t::sindex_access_vector_t &sindexes,
                                              const store_key_t &primary_key, const ql::datum_t &old_doc,
                                              const ql::datum_t &new_doc, bool with_changefeed_keys,
                                              const signal_t *interruptor);

// Applies the report to every index of the list with the keys computed for its change over the same list, without
// an interruption point. An index whose unbuilt range holds the row's key is skipped (its construction reads the
// row's current value); an index still under construction elsewhere is written with the no-op deletion context.
// keys_available_cond (may be null) is pulsed once every index has taken its old entries out; the changefeed maps
// (may be null) receive the changefeed keys. With the change server of the row's region (may be null), the limit
// managers ordered by each index see the row's old entries go and its new ones come, and then commit, reading from
// the index's tree. Changefeed maps and a change server need keys computed with their changefeed keys.
void update_all_indexes(const store_t::sindex_access_vector_t &sindexes, const qmo_modification_report_t *report,
                        const change_index_keys_t &keys, txn_t *txn, const deletion_context_t *deletion_context,
                        cond_t *keys_available_cond, index_vals_t *cfeed_old_keys_out,
                        index_vals_t *cfeed_new_keys_out, const store_t::changefeed_server_ref_t *cserver = nullptr);

// Both steps at once, for a change whose row is already as the report says (queued reports, index construction,
// backfill): an interruption while the keys are computed throws interrupted_exc_t with the indexes as they were.
void update_all_indexes(const store_t::sindex_access_vector_t &sindexes, const qmo_modification_report_t *report,
                        txn_t *txn, const deletion_context_t *deletion_context, const signal_t *interruptor);

// One index's share of a report, with the keys computed for it.
void update_one_index(const store_t::sindex_access_t *sindex, const deletion_context_t *deletion_context,
                      const qmo_modification_report_t *report, const index_change_keys_t *keys,
                      size_t *updates_left, auto_drainer_t::lock_t lock, cond_t *keys_available_cond,
                      cfeed_index_keys_t *cfeed_old_keys_out, cfeed_index_keys_t *cfeed_new_keys_out,
                      const store_t::changefeed_server_ref_t *cserver = nullptr);
