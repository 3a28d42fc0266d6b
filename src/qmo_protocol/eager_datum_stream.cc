// Eager streams: transformations applied batch by batch in memory.
#include "qmo_protocol/eager_datum_stream.hpp"

#include <utility>

#include "errors.hpp"
#include "qmo_protocol/accumulator.hpp"
#include "qmo_protocol/env.hpp"
#include "qmo_protocol/row_pacer.hpp"

namespace ql {

std::vector<changefeed::changespec_t> eager_datum_stream_t::changespecs() {
  throw_exc(base_exc_t::QUERY_LOGIC, "", __FILE__, __LINE__, "Cannot call `changes` on an eager stream.");
}

// A finite stream passes with any batch type, an infinite one only with client batches, since
// reading it to its end would never finish.
void eager_datum_stream_t::check_client_batch_if_infinite(const batchspec_t &batchspec) const {
  rcheck_target(this,
                !is_infinite() || batchspec.is_client_batch(),
                base_exc_t::QUERY_LOGIC,
                "Cannot use an infinite stream with an aggregation function (`reduce`, `count`, etc.) or coerce it "
                "to an array.");
}

// Operations run in the order they were added, and ops_ and transforms_ stay parallel. The stream
// takes over the position of its newest transformation.
void eager_datum_stream_t::add_transformation(const transform_spec_t &transform, backtrace_id_t bt) {
  ops_.push_back(new_transform_op(transform));
  transforms_.push_back(transform);
  set_backtrace(bt);
}

// Each raw batch starts as one group under the empty datum and runs through the operations, which
// may split, shrink or remove groups. Batches that leave no group are skipped, so NO means that
// out has data, while YES means that the source is exhausted and out is empty.
done_t eager_datum_stream_t::next_grouped_batch(env_t *env, const batchspec_t &batchspec, group_map_t *out) {
  r_sanity_check(out->size() == 0);
  const sindex_val_t no_sindex_val = [] { return datum_t(); };
  row_pacer_t pacer(env->interruptor);
  for (;;) {
    std::vector<datum_t> rows = next_raw_batch(env, batchspec);
    if (rows.empty())
      return done_t::YES;
    // Taken before the move, and before operations change the number of rows.
    const size_t raw_rows = rows.size();
    (*out)[datum_t()] = std::move(rows);
    for (const std::unique_ptr<op_t> &op : ops_) op->apply(env, out, no_sindex_val);
    // A filter may drop every row of batch after batch.
    pacer.note_rows(raw_rows);
    // This counts groups, not rows: a group left without rows would end the loop, and
    // next_batch_impl would return an empty batch, which next() takes for the end of the stream.
    if (!out->empty())
      return done_t::NO;
  }
}

// The result of the read can be ignored, because an empty map already says that the stream has
// ended. Without grouping the rows sit under the empty datum alone; a real group key fails the
// check.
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
    // The accumulator has to leave the map empty, as the next read checks for that on entry.
    acc->accumulate_batch(env, &groups);
  }
}

// Reads the stream as a single batch. If that batch had rows, a second read has to find the source
// exhausted; rows turning up there fail the checks instead of being lost. An empty stream still
// reaches the accumulator, with an empty map.
void eager_datum_stream_t::accumulate_all(env_t *env, eager_acc_t *acc) {
  group_map_t data;
  const done_t done = next_grouped_batch(env, batchspec_t::all(), &data);
  acc->accumulate_batch(env, &data);
  if (done == done_t::NO) {
    const done_t must_be_yes = next_grouped_batch(env, batchspec_t::all(), &data);
    r_sanity_check(data.size() == 0);
    r_sanity_check(must_be_yes == done_t::YES);
  }
}

// An empty datum tells the caller that there is no plain array here, which includes an array
// stream that has been grouped.
datum_t eager_datum_stream_t::as_array(env_t *env) {
  if (is_grouped() || !is_array())
    return datum_t();
  return read_whole_array(env);
}

}  // namespace ql
