// Running the write of a shard: the one alternative of the write_t on the superblock that the store's write entry
// holds, with the secondary-index block locked for write before any row is touched; batched writes replace their
// rows through a replacer and the write's report callback, point writes hand their one change to the store's index
// maintenance. Every response ends with shard count 1 and a stop event.

#include "buffer_cache/alt.hpp"
#include "datum/profile.hpp"
#include "query/env.hpp"
#include "query/func.hpp"
#include "query/val.hpp"
#include "query/write_results.hpp"
#include "store/btree_batched_replace.hpp"
#include "store/btree_deletion_context.hpp"
#include "store/btree_modification_report.hpp"
#include "store/btree_point_ops.hpp"
#include "store/btree_report_cb.hpp"
#include "store/btree_store.hpp"

namespace {

// The rows of a batched insert, each stored over the key's old row by the conflict mode.
class datum_replacer_t : public btree_batched_replacer_t {
 public:
  // Keeps a pointer to the rows of the batched insert instead of a copy, so the insert must
  // outlive the replacer. The conflict function is unwrapped once here and stays null when the
  // insert carries none.
  datum_replacer_t(ql::env_t *_env, const batched_insert_t &bi)
      : env(_env),
        datums(&bi.inserts),
        conflict_behavior(bi.conflict),
        pkey(bi.pkey),
        return_changes(bi.return_changes) {
    if (bi.conflict_func.has_value())
      conflict_func = bi.conflict_func->get_func();
  }

  // The index is the position of the key in the list handed to the batched replace, and it selects
  // the row to insert; the two lists must therefore run in parallel.
  ql::datum_t replace(const ql::datum_t &old_val, size_t index) const override {
    guarantee(index < datums->size());
    return insert_conflict_result(env, pkey, old_val, (*datums)[index], conflict_behavior,
                                  conflict_func);
  }
  return_changes_t return_changes_mode() const override { return return_changes; }

 private:
  ql::env_t *const env;
  const std::vector<ql::datum_t> *const datums;
  const conflict_behavior_t conflict_behavior;
  const datum_string_t pkey;
  const return_changes_t return_changes;
  counted_t<const ql::func_t> conflict_func;
};

// The rows of a batched replace, each the function's result on the old row.
class func_replacer_t : public btree_batched_replacer_t {
 public:
  func_replacer_t(ql::env_t *_env, const ql::wire_func_t &wf, return_changes_t _return_changes)
      : env(_env), f(wf.get_func()), return_changes(_return_changes) {}

  // The function gets the old row alone, so the index is ignored, and its result must convert to a
  // datum.
  ql::datum_t replace(const ql::datum_t &old_val, size_t) const override {
    return f->call(env, old_val, ql::LITERAL_OK)->as_datum();
  }
  return_changes_t return_changes_mode() const override { return return_changes; }

 private:
  ql::env_t *const env;
  const counted_t<const ql::func_t> f;
  const return_changes_t return_changes;
};

class write_visitor_t {
 public:
  // Constructing the visitor already requests the index block for write, through the superblock,
  // so the superblock must still be held. This happens for every alternative, even one that
  // touches no row.
  write_visitor_t(btree_slice_t *_btree, store_t *_store, txn_t *_txn,
                  std::unique_ptr<real_superblock_t> *_superblock, repli_timestamp_t _timestamp,
                  query_context_t *_ctx, profile::sampler_t *_sampler, profile::trace_t *_trace,
                  write_response_t *_response, const signal_t *_interruptor)
      : btree(_btree),
        store(_store),
        txn(_txn),
        response(_response),
        ctx(_ctx),
        interruptor(_interruptor),
        superblock(_superblock),
        timestamp(_timestamp),
        sampler(_sampler),
        trace(_trace),
        sindex_block((*superblock)->expose_buf(), (*superblock)->get_sindex_block_id(), access_t::write) {}

  void operator()(const batched_replace_t &br) {
    ql::env_t env(ctx, ql::return_empty_normal_batches_t::NO, interruptor,
                  ql::portable_env_t(br.optargs, br.user_context), trace);
    // The callback carries a lock on the store's drainer, so the store cannot finish draining
    // while this replace may still have index work to do.
    qmo_modification_report_cb_t sindex_cb(store, &sindex_block, auto_drainer_t::lock_t(store->get_drainer()),
                                           interruptor);
    // The replacer keeps the address of env, so env has to be declared before it and outlive it.
    func_replacer_t replacer(&env, br.f, br.return_changes);
    response->response = qmo_batched_replace(btree_info_t(btree, timestamp, datum_string_t(br.pkey)), superblock,
                                             br.keys, &replacer, &sindex_cb, env.limits, sampler, trace);
  }

