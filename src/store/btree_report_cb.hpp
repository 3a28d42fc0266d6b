#pragma once
// The follow-up of every row change of one write: the change goes onto the queues of the indexes under
// construction whose unbuilt range holds the row, every built index is updated, and one change message goes to
// the changefeed server of the row's region, whose limit managers see the row change (those ordered by the primary
// key when the batch asked for it; they commit after the batch). Rows take their places on stamp_lock and
// sindex_queue_lock in row order, so index trees and changefeeds see a batch's changes one row after another, while
// the follow-up of one row overlaps with the replacement of later rows. Each row's index keys are computed before
// the row is changed (the index functions may be interrupted there); the follow-up itself is never interrupted, so
// a row that is changed is changed in every index and in the change stream.

#include <memory>
#include <vector>

#include "btree/nodes/keys.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/rwlock.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_index_update.hpp"
#include "store/btree_store.hpp"

class signal_t;

class qmo_modification_report_cb_t {
 public:
  // The index block is held for write by the caller for the object's whole life; the superblocks of the built
  // indexes are acquired here and released by the destructor. Index functions run with the interruptor (the
  // write's), so a runaway one can be stopped before its row is changed.
  qmo_modification_report_cb_t(store_t *store, buf_lock_t *sindex_block, auto_drainer_t::lock_t store_keepalive,
                               const signal_t *interruptor);
  ~qmo_modification_report_cb_t();
  qmo_modification_report_cb_t(const qmo_modification_report_cb_t &) = delete;
  qmo_modification_report_cb_t &operator=(const qmo_modification_report_cb_t &) = delete;

  // A place on stamp_lock, taken while the row holds the superblock.
  std::unique_ptr<rwlock_in_line_t> take_stamp_place();
  // A place on sindex_queue_lock, taken in row order.
  std::unique_ptr<rwlock_in_line_t> take_index_place();

  // The index keys of a change of the row from old_doc to new_doc (the empty datum for a side the change lacks),
  // computed before the row is changed. Throws interrupted_exc_t when the interruptor stops an index function: the
  // row must then be left as it is.
  change_index_keys_t index_keys_of_change(const store_key_t &primary_key, const ql::datum_t &old_doc,
                                           const ql::datum_t &new_doc);

  // All follow-up work of one row change, whose index keys were computed by index_keys_of_change; returns once the
  // indexes are updated and the change message sent. Nothing in it can be interrupted.
  void report_change(const qmo_modification_report_t &report, const change_index_keys_t &keys,
                     bool update_primary_limit_feeds, rwlock_in_line_t *index_place, rwlock_in_line_t *stamp_place);

  // Whether a batch over these keys may touch limit changefeeds on the primary index.
  bool primary_limit_feeds_present(const std::vector<store_key_t> &keys);
  // Lets those feeds recompute after the batch.
  void commit_primary_limit_feeds(btree_slice_t *primary, real_superblock_t *superblock);

 private:
  void update_indexes(const qmo_modification_report_t &report, const change_index_keys_t &keys,
                      const store_t::changefeed_server_ref_t *server, rwlock_in_line_t *index_place,
                      cond_t *keys_available, cond_t *done, index_vals_t *old_keys, index_vals_t *new_keys);

  auto_drainer_t::lock_t store_keepalive_;
  store_t *store_;
  buf_lock_t *sindex_block_;
  const signal_t *interruptor_;
  store_t::sindex_access_vector_t sindexes_;
};
