// Backfill into a store: the items of the sending side applied in key order, up to 16 at a time, each in a write
// transaction of its own. Two gates fed with one token sequence keep the result that of a sequential application:
// the tree gate orders the superblock acquisitions and metainfo updates, the commit gate the index updates and the
// progress reports. The versions the sender attached are written into the metainfo for exactly the key range whose
// data has been written, in the same transaction. A limiter bounds the applied data not yet known to be on disk.
// Items are checked before anything of them is applied: input that no sound sender produces ends the backfill with
// backfill_data_exc_t once what came before it is applied, committed and flushed.

#include "store/store_receive_backfill.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/archive/buffer_stream.hpp"
#include "base/errors.hpp"
#include "btree/backfill.hpp"
#include "buffer_cache/alt.hpp"
#include "core/concurrency/auto_drainer.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/interruptor.hpp"
#include "core/concurrency/new_semaphore.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/rwlock.hpp"
#include "core/concurrency/wait_any.hpp"
#include "datum/serialize_datum.hpp"
#include "runtime/coroutines.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_point_ops.hpp"
#include "store/btree_store.hpp"
#include "store/btree_value_sizer.hpp"
#include "store/erase_range.hpp"
#include "store/store_backfill_exc.hpp"

namespace {

// Items applied at the same time.
constexpr int64_t ITEMS_IN_FLIGHT = 16;
// Units of applied work that may wait for a flush, and the pending units that start one.
constexpr int64_t UNSAVED_DATA_CAPACITY = 1000;
constexpr int64_t FLUSH_THRESHOLD = 250;
constexpr int64_t UNITS_PER_SINGLE_KEY_ITEM = 1;
constexpr int64_t UNITS_PER_RANGE_CHUNK = 16;
// Old keys one transaction of a range item erases, and the pairs looked ahead to cut its chunk.
constexpr uint64_t KEYS_ERASED_PER_CHUNK = 8;
constexpr size_t PAIRS_LOOKED_AHEAD = 9;

typedef key_range_t::right_bound_t right_bound_t;

// Makes everything committed on the connection so far durable: a hard transaction that changes the superblock.
void hard_flush(cache_connection_t *conn) {
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  acquire_superblock_for_writing(conn, nullptr, 1, write_durability_t::hard, &superblock, &txn);
  { buf_writer_t writer(superblock->get()); }
  superblock.reset();
  txn.reset();
}

class unsaved_data_limiter_t {
 public:
  explicit unsaved_data_limiter_t(cache_connection_t *conn) : conn_(conn), semaphore_(UNSAVED_DATA_CAPACITY) {}

  // Waits for the units; once more than FLUSH_THRESHOLD are pending they are handed to a flush, which gives them
  // back when it has finished.
  void acquire(int64_t units, const signal_t *interruptor) {
    new_semaphore_in_line_t place(&semaphore_, units);
    wait_interruptible(place.acquisition_signal(), interruptor);
    if (pending_.count() == 0) {
      pending_ = std::move(place);
    } else {
      pending_.transfer_in(std::move(place));
    }
    if (pending_.count() > FLUSH_THRESHOLD) {
      coro_t::spawn_sometime([conn = conn_, units_held = std::move(pending_), lock = drainer_.lock()]() mutable {
        hard_flush(conn);
        units_held.reset();
      });
    }
  }

 private:
  cache_connection_t *conn_;
  new_semaphore_t semaphore_;
  new_semaphore_in_line_t pending_;
  auto_drainer_t drainer_;
};

typedef std::function<void(const right_bound_t &, real_superblock_t *)> update_metainfo_cb_t;
typedef std::function<void(const right_bound_t &, std::unique_ptr<txn_t> &&, buf_lock_t &&,
                           std::vector<qmo_modification_report_t> &&)>
    commit_cb_t;

struct backfill_apply_state_t {
  backfill_apply_state_t(cache_connection_t *_conn, btree_slice_t *_btree)
      : conn(_conn), btree(_btree), limiter(_conn), semaphore(ITEMS_IN_FLIGHT) {}