  void operator()(const batched_insert_t &bi) {
    qmo_modification_report_cb_t sindex_cb(store, &sindex_block, auto_drainer_t::lock_t(store->get_drainer()),
                                           interruptor);
    // The environment gets default optargs here, and the limits for the replace come from the
    // insert itself, whereas the batched replace above uses the limits of its environment.
    ql::env_t env(ctx, ql::return_empty_normal_batches_t::NO, interruptor,
                  ql::portable_env_t(global_optargs_t(), bi.user_context), trace);
    datum_replacer_t replacer(&env, bi);
    const datum_string_t pkey(bi.pkey);
    std::vector<store_key_t> keys;
    keys.reserve(bi.inserts.size());
    // Builds the keys in row order and drops no duplicates, so that an index names the same row in
    // both lists: rows with primary keys 7 and 3 give keys for 7 and 3, and index 1 makes the
    // replacer pick the row of 3.
    for (const ql::datum_t &row : bi.inserts) {
      keys.emplace_back(row.get_field(pkey).print_primary());
    }
    response->response = qmo_batched_replace(btree_info_t(btree, timestamp, pkey), superblock,
                                             keys, &replacer, &sindex_cb, bi.limits, sampler, trace);
  }

  void operator()(const point_write_t &w) {
    sampler->end_sample();
    response->response = point_write_response_t();
    // The response must hold this alternative before the pointer is taken: std::get throws on any
    // other, and assigning another alternative later would leave the pointer dangling.
    point_write_response_t *res = &std::get<point_write_response_t>(response->response);
    const qmo_live_deletion_context_t deletion_context;
    qmo_modification_report_t mod_report(w.key);
    // Fills both the response and the report's info; the index update reads that info, so it has
    // to come second.
    set_row(w.key, w.data, w.overwrite, btree, timestamp, superblock->get(), &deletion_context, res,
            &mod_report.info, trace, nullptr);
    apply_report_to_sindexes(mod_report);
  }

  void operator()(const point_delete_t &d) {
    sampler->end_sample();
    response->response = point_delete_response_t();
    point_delete_response_t *res = &std::get<point_delete_response_t>(response->response);
    const qmo_live_deletion_context_t deletion_context;
    qmo_modification_report_t mod_report(d.key);
    delete_row(d.key, btree, timestamp, superblock->get(), &deletion_context, delete_mode_t::regular, res,
               &mod_report.info, trace, nullptr);
    // Runs whether or not the key had a row; the report carries whatever delete_row left in its
    // info.
    apply_report_to_sindexes(mod_report);
  }

  void operator()(const sync_t &) {
    sampler->end_sample();
    response->response = sync_response_t();
  }

  void operator()(const dummy_write_t &) { response->response = dummy_write_response_t(); }

 private:
  void apply_report_to_sindexes(const qmo_modification_report_t &mod_report) {
    // Passing true releases the index block once the index superblocks are open, which lets later
    // writers get to it. The block is empty afterwards, so a second call on the same visitor would
    // fail the guarantee in enter_sindex_queue_lock.
    store->apply_reports_to_sindexes(txn, &sindex_block, std::vector<qmo_modification_report_t>{mod_report}, true);
  }

  btree_slice_t *const btree;
  store_t *const store;
  txn_t *const txn;
  write_response_t *const response;
  query_context_t *const ctx;
  const signal_t *const interruptor;
  std::unique_ptr<real_superblock_t> *const superblock;
  const repli_timestamp_t timestamp;
  profile::sampler_t *const sampler;
  profile::trace_t *const trace;
  // Must stay below the superblock member: its initializer reads that member, and members are
  // initialized in declaration order.
  buf_lock_t sindex_block;
};

}  // namespace

void store_t::execute_write(const write_t &write, write_response_t *response, repli_timestamp_t timestamp,
                            std::unique_ptr<real_superblock_t> *superblock, const signal_t *interruptor) {
  std::unique_ptr<profile::trace_t> trace = ql::new_trace_if_profiling(write.profile);
  {
    // The sampler has its own scope, so it is gone before the event log is extracted from the
    // trace below.
    profile::sampler_t sampler("Perform write on shard.", trace);
    guarantee(!(*superblock)->get()->empty());
    txn_t *txn = (*superblock)->get()->txn();
    write_visitor_t visitor(btree.get(), this, txn, superblock, timestamp, ctx, &sampler, trace.get(), response,
                            interruptor);
    std::visit(visitor, write.write);
  }
  response->shard_count = 1;
  // The stop closes the shard's job in the profile; a write not profiled has no profile that would read it.
  if (trace != nullptr) {
    // Extraction has to precede the stop event, because this assignment replaces the whole log.
    response->event_log = trace->extract_event_log();
    response->event_log.emplace_back(std::in_place_type<profile::stop_t>);
  }
}
