// Eager streams: transformations applied batch by batch in memory.
#include "query/eager_datum_stream.hpp"

#include <stdint.h>

#include <utility>

#include "base/errors.hpp"
#include "query/accumulator.hpp"
#include "query/env.hpp"
#include "query/row_pacer.hpp"

namespace ql {

std::vector<changefeed::changespec_t> eager_datum_stream_t::changespecs() {
  throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "Cannot call `changes` on an eager stream.");
}

void eager_datum_stream_t::check_client_batch_if_infinite(const batchspec_t &batchspec) const {
  rcheck_target(this,
                !is_infinite() || batchspec.is_client_batch(),
                base_exc_t::QUERY_LOGIC,
                "Cannot use an infinite stream with an aggregation function (`reduce`, `count`, etc.) or coerce it "
                "to an array.");
}

void eager_datum_stream_t::add_transformation(const transform_spec_t &transform, backtrace_id_t bt) {
  ops_.push_back(new_transform_op(transform));
  transforms_.push_back(transform);
  set_backtrace(bt);
}

done_t eager_datum_stream_t::next_grouped_batch(env_t *env, const batchspec_t &batchspec, group_map_t *out) {
  r_sanity_check(out->size() == 0);
  const sindex_val_t no_sindex_val = [] { return datum_t(); };
  row_pacer_t pacer(env->interruptor);
  for (;;) {
    std::vector<datum_t> rows = next_raw_batch(env, batchspec);
    if (rows.empty())
      return done_t::YES;
    const size_t raw_rows = rows.size();
    (*out)[datum_t()] = std::move(rows);
    for (const std::unique_ptr<op_t> &op : ops_) op->apply(env, out, no_sindex_val);
    // A filter may drop every row of batch after batch.
    pacer.note_rows(raw_rows);
    if (!out->empty())
      return done_t::NO;
  }
}

std::vector<datum_t> eager_datum_stream_t::next_batch_impl(env_t *env, const batchspec_t &batchspec) {
  group_map_t groups;
  next_grouped_batch(env, batchspec, &groups);
  const group_map_t *g = &groups;
  if (g->empty())
    return std::vector<datum_t>();
  r_sanity_check(g->size() == 1 && !g->begin()->first.has());
  return std::move(groups.begin()->second);
}

void eager_datum_stream_t::accumulate(env_t *env, eager_acc_t *acc, const terminal_spec_t &) {
  const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
  group_map_t groups;
  row_pacer_t pacer(env->interruptor);
  while (next_grouped_batch(env, batchspec, &groups) == done_t::NO) {
    // Batches of few rows, as a query's batch options may ask for, pause here.
    for (const auto &group : groups) pacer.note_rows(group.second.size());
    acc->accumulate_batch(env, &groups);
  }
}

void eager_datum_stream_t::accumulate_all(env_t *env, eager_acc_t *acc) {
  // Batches of at most one row past the array limit: a stream longer than the limit (an endless range, say) fails
  // with its first batch over the limit, instead of filling one batch of everything first.
  const uint64_t limit = env->limits.array_size_limit();
  const uint64_t rows_per_batch = limit < UINT64_MAX ? limit + 1 : limit;
  const batchspec_t batchspec = batchspec_t::all().capped_at(rows_per_batch);
  group_map_t data;
  while (next_grouped_batch(env, batchspec, &data) == done_t::NO) {
    acc->accumulate_batch(env, &data);
  }
}

datum_t eager_datum_stream_t::as_array(env_t *env) {
  if (is_grouped() || !is_array())
    return datum_t();
  return read_whole_array(env);
}

}  // namespace ql