  cache_connection_t *conn;
  btree_slice_t *btree;
  unsaved_data_limiter_t limiter;
  new_semaphore_t semaphore;
  fifo_enforcer_source_t source;
  fifo_enforcer_sink_t tree_gate;
  fifo_enforcer_sink_t commit_gate;
  update_metainfo_cb_t update_metainfo_cb;
  commit_cb_t commit_cb;
  auto_drainer_t drainer;
};

// What one item's coroutine holds: its place among the items in flight, its token for both gates and the state's
// drainer.
struct receive_backfill_tokens_t {
  backfill_apply_state_t *state;
  new_semaphore_in_line_t semaphore_acq;
  fifo_enforcer_write_token_t fifo_token;
  auto_drainer_t::lock_t keepalive;
};

// An item with its values decoded: the documents of its pairs, the empty datum for a deletion.
struct decoded_item_t {
  backfill_item_t item;
  std::vector<ql::datum_t> documents;
};

// The document of a pair's value: exactly the stored datum serialization of a row that can be written.
ql::datum_t decode_value(const std::vector<char> &bytes) {
  buffer_read_stream_t stream(bytes.data(), bytes.size());
  ql::datum_t document;
  const archive_result_t res = datum_deserialize(&stream, &document);
  if (res != archive_result_t::SUCCESS) {
    throw backfill_data_exc_t(std::string("A backfill value failed to decode: ") + archive_result_as_str(res) + ".");
  }
  if (stream.tell() != static_cast<int64_t>(bytes.size()))
    throw backfill_data_exc_t("A backfill value has bytes after its document.");
  write_message_t check;
  if (datum_serialize(&check, document, datum_serialization_check_t::CHECK_NESTED) !=
      datum_serialize_result_t::SUCCESS) {
    throw backfill_data_exc_t("A backfill value is a document that cannot be stored.");
  }
  return document;
}

// Checks an item against the region and the progress so far and decodes its values.
decoded_item_t check_and_decode_item(backfill_item_t &&item, const region_t &region,
                                     const right_bound_t &spawn_threshold) {
  if (item.range.is_empty() || right_bound_t(item.range.left) < spawn_threshold ||
      item.range.right > region.inner.right) {
    throw backfill_data_exc_t("A backfill item is empty, out of order or outside the region being backfilled.");
  }
  decoded_item_t decoded;
  decoded.documents.reserve(item.pairs.size());
  for (size_t i = 0; i < item.pairs.size(); ++i) {
    const backfill_item_t::entry_t &pair = item.pairs[i];
    if (!item.range.contains_key(pair.key) || (i > 0 && !(item.pairs[i - 1].key < pair.key)))
      throw backfill_data_exc_t("The pairs of a backfill item are out of order or outside its range.");
    decoded.documents.push_back(pair.value.has_value() ? decode_value(*pair.value) : ql::datum_t());
  }
  decoded.item = std::move(item);
  return decoded;
}

// Writes one pair into the tree and records the change in a new report; the superblock comes back through the
// promise when one is given, else it is released.
void apply_pair(const backfill_item_t::entry_t &pair, const ql::datum_t &document, btree_slice_t *btree,
                real_superblock_t *superblock, std::vector<qmo_modification_report_t> *reports,
                promise_t<superblock_t *> *pass_back_superblock) {
  const qmo_live_deletion_context_t deletion_context;
  reports->emplace_back(pair.key);
  if (document.has()) {
    point_write_response_t response;
    set_row(pair.key, document, true, btree, pair.recency, superblock, &deletion_context, &response,
            &reports->back().info, nullptr, pass_back_superblock);
  } else {
    point_delete_response_t response;
    delete_row(pair.key, btree, pair.recency, superblock, &deletion_context, delete_mode_t::force_deletion_entry,
               &response, &reports->back().info, nullptr, pass_back_superblock);
  }
}

void open_item_transaction(backfill_apply_state_t *state, std::unique_ptr<txn_t> *txn,
                           std::unique_ptr<real_superblock_t> *superblock) {
  acquire_superblock_for_writing(state->conn, nullptr, 1, write_durability_t::soft, superblock, txn);
}

void apply_empty_range(receive_backfill_tokens_t tokens, right_bound_t bound) {
  backfill_apply_state_t *state = tokens.state;
  fifo_enforcer_sink_t::exit_write_t tree_exit(&state->tree_gate, tokens.fifo_token);
  fifo_enforcer_sink_t::exit_write_t commit_exit(&state->commit_gate, tokens.fifo_token);
  try {
    wait_interruptible(&tree_exit, tokens.keepalive.get_drain_signal());
  } catch (const interrupted_exc_t &) {
    return;
  }
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  open_item_transaction(state, &txn, &superblock);
  state->update_metainfo_cb(bound, superblock.get());
  superblock->release();
  tree_exit.end();
  commit_exit.wait_lazily_unordered();
  state->commit_cb(bound, std::move(txn), buf_lock_t(), std::vector<qmo_modification_report_t>());
  commit_exit.end();
}

void apply_single_key_item(receive_backfill_tokens_t tokens, decoded_item_t decoded) {
  backfill_apply_state_t *state = tokens.state;
  fifo_enforcer_sink_t::exit_write_t tree_exit(&state->tree_gate, tokens.fifo_token);
  fifo_enforcer_sink_t::exit_write_t commit_exit(&state->commit_gate, tokens.fifo_token);
  try {
    wait_interruptible(&tree_exit, tokens.keepalive.get_drain_signal());
    state->limiter.acquire(UNITS_PER_SINGLE_KEY_ITEM, tokens.keepalive.get_drain_signal());
  } catch (const interrupted_exc_t &) {
    return;
  }
  const backfill_item_t &item = decoded.item;
  std::unique_ptr<txn_t> txn;
  std::unique_ptr<real_superblock_t> superblock;
  open_item_transaction(state, &txn, &superblock);
  buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
  state->update_metainfo_cb(item.range.right, superblock.get());
  tree_exit.end();
  std::vector<qmo_modification_report_t> reports;
  apply_pair(item.pairs[0], decoded.documents[0], state->btree, superblock.get(), &reports, nullptr);
  commit_exit.wait_lazily_unordered();
  state->commit_cb(item.range.right, std::move(txn), std::move(sindex_block), std::move(reports));
  commit_exit.end();
}

// Replaces the item's whole range, in transactions that erase at most 8 old keys and write at most 9 pairs; the
// item holds both gates throughout, so it runs alone.
void apply_range_item(receive_backfill_tokens_t tokens, decoded_item_t decoded) {
  backfill_apply_state_t *state = tokens.state;
  const signal_t *drain_signal = tokens.keepalive.get_drain_signal();
  fifo_enforcer_sink_t::exit_write_t tree_exit(&state->tree_gate, tokens.fifo_token);
  fifo_enforcer_sink_t::exit_write_t commit_exit(&state->commit_gate, tokens.fifo_token);
  try {
    wait_interruptible(&tree_exit, drain_signal);
    wait_interruptible(&commit_exit, drain_signal);
  } catch (const interrupted_exc_t &) {
    return;
  }
  const backfill_item_t &item = decoded.item;
  const qmo_value_sizer_t sizer(state->btree->cache->max_block_size());
  const qmo_live_deletion_context_t deletion_context;
  always_true_key_tester_t tester;
  cond_t non_interruptor;
  right_bound_t threshold(item.range.left);
  size_t next_pair = 0;
  bool first = true;
  while (threshold != item.range.right) {
    try {
      state->limiter.acquire(UNITS_PER_RANGE_CHUNK, drain_signal);
    } catch (const interrupted_exc_t &) {
      return;
    }
    std::unique_ptr<txn_t> txn;
    std::unique_ptr<real_superblock_t> superblock;
    open_item_transaction(state, &txn, &superblock);
    if (first) {
      wait_any_t never;
      btree_update_deletion_cutoffs(superblock.get(), release_superblock_t::KEEP, &sizer, item, &never);
      first = false;
    }
    key_range_t range_to_delete;
    range_to_delete.left = threshold.key();
    range_to_delete.right = item.pairs.size() > next_pair + PAIRS_LOOKED_AHEAD
                                ? right_bound_t(item.pairs[next_pair + PAIRS_LOOKED_AHEAD].key)
                                : item.range.right;
    std::vector<qmo_modification_report_t> reports;
    key_range_t range_deleted;
    const bool done = erase_key_range_chunk(state->btree, &tester, range_to_delete, superblock.get(), &deletion_context,
                                            &non_interruptor, KEYS_ERASED_PER_CHUNK, &reports, &range_deleted);
    if (done)
      guarantee(range_deleted.right == range_to_delete.right);
    for (; next_pair < item.pairs.size() && range_deleted.contains_key(item.pairs[next_pair].key); ++next_pair) {
      promise_t<superblock_t *> pass_back;
      apply_pair(item.pairs[next_pair], decoded.documents[next_pair], state->btree, superblock.get(), &reports,
                 &pass_back);
      guarantee(pass_back.wait() == superblock.get());
    }
    threshold = range_deleted.right;
    buf_lock_t sindex_block(superblock->expose_buf(), superblock->get_sindex_block_id(), access_t::write);
    state->update_metainfo_cb(threshold, superblock.get());
    superblock->release();
    state->commit_cb(threshold, std::move(txn), std::move(sindex_block), std::move(reports));
  }
}

// Hands the producer's items and empty ranges to coroutines of their own until the region is covered (CONTINUE) or
// the producer has nothing more now (ABORT). Each is checked first: refused input throws backfill_data_exc_t.
continue_bool_t spawn_items(const region_t &region, store_view_t::backfill_item_producer_t *item_producer,
                            const signal_t *interruptor, backfill_apply_state_t *state,
                            right_bound_t *spawn_threshold) {
  while (*spawn_threshold != region.inner.right) {
    bool is_item;
    backfill_item_t item;
    right_bound_t edge;
    if (item_producer->next_item_or_range(&is_item, &item, &edge) == continue_bool_t::ABORT) {
      return continue_bool_t::ABORT;
    }
    std::optional<decoded_item_t> decoded;
    if (is_item) {
      decoded = check_and_decode_item(std::move(item), region, *spawn_threshold);
    } else if (edge < *spawn_threshold || edge > region.inner.right) {
      throw backfill_data_exc_t("A backfill's empty range ends before the last one or outside the region.");
    }
    const right_bound_t new_threshold = is_item ? decoded->item.range.right : edge;
    region_t covered = region;
    covered.inner.left = spawn_threshold->key();
    covered.inner.right = new_threshold;
    if (!region_is_empty(covered) && !region_is_superset(item_producer->current_metainfo().get_domain(), covered))
      throw backfill_data_exc_t("A backfill item came without the versions of its range.");

    receive_backfill_tokens_t tokens{state, new_semaphore_in_line_t(&state->semaphore, 1), state->source.enter_write(),
                                     state->drainer.lock()};
    wait_interruptible(tokens.semaphore_acq.acquisition_signal(), interruptor);
    *spawn_threshold = new_threshold;
    if (!is_item) {
      coro_t::spawn_sometime(
          [tokens = std::move(tokens), edge]() mutable { apply_empty_range(std::move(tokens), edge); });
    } else if (is_single_key_backfill_item(decoded->item)) {
      coro_t::spawn_sometime([tokens = std::move(tokens), d = std::move(*decoded)]() mutable {
        apply_single_key_item(std::move(tokens), std::move(d));
      });
    } else {
      coro_t::spawn_sometime([tokens = std::move(tokens), d = std::move(*decoded)]() mutable {
        apply_range_item(std::move(tokens), std::move(d));
      });
    }
  }

  return continue_bool_t::CONTINUE;
}

}  // namespace

