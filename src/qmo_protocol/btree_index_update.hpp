#pragma once
// Bringing every secondary index of a shard along with one row change: the old document's entries are removed and
// the new document's written, one coroutine per index, and the old row's blocks are freed once every index is done
// with them. Index functions that fail leave the row out of that index; the write itself never fails for them.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "concurrency/auto_drainer.hpp"
#include "concurrency/cond_var.hpp"
#include "concurrency/interruptor.hpp"
#include "qmo_protocol/btree_deletion_context.hpp"
#include "qmo_protocol/btree_index_keys.hpp"
#include "qmo_protocol/btree_modification_report.hpp"
#include "qmo_protocol/btree_store.hpp"

class signal_t;
class txn_t;

// Index name to the changefeed keys of one side of a row change.
typedef std::map<std::string, cfeed_index_keys_t> index_vals_t;

// What update_all_indexes throws when the interruptor stopped an index function.
class index_update_interrupted_exc_t : public interrupted_exc_t {
 public:
  // The indexes left without the row's new document, in no particular order. (An old document's entries are
  // removed all the same, so an index of a deleted row is whole.)
  std::vector<std::string> indexes_without_row;
};

// Applies the report to every index of the list. An index whose unbuilt range holds the row's key is skipped (its
// construction reads the row's current value); an index still under construction elsewhere is written with the
// no-op deletion context. keys_available_cond (may be null) is pulsed once every index knows its old and new keys;
// the changefeed maps (may be null) receive them. Index functions run with the interruptor, so that a runaway one
// can be stopped. When it stops one, the old document's entries are still found (by a walk over the index) and
// removed, so that none is left pointing at the blocks freed here, every other index is brought along, and then
// index_update_interrupted_exc_t is thrown: the new document is missing from that index until a later change of the
// row, and the caller must not take the change as complete. With the change server of the row's region (may be
// null), the limit managers ordered by each index see the row's old entries go and its new ones come, and then
// commit, reading from the index's tree.
void update_all_indexes(const store_t::sindex_access_vector_t &sindexes,
                        const qmo_modification_report_t *report, txn_t *txn,
                        const deletion_context_t *deletion_context, cond_t *keys_available_cond,
                        index_vals_t *cfeed_old_keys_out, index_vals_t *cfeed_new_keys_out,
                        const signal_t *interruptor, const store_t::changefeed_server_ref_t *cserver = nullptr);

// One index's share of a report. When the interruptor stopped its function, *interruption_out is engaged (if it is
// not yet), and the index is named in it when that leaves the new document out.
void update_one_index(const store_t::sindex_access_t *sindex,
                      const deletion_context_t *deletion_context, const qmo_modification_report_t *report,
                      size_t *updates_left, auto_drainer_t::lock_t lock, cond_t *keys_available_cond,
                      cfeed_index_keys_t *cfeed_old_keys_out, cfeed_index_keys_t *cfeed_new_keys_out,
                      const signal_t *interruptor, std::optional<index_update_interrupted_exc_t> *interruption_out,
                      const store_t::changefeed_server_ref_t *cserver = nullptr);
