// One chunk of secondary-index construction: a concurrent traversal of a snapshot of the primary tree whose rows are
// added to the indexes in key order, in write transactions of at most 32 rows.

#include "store/btree_post_construct.hpp"

#include <utility>

#include "base/errors.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/interruptor.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_index_update.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_row_values.hpp"
#include "store/lazy_btree_val.hpp"

namespace {

// Rows whose index entries one write transaction carries.
constexpr int32_t ROWS_PER_COMMIT = 32;
// Index superblocks and the blocks their entries touch, for one write transaction.
constexpr int EXPECTED_CHANGE_COUNT = 34;
// Construction reads give way to ordinary reads.
constexpr int CONSTRUCTION_READ_PRIORITY = 5;

}  // namespace

post_construct_traversal_helper_t::post_construct_traversal_helper_t(store_t *store,
                                                                     const std::set<uuid_u> &sindexes_to_post_construct,
                                                                     cond_t *on_indexes_deleted,
                                                                     const signal_t *interruptor,
                                                                     const post_construct_chunk_test_t &chunk_test)
    : store_(store),
      sindexes_to_post_construct_(sindexes_to_post_construct),
      on_indexes_deleted_(on_indexes_deleted),
      interruptor_(interruptor),
      chunk_test_(chunk_test),
      rows_handled_(0),
      stopped_before_completion_(false),
      rows_since_commit_(0) {
  rwlock_acq_t acq(&lock_, access_t::write);
  acquire_write_state();
}

post_construct_traversal_helper_t::~post_construct_traversal_helper_t() { release_write_state(); }

void post_construct_traversal_helper_t::acquire_write_state() {
  guarantee(wtxn_ == nullptr);
  write_token_t token;
  store_->take_write_token(&token);
  std::unique_ptr<real_superblock_t> superblock;
  store_->open_superblock_for_write(EXPECTED_CHANGE_COUNT, write_durability_t::hard, &token, &wtxn_, &superblock,
                                    interruptor_);
  buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
  superblock->release();

  store_t::sindex_access_vector_t accesses;
  store_->open_sindex_superblocks_for_write(sindexes_to_post_construct_, &sindex_block, &accesses);
  guarantee(sindexes_.empty());
  for (std::unique_ptr<store_t::sindex_access_t> &access : accesses) {
    if (access->sindex.being_deleted)
      continue;
    // This chunk builds the rows itself: no row is to be skipped as not yet built.
    access->sindex.pending_construction_range = key_range_t();
    sindexes_.push_back(std::move(access));
  }
  if (sindexes_.empty())
    on_indexes_deleted_->pulse_if_not_already_pulsed();
}

void post_construct_traversal_helper_t::release_write_state() {
  sindexes_.clear();
  wtxn_.reset();
}

continue_bool_t post_construct_traversal_helper_t::visit_pair(scoped_key_value_t &&keyvalue,
                                                              concurrent_traversal_turn_signal_t turn) {
  if (interruptor_->is_pulsed() || on_indexes_deleted_->is_pulsed())
    throw interrupted_exc_t();

  btree_slice_t *primary = store_->btree.get();
  primary->stats.record_key_read();

  const store_key_t primary_key(keyvalue.key());
  qmo_modification_report_t report(primary_key);
  report.info.added.second = copy_value_ref(store_->get_cache()->max_block_size(), keyvalue.value());
  report.info.added.first = load_row_datum(keyvalue.expose_buf(), keyvalue.value());
  keyvalue.reset();

  // The rows after one that ended the chunk are never written: their turn wait fails.
  turn.wait_or_fail();
  if (interruptor_->is_pulsed() || on_indexes_deleted_->is_pulsed())
    throw interrupted_exc_t();

  {
    rwlock_acq_t acq(&lock_, access_t::write);
    guarantee(wtxn_ != nullptr);
    const qmo_noop_deletion_context_t deletion_context;
    // An index function stopped by the interruptor throws before the row's entries are written: the row does not
    // count as built.
    update_all_indexes(sindexes_, &report, wtxn_.get(), &deletion_context, interruptor_);
    for (size_t i = 0; i < sindexes_.size(); ++i) primary->stats.record_key_set();
  }
  last_key_handled_ = primary_key;

  {
    rwlock_acq_t acq(&lock_, access_t::write);
    if (++rows_since_commit_ >= ROWS_PER_COMMIT) {
      rows_since_commit_ = 0;
      release_write_state();
      acquire_write_state();
    }
  }

  ++rows_handled_;
  if (chunk_test_(rows_handled_)) {
    stopped_before_completion_ = true;
    return continue_bool_t::ABORT;
  }
  return continue_bool_t::CONTINUE;
}

void construct_index_range(store_t *store, const std::set<uuid_u> &sindexes_to_post_construct,
                           key_range_t *construction_range_inout, const post_construct_chunk_test_t &chunk_test,
                           const signal_t *interruptor) {
  // Outlives the read transaction that reads through it.
  std::unique_ptr<alt::cache_account_t> account = store->get_cache()->create_cache_account(CONSTRUCTION_READ_PRIORITY);
  read_token_t read_token;
  store->take_read_token(&read_token);
  std::unique_ptr<txn_t> rtxn;
  std::unique_ptr<real_superblock_t> superblock;
  store->open_superblock_for_read(&read_token, &rtxn, &superblock, interruptor, true);

  cond_t on_indexes_deleted;
  bool stopped_before_completion;
  store_key_t last_key_handled;
  continue_bool_t res;
  {
    post_construct_traversal_helper_t helper(store, sindexes_to_post_construct, &on_indexes_deleted, interruptor,
                                             chunk_test);
    rtxn->set_account(account.get());
    res = btree_concurrent_traversal(superblock.get(), *construction_range_inout, &helper,
                                     traversal_direction_t::forward, release_superblock_t::RELEASE);
    stopped_before_completion = helper.stopped_before_completion();
    last_key_handled = helper.last_key_handled();
  }

  // A chunk that stopped because its test said so, or because its indexes are gone, is no interruption. An
  // interruptor pulsed during the last row also counts when the traversal went on to its end: that row's entries
  // may be missing.
  if (interruptor->is_pulsed() ||
      (res == continue_bool_t::ABORT && !stopped_before_completion && !on_indexes_deleted.is_pulsed()))
    throw interrupted_exc_t();
  if (on_indexes_deleted.is_pulsed()) {
    // Nothing is left to build; the caller finds the indexes gone.
    return;
  }
  if (!stopped_before_completion) {
    *construction_range_inout = key_range_t();
    return;
  }
  guarantee(construction_range_inout->right.unbounded);
  *construction_range_inout = key_range_t(key_range_t::open, last_key_handled, key_range_t::none, store_key_t());
}
