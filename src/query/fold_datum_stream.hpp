#pragma once
// The fold term with an emit function: an accumulator folded over the source, row by row, handing out the elements
// that each step emits, then those of the final emit once the source is exhausted.

#include <vector>

#include "query/eager_datum_stream.hpp"
#include "query/func.hpp"

namespace ql {

class fold_datum_stream_t : public eager_datum_stream_t {
 public:
  // acc_func: (accumulator, row) -> new accumulator; emit_func: (accumulator, row, new accumulator) -> array of
  // elements; final_emit_func (may be empty): (final accumulator) -> array of elements.
  fold_datum_stream_t(counted_t<datum_stream_t> &&stream, datum_t base, counted_t<const func_t> &&acc_func,
                      counted_t<const func_t> &&emit_func, counted_t<const func_t> &&final_emit_func,
                      backtrace_id_t bt);

  bool is_array() const override { return source_is_array_; }
  bool is_exhausted() const override { return stream_->is_exhausted() && batch_cache_exhausted(); }
  feed_type_t cfeed_type() const override { return source_cfeed_type_; }
  bool is_infinite() const override { return is_infinite_fold_; }

 private:
  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;

  counted_t<datum_stream_t> stream_;
  counted_t<const func_t> acc_func_;
  counted_t<const func_t> emit_func_;
  counted_t<const func_t> final_emit_func_;
  feed_type_t source_cfeed_type_;
  bool source_is_array_;
  bool is_infinite_fold_;
  datum_t acc_;
  bool final_emit_pending_;
};

}  // namespace ql
