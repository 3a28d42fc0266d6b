// Erasing a key range of a shard's primary tree in bounded chunks, one report per erased row.

#include "store/erase_range.hpp"

#include "base/errors.hpp"
#include "btree/depth_first_traversal.hpp"
#include "btree/operations.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/signal.hpp"
#include "store/btree_row_values.hpp"
#include "store/btree_value_sizer.hpp"
#include "store/lazy_btree_val.hpp"

namespace {

// Gathers the keys to erase, stopping at the largest number or at the interruptor.
class collect_keys_helper_t : public depth_first_traversal_callback_t {
 public:
  // The limit of 0 means no limit, so only a nonzero one is reserved, all of it up front.
  collect_keys_helper_t(key_tester_t *tester, const key_range_t *key_range, uint64_t max_keys_to_collect,
                        const signal_t *interruptor)
      : tester_(tester), key_range_(key_range), max_keys_to_collect_(max_keys_to_collect),
        interruptor_(interruptor), aborted_(false) {
    if (max_keys_to_collect_ != 0)
      collected_keys_.reserve(max_keys_to_collect_);
  }

  // Visits arrive in key order, and the first guarantee holds the traversal to its contract that
  // no row follows an ABORT.
  continue_bool_t visit_pair(scoped_key_value_t &&keyvalue, signal_t *) override {
    guarantee(!aborted_, "!aborted_");
    const btree_key_t *key = keyvalue.key();
    guarantee(key_range_->contains_key(store_key_t(key)),
              "key_range_.contains_key( keyvalue.key()->contents, keyvalue.key()->size)");
    if (tester_->key_should_be_erased(key))
      collected_keys_.push_back(store_key_t(key));
    // The limit counts keys taken, not rows seen, so a tester that refuses most rows can make one
    // chunk walk a long stretch. The interruptor is therefore looked at on each row, refused ones
    // included.
    if ((max_keys_to_collect_ != 0 && collected_keys_.size() == max_keys_to_collect_) ||
        interruptor_->is_pulsed()) {
      aborted_ = true;
      return continue_bool_t::ABORT;
    }
    return continue_bool_t::CONTINUE;
  }

  const std::vector<store_key_t> &collected_keys() const { return collected_keys_; }
  bool aborted() const { return aborted_; }

 private:
  key_tester_t *tester_;
  const key_range_t *key_range_;
  uint64_t max_keys_to_collect_;
  const signal_t *interruptor_;
  std::vector<store_key_t> collected_keys_;
  bool aborted_;
};

}  // namespace

bool erase_key_range_chunk(btree_handle_t *tree, key_tester_t *tester, const key_range_t &keys,
                           real_superblock_t *superblock, const deletion_context_t *deletion_context,
                           const signal_t *interruptor, uint64_t max_keys_to_erase,
                           std::vector<qmo_modification_report_t> *mod_reports_out, key_range_t *deleted_out) {
  mod_reports_out->clear();
  *deleted_out = key_range_t();

  // Collecting and erasing are separate phases: the keys are copied out first, so the tree is not
  // changed while the traversal walks it. The superblock is kept for the second phase.
  collect_keys_helper_t helper(tester, &keys, max_keys_to_erase, interruptor);
  // The traversal only reads the interruptor through this pointer.
  btree_depth_first_traversal(superblock, keys, &helper, access_t::read, traversal_direction_t::forward,
                              release_superblock_t::KEEP, const_cast<signal_t *>(interruptor));
  // Nothing has been erased yet, so an interruption here leaves no reports and a default range.
  // Past this check, an aborted helper means that the limit was reached.
  if (interruptor->is_pulsed())
    throw interrupted_exc_t();

  const qmo_value_sizer_t sizer(tree->cache->max_block_size());
  for (const store_key_t &key : helper.collected_keys()) {
    // Each erase hands the superblock to the leaf search and needs it back before the next key can
    // start.
    promise_t<superblock_t *> pass_back_superblock;
    {
      // The location lives only in this block, so it is destroyed before the wait for the
      // superblock below.
      leaf_location_t location;
      btree_find_leaf_for_write(&sizer, superblock, key.btree_key(), repli_timestamp_t{0},
                                deletion_context->balancing_detacher(), &location, nullptr, &pass_back_superblock);
      tree->stats.record_key_set();
      // The superblock has been held since the key was collected, so the row must still be there.
      guarantee(location.value != nullptr, "kv_location.value.has()");

      qmo_modification_report_t report(key);
      // The old document has to be read before the removal, while the leaf still holds its
      // reference.
      report.info.deleted.first = load_row_datum(buf_parent_t(&location.leaf_lock), location.value.get());
      // remove_row_value copies the reference into the report.
      remove_row_value(&location, key.btree_key(), repli_timestamp_t::invalid, deletion_context,
                       delete_mode_t::erase, &report.info);
      mod_reports_out->push_back(std::move(report));
    }
    // The wait must return the same superblock, because the next round and the caller go on using
    // it.
    guarantee(pass_back_superblock.wait() == superblock, "pass_back_superblock.wait() == superblock");
    guarantee(deleted_out->right.unbounded || key >= deleted_out->right.key(),
              "key >= deleted_out->right.key()");
    *deleted_out = key_range_t(key_range_t::closed, keys.left, key_range_t::closed, key);
    // Checked only after the report and the range have been updated, so both match the rows erased
    // when this throws.
    if (interruptor->is_pulsed())
      throw interrupted_exc_t();
  }

  // Without an abort the traversal saw the whole range, including the stretch after the last
  // erased key. With a limit of 2 and exactly 2 matching keys the result is still false; a further
  // call finds nothing, reports the whole range and returns true.
  if (!helper.aborted())
    *deleted_out = keys;
  return !helper.aborted();
}
