// The follow-up of each row change of a write: queues of indexes under construction, built indexes, changefeeds.

#include "store/btree_report_cb.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "core/concurrency/cond_var.hpp"
#include "runtime/coroutines.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/changefeed/server.hpp"

// The keepalive is moved into its member first, and the body then checks that member, since the
// parameter has been moved from.
qmo_modification_report_cb_t::qmo_modification_report_cb_t(store_t *store, buf_lock_t *sindex_block,
                                                           auto_drainer_t::lock_t store_keepalive,
                                                           const signal_t *interruptor)
    : store_keepalive_(std::move(store_keepalive)), store_(store), sindex_block_(sindex_block),
      interruptor_(interruptor) {
  store_keepalive_.assert_is_holding(store_->get_drainer());
  // Opened once for the whole write: later key computations and index updates work on this same
  // set of superblocks.
  store_->open_sindex_superblocks_for_write(sindex_block_, &sindexes_);
}

// Members are destroyed in reverse order of declaration, so the index superblocks go before the
// keepalive on the store they came from.
qmo_modification_report_cb_t::~qmo_modification_report_cb_t() {}

// The place lives on the heap so that it can outlast this call and be handed to report_change for
// the same row.
std::unique_ptr<rwlock_in_line_t> qmo_modification_report_cb_t::take_stamp_place() {
  auto place = std::make_unique<rwlock_in_line_t>();
  store_->enter_stamp_lock(place.get(), access_t::write);
  return place;
}

std::unique_ptr<rwlock_in_line_t> qmo_modification_report_cb_t::take_index_place() {
  guarantee(!sindex_block_->empty() && sindex_block_->access() == access_t::write);
  // Having asked for write access is not yet having it: the place in the queue lock is taken only
  // once the block is acquired.
  sindex_block_->write_acq_signal()->wait_lazily_unordered();
  auto place = std::make_unique<rwlock_in_line_t>();
  store_->enter_sindex_queue_lock(sindex_block_, place.get());
  return place;
}

change_index_keys_t qmo_modification_report_cb_t::index_keys_of_change(const store_key_t &primary_key,
                                                                       const ql::datum_t &old_doc,
                                                                       const ql::datum_t &new_doc) {
  // The interruptor is used here and nowhere else in this class, which is what keeps the later
  // follow-up uninterruptible.
  return compute_change_index_keys(sindexes_, primary_key, old_doc, new_doc, true, interruptor_);
}

// Body of the coroutine that report_change spawns. It fills old_keys and new_keys, pulses
// keys_available when they may be read, and pulses done at the end.
void qmo_modification_report_cb_t::update_indexes(const qmo_modification_report_t &report,
                                                  const change_index_keys_t &keys,
                                                  const store_t::changefeed_server_ref_t *server,
                                                  rwlock_in_line_t *index_place, cond_t *keys_available,
                                                  cond_t *done, index_vals_t *old_keys, index_vals_t *new_keys) {
  store_->push_to_sindex_queues(report, index_place);
  const qmo_live_deletion_context_t live;
  update_all_indexes(sindexes_, &report, keys, sindex_block_->txn(), &live, keys_available, old_keys, new_keys,
                     server);
  // report_change waits on this condition without an interruptor, so an update that left it
  // unpulsed would hang the write.
  guarantee(keys_available->is_pulsed());
  // Must stay the last step: after it report_change may return, and the conditions and key lists
  // referred to here are its locals.
  done->pulse();
}

void qmo_modification_report_cb_t::report_change(const qmo_modification_report_t &report,
                                                 const change_index_keys_t &keys, bool update_primary_limit_feeds,
                                                 rwlock_in_line_t *index_place, rwlock_in_line_t *stamp_place) {
  // A change with no document on either side, such as deleting an absent row, has nothing to
  // follow up. It returns before waiting for its place.
  if (!report.info.deleted.first.has() && !report.info.added.first.has())
    return;
  // The row's turn: earlier rows must have given up their places before this one touches the
  // queues or index trees.
  index_place->write_signal()->wait_lazily_unordered();

  const store_t::changefeed_server_ref_t server = store_->find_changefeed_server_for_key(report.primary_key);
  cond_t keys_available;
  cond_t done;
  index_vals_t old_keys;
  index_vals_t new_keys;
  // Runs at once, until its first wait; this call does not return before it has finished.
  coro_t::spawn_now_dangerously([this, &report, &keys, &server, index_place, &keys_available, &done, &old_keys,
                                 &new_keys]() {
    update_indexes(report, keys, &server, index_place, &keys_available, &done, &old_keys, &new_keys);
  });

  if (update_primary_limit_feeds && server.first != nullptr) {
    // A replacement is a del followed by an add under the same key; an insert runs only the add
    // and a delete only the del. Rows here are ordered by primary key, so the index value passed
    // is null.
    const auto row_changed = [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) {
      if (report.info.deleted.first.has())
        lm->del(spot, report.primary_key, ql::is_primary_t::YES);
      if (report.info.added.first.has())
        lm->add(spot, report.primary_key, ql::is_primary_t::YES, ql::datum_t::null(), report.info.added.first);
    };
    server.first->visit_limit_managers(std::nullopt, std::nullopt, &report.primary_key,
                                       ql::changefeed::server_t::hook(row_changed, true), server.second);
  }

  // The change message carries the index keys, so it cannot be built before the coroutine has
  // filled both lists. The index trees may still be updating while it is sent.
  keys_available.wait_lazily_unordered();
  if (server.first != nullptr) {
    // The missing side of an insert or a delete is the empty datum.
    ql::changefeed::msg_t::change_t change{old_keys, new_keys, report.primary_key, report.info.deleted.first,
                                           report.info.added.first};
    server.first->broadcast_change(ql::changefeed::msg_t(std::move(change)), report.primary_key, stamp_place,
                                   server.second);
  }
  // Needed without a changefeed server too, since the coroutine still refers to this call's locals
  // and arguments.
  done.wait_lazily_unordered();
}

// A cheap test on the span from the smallest to the largest key, so it may answer true when no key
// matches. With keys 2 and 9, a server covering 4 to 6 that has limit managers counts.
bool qmo_modification_report_cb_t::primary_limit_feeds_present(const std::vector<store_key_t> &keys) {
  if (keys.empty())
    return false;
  // Both iterators are dereferenced below, which the early return for an empty batch makes
  // possible.
  const auto bounds = std::minmax_element(keys.begin(), keys.end());
  const key_range_t range(key_range_t::closed, *bounds.first, key_range_t::closed, *bounds.second);
  auto servers = store_->access_changefeed_servers();
  for (const auto &entry : *servers.first) {
    if (entry.first.inner.overlaps(range) &&
        entry.second->has_limit_managers(std::nullopt, entry.second->acquire_keepalive())) {
      return true;
    }
  }
  return false;
}

// Visits the servers of the whole store, not just those the batch touched, and passes no row key
// because the commit belongs to the batch rather than to one row. Each manager gets the primary
// tree and superblock to read from.
void qmo_modification_report_cb_t::commit_primary_limit_feeds(btree_slice_t *primary, real_superblock_t *superblock) {
  const ql::changefeed::primary_ref_t ref{primary, superblock};
  auto servers = store_->access_changefeed_servers();
  for (const auto &entry : *servers.first) {
    const auto commit = [&](rwlock_in_line_t *spot, ql::changefeed::limit_manager_t *lm) { lm->commit(spot, ref); };
    entry.second->visit_limit_managers(std::nullopt, std::nullopt, nullptr,
                                       ql::changefeed::server_t::hook(commit, true), entry.second->acquire_keepalive());
  }
}
