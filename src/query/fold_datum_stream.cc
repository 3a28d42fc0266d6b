/*
 * Each source row goes through the accumulator function and then the emit function, which sees the
 * accumulator both before and after the step; the emitted arrays are flattened into the batch. The
 * accumulator stays in the stream between calls, so a fold carries on across batches. A call reads
 * source batches until something is emitted, the source ends, or a feed has to answer with an
 * empty batch.
 */
#include "query/fold_datum_stream.hpp"

#include <utility>

#include "query/env.hpp"
#include "query/row_pacer.hpp"
#include "query/val.hpp"

namespace ql {

namespace {

void append_elements(const datum_t &array, std::vector<datum_t> *out) {
  for (size_t i = 0; i < array.arr_size(); ++i) out->push_back(array.get(i));
}

}  // namespace

fold_datum_stream_t::fold_datum_stream_t(counted_t<datum_stream_t> &&stream, datum_t base,
                                         counted_t<const func_t> &&acc_func, counted_t<const func_t> &&emit_func,
                                         counted_t<const func_t> &&final_emit_func, backtrace_id_t bt)
    : eager_datum_stream_t(bt),
      stream_(std::move(stream)),
      acc_func_(std::move(acc_func)),
      emit_func_(std::move(emit_func)),
      final_emit_func_(std::move(final_emit_func)),
      source_cfeed_type_(stream_->cfeed_type()),
      source_is_array_(stream_->is_array()),
      is_infinite_fold_(stream_->is_infinite()),
      acc_(std::move(base)),
      final_emit_pending_(final_emit_func_.has()) {}

std::vector<datum_t> fold_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  check_client_batch_if_infinite(batchspec);
  std::vector<datum_t> rows;
  row_pacer_t pacer(env->interruptor);
  while (!stream_->is_exhausted()) {
    // A source may answer empty batches before its end, as a union of streams does.
    pacer.note_rows();
    for (const datum_t &row : stream_->next_batch(env, batchspec)) {
      pacer.note_rows();
      datum_t new_acc = acc_func_->call(env, std::vector<datum_t>{acc_, row}, NO_FLAGS)->as_datum();
      r_sanity_check(new_acc.has());
      const datum_t emit_elem = emit_func_->call(env, std::vector<datum_t>{acc_, row, new_acc}, NO_FLAGS)->as_datum();
      r_sanity_check(emit_elem.has());
      append_elements(emit_elem, &rows);
      // Replaced only after emitting, as emit_func_ needs the old value. With base 0, addition and
      // an emit of [old, new], rows 1 and 2 give 0, 1, 1, 3.
      acc_ = std::move(new_acc);
    }
    if (!rows.empty())
      break;
    // Steps may emit nothing for long. On a feed the loop would then go on waiting for changes, so
    // an empty batch is returned when this is the first batch or the environment asks for empty
    // ones.
    if (source_cfeed_type_ != feed_type_t::not_feed &&
        (batchspec.get_batch_type() == batch_type_t::NORMAL_FIRST ||
         env->return_empty_normal_batches == return_empty_normal_batches_t::YES))
      break;
  }
  // Tested after the loop, so the final elements follow the last step's in the same batch.
  // Clearing the flag keeps a later call from emitting them again.
  if (stream_->is_exhausted() && final_emit_pending_) {
    append_elements(final_emit_func_->call(env, acc_, NO_FLAGS)->as_datum(), &rows);
    final_emit_pending_ = false;
  }
  return rows;
}

}  // namespace ql
