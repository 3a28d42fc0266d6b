// Replacing a batch of rows with up to eight replacements in flight.

#include "store/btree_batched_replace.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/errors.hpp"
#include "core/concurrency/coro_pool.hpp"
#include "core/concurrency/fifo_enforcer.hpp"
#include "core/concurrency/promise.hpp"
#include "core/concurrency/queue/unlimited_fifo.hpp"
#include "datum/datum_builder.hpp"
#include "datum/datum_merge.hpp"
#include "datum/profile.hpp"
#include "store/btree_report_cb.hpp"

namespace {

const size_t MAX_CONCURRENT_REPLACES = 8;

// What the jobs of one batch share.
struct batch_t {
  const btree_info_t *info;
  real_superblock_t *superblock;
  const btree_batched_replacer_t *replacer;
  qmo_modification_report_cb_t *sindex_cb;
  const ql::configured_limits_t *limits;
  bool update_primary_limit_feeds;
  fifo_enforcer_sink_t sink;
  ql::datum_t stats;
  std::set<std::string> conditions;
};

void replace_batch_member(batch_t *batch, const store_key_t *key, size_t index, fifo_enforcer_write_token_t token,
                          promise_t<superblock_t *> *pass_back_superblock) {
  fifo_enforcer_sink_t::exit_write_t exiter(&batch->sink, token);
  batch->superblock->get()->write_acq_signal()->wait_lazily_unordered();
  // Taken while this row holds the superblock, so that stamps follow the order of the keys.
  std::unique_ptr<rwlock_in_line_t> stamp_place = batch->sindex_cb->take_stamp_place();

  const one_replace_t one_replace(batch->replacer, index);
  const qmo_live_deletion_context_t live;
  qmo_modification_report_t report(*key);
  // Computed before the row changes: an interruption of an index function leaves the row as it was and counts as
  // the row's error.
  change_index_keys_t index_keys;
  const ql::datum_t res = replace_row(btree_loc_info_t(batch->info, batch->superblock, key), &one_replace, &live,
                                      pass_back_superblock, &report.info, nullptr,
                                      [&](const ql::datum_t &old_doc, const ql::datum_t &new_doc) {
                                        index_keys = batch->sindex_cb->index_keys_of_change(*key, old_doc, new_doc);
                                      });
  batch->stats = batch->stats.merge(res, ql::stats_merge, *batch->limits, &batch->conditions);

  exiter.wait_lazily_unordered();
  std::unique_ptr<rwlock_in_line_t> index_place = batch->sindex_cb->take_index_place();
  batch->sindex_cb->report_change(report, index_keys, batch->update_primary_limit_feeds, index_place.get(),
                                  stamp_place.get());
}

}  // namespace

ql::datum_t qmo_batched_replace(const btree_info_t &info, std::unique_ptr<real_superblock_t> *superblock,
                                const std::vector<store_key_t> &keys, const btree_batched_replacer_t *replacer,
                                qmo_modification_report_cb_t *sindex_cb, const ql::configured_limits_t &limits,
                                profile::sampler_t *sampler, profile::trace_t *trace) {
  std::optional<profile::task_scope_t> task;
  // The rows run in parallel: the events of their replacements would interleave, so the trace records none of them.
  std::optional<profile::suspend_scope_t> suspend;
  if (trace != nullptr) {
    // A new sample first: a sample ends only between tasks.
    sampler->end_sample();
    task.emplace("Perform parallel replaces.", trace);
    suspend.emplace(trace);
  }

  fifo_enforcer_source_t source;
  batch_t batch{&info, superblock->get(), replacer, sindex_cb, &limits,
                sindex_cb->primary_limit_feeds_present(keys), {}, ql::datum_t::empty_object(), {}};
  if (keys.size() == 1 && !batch.update_primary_limit_feeds) {
    // A single row runs in this coroutine, and its descent releases the superblock as soon as it is below the
    // root: handing the superblock back to another coroutine would wait for that coroutine's turn on the thread,
    // and every write of the store waits for the superblock meanwhile.
    replace_batch_member(&batch, &keys[0], 0, source.enter_write(), nullptr);
  } else {
    unlimited_fifo_queue_t<std::function<void()>> queue;
    calling_callback_t callback;
    // Destroyed before the promises, waiting for the jobs that use them.
    std::vector<std::unique_ptr<promise_t<superblock_t *>>> promises;
    coro_pool_t<std::function<void()>> pool(MAX_CONCURRENT_REPLACES, &queue, &callback);
    for (size_t i = 0; i < keys.size(); ++i) {
      const fifo_enforcer_write_token_t token = source.enter_write();
      promises.push_back(std::make_unique<promise_t<superblock_t *>>());
      promise_t<superblock_t *> *pass_back = promises.back().get();
      queue.push([&batch, key = &keys[i], i, token, pass_back]() {
        replace_batch_member(&batch, key, i, token, pass_back);
      });
      // The next key's descent starts once this one's has let go of the superblock.
      guarantee(pass_back->wait() == batch.superblock);
    }
    if (!batch.update_primary_limit_feeds)
      batch.superblock->release();
  }

  if (batch.update_primary_limit_feeds) {
    sindex_cb->commit_primary_limit_feeds(info.slice, batch.superblock);
    batch.superblock->release();
  }
  suspend.reset();
  ql::object_builder_t out(batch.stats);
  out.add_warnings(batch.conditions, limits);
  return std::move(out).to_datum();
}