bool is_single_key_backfill_item(const backfill_item_t &item) {
  if (item.pairs.size() != 1)
    return false;
  store_key_t next = item.range.left;
  return next.increment() ? item.range.right == right_bound_t(next) : item.range.right.unbounded;
}

continue_bool_t store_t::apply_backfill_items(const region_t &region, backfill_item_producer_t *item_producer,
                                              const signal_t *interruptor) {
  if (region.beg != get_region().beg || region.end != get_region().end)
    throw backfill_data_exc_t("The region to backfill does not cover the store's hash range.");
  if (!region_is_superset(get_region(), region))
    throw backfill_data_exc_t("The region to backfill lies outside the store.");

  right_bound_t spawn_threshold(region.inner.left);
  right_bound_t metainfo_threshold(region.inner.left);
  right_bound_t commit_threshold(region.inner.left);
  continue_bool_t result = continue_bool_t::CONTINUE;

  backfill_apply_state_t state(general_cache_conn.get(), btree.get());
  state.update_metainfo_cb = [&](const right_bound_t &progress, real_superblock_t *superblock) {
    guarantee(progress >= metainfo_threshold);
    guarantee(progress <= spawn_threshold);
    if (progress == metainfo_threshold)
      return;
    region_t written = region;
    written.inner.left = metainfo_threshold.key();
    written.inner.right = progress;
    metainfo_threshold = progress;
    metainfo->update(superblock, item_producer->current_metainfo().mask(written));
  };
  state.commit_cb = [&](const right_bound_t &progress, std::unique_ptr<txn_t> &&txn, buf_lock_t &&sindex_block,
                        std::vector<qmo_modification_report_t> &&mod_reports) {
    if (mod_reports.empty()) {
      sindex_block.reset_buf_lock();
    } else {
      apply_reports_to_sindexes(txn.get(), &sindex_block, mod_reports, true);
    }
    txn.reset();
    guarantee(progress >= commit_threshold);
    guarantee(progress <= metainfo_threshold);
    if (progress != commit_threshold) {
      commit_threshold = progress;
      item_producer->note_committed(progress);
    } else {
      guarantee(mod_reports.empty());
    }
  };

  // Refused input ends the loop; what was handed on before it is still applied, committed and flushed.
  std::exception_ptr refused_input;
  try {
    result = spawn_items(region, item_producer, interruptor, &state, &spawn_threshold);
  } catch (const backfill_data_exc_t &) {
    refused_input = std::current_exception();
  }

  {
    fifo_enforcer_sink_t::exit_write_t all_committed(&state.commit_gate, state.source.enter_write());
    wait_interruptible(&all_committed, interruptor);
  }
  if (refused_input == nullptr && result != continue_bool_t::ABORT) {
    guarantee(spawn_threshold == region.inner.right);
    guarantee(metainfo_threshold == region.inner.right);
    guarantee(commit_threshold == region.inner.right);
  }
  hard_flush(general_cache_conn.get());
  if (refused_input != nullptr)
    std::rethrow_exception(refused_input);
  return result;
}

void store_t::wait_until_backfill_allowed(const signal_t *interruptor) {
  rwlock_in_line_t place(&postcon_lock, access_t::read);
  wait_interruptible(place.read_signal(), interruptor);
}

bool store_t::is_backfill_allowed() {
  rwlock_in_line_t place(&postcon_lock, access_t::read);
  return place.read_signal()->is_pulsed();
}
