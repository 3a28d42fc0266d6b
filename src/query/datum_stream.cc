// The stream interface: the batch cache behind element-by-element reads, the checks every batch passes, grouping,
// and the terminal and to-array entry points.
#include "query/datum_stream.hpp"

#include <utility>

#include "base/errors.hpp"
#include "core/concurrency/interruptor.hpp"
#include "datum/datum_builder.hpp"
#include "datum/memory_limit.hpp"
#include "datum/profile.hpp"
#include "query/accumulator.hpp"
#include "query/array_datum_stream.hpp"
#include "query/env.hpp"
#include "query/offsets_of_datum_stream.hpp"
#include "query/ordered_distinct_datum_stream.hpp"
#include "query/row_pacer.hpp"
#include "query/slice_datum_stream.hpp"
#include "query/terminal.hpp"
#include "query/to_array.hpp"
#include "query/val.hpp"

namespace ql {

feed_type_t union_of(feed_type_t current, feed_type_t added) {
  switch (current) {
    case feed_type_t::not_feed:
      return added;
    case feed_type_t::unioned:
      return feed_type_t::unioned;
    case feed_type_t::point:
    case feed_type_t::stream:
    case feed_type_t::orderby_limit:
      // Point with not_feed or another point stays point, while point with stream, or with
      // unioned, gives unioned. Since unioned never turns back, folding many streams gives the
      // same kind in any order.
      return added == current || added == feed_type_t::not_feed ? current : feed_type_t::unioned;
  }
  unreachable();
}

datum_stream_t::datum_stream_t(backtrace_id_t bt) : bt_rcheckable_t(bt) {}

datum_stream_t::~datum_stream_t() {}

datum_t datum_stream_t::next(env_t *env, const batchspec_t &batchspec) {
  std::optional<profile::task_scope_t> task;
  if (env->trace != nullptr)
    task.emplace("Reading element from datum stream.", env->trace);
  if (batch_cache_index >= batch_cache.size()) {
    // The index goes back to 0 together with the emptied cache, so any other value here would mean
    // that a batch was left half read.
    r_sanity_check(batch_cache_index == 0);
    batch_cache = next_batch(env, batchspec);
    // An empty batch leaves the cache empty and the index at 0, so a later call simply asks for a
    // batch again.
    if (batch_cache.empty())
      return datum_t();
  }
  r_sanity_check(batch_cache_index < batch_cache.size());
  datum_t element = std::move(batch_cache[batch_cache_index++]);
  // The reset happens with the last element, not on the following call, so next_batch may be
  // called directly afterwards. With a batch of three, the third call raises the index to 3, puts
  // it back to 0 and swaps the vector away, which also frees its storage; clear() would keep that.
  if (batch_cache_index >= batch_cache.size()) {
    batch_cache_index = 0;
    std::vector<datum_t>().swap(batch_cache);
  }
  return element;
}

datum_t datum_stream_t::read_whole_array(env_t *env) {
  const batchspec_t batchspec = batchspec_t::from_optargs(batch_type_t::TERMINAL, env);
  array_builder_t array(env->limits);
  profile::sampler_t sampler("Evaluating stream eagerly.", env->trace);
  row_pacer_t pacer(env->interruptor);
  // The unset datum ends the loop and is never added to the array.
  for (datum_t d = next(env, batchspec); d.has(); d = next(env, batchspec)) {
    pacer.note_rows();
    array.add(std::move(d));
    sampler.end_sample();
  }
  return std::move(array).to_datum();
}

std::vector<datum_t> datum_stream_t::next_batch(env_t *env, const batchspec_t &batchspec) {
  env->notify_eval_callback();
  if (env->interruptor != nullptr && env->interruptor->is_pulsed())
    throw interrupted_exc_t();
  // Elements still waiting in the cache would be overtaken by the new batch, so a reader may
  // switch from `next` to whole batches only at a batch boundary.
  r_sanity_check(batch_cache_index == 0 && batch_cache.size() == 0);
  check_not_grouped("Cannot treat the output of `group` as a stream (did you mean to `ungroup`?).");
  try {
    // Inside the try, so that a datum error from this check gets the stream's backtrace as well.
    check_memory_room(0);
    return next_batch_impl(env, batchspec);
  } catch (const datum_exc_t &e) {
    throw_exc(e.get_type(), "", __FILE__, __LINE__, e.what());
  }
}

void datum_stream_t::add_grouping(const transform_spec_t &transform, backtrace_id_t bt) {
  check_not_grouped("Cannot call `group` on the output of `group` (did you mean to `ungroup`?).");
  // Set only after the check above, which reads this flag; the other way round even a first
  // `group` would fail.
  grouped_ = true;
  add_transformation(transform, bt);
}

void datum_stream_t::check_not_grouped(const char *message) {
  // The message goes through "%s" so that a percent sign in it is not taken as a format.
  rcheck_target(this, !is_grouped(), base_exc_t::QUERY_LOGIC, "%s", message);
}

std::unique_ptr<val_t> datum_stream_t::run_terminal(env_t *env, const terminal_spec_t &terminal) {
  const std::unique_ptr<eager_acc_t> acc = new_eager_terminal_acc(terminal);
  accumulate(env, acc.get(), terminal);
  return acc->finish_value(backtrace(), is_grouped(), env->limits);
}

std::unique_ptr<val_t> datum_stream_t::to_array(env_t *env) {
  const std::unique_ptr<eager_acc_t> acc = new_to_array_acc();
  accumulate_all(env, acc.get());
  return acc->finish_value(backtrace(), is_grouped(), env->limits);
}

counted_t<datum_stream_t> datum_stream_t::slice(size_t left, size_t right) {
  // The wrapper takes its own reference on this stream and keeps it alive, so the stream must
  // already be held by a counted pointer. offsets_of and ordered_distinct rely on the same.
  return make_counted<slice_datum_stream_t>(left, right, counted_t<datum_stream_t>(this));
}

counted_t<datum_stream_t> datum_stream_t::offsets_of(counted_t<const func_t> predicate) {
  return make_counted<offsets_of_datum_stream_t>(std::move(predicate), counted_t<datum_stream_t>(this));
}

counted_t<datum_stream_t> datum_stream_t::ordered_distinct() {
  return make_counted<ordered_distinct_datum_stream_t>(counted_t<datum_stream_t>(this));
}

counted_t<datum_stream_t> as_datum_stream(const datum_t &d, backtrace_id_t bt) {
  if (d.get_type() != datum_t::R_ARRAY) {
    rfail_datum(exc_type_for_datum(d), "Cannot convert %s to SEQUENCE", d.get_type_name().c_str());
  }
  return make_counted<array_datum_stream_t>(d, bt);
}

}  // namespace ql
