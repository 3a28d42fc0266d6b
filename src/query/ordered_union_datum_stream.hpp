#pragma once
// The union of streams that are each sorted by one ordering, merged into one sorted stream one element at a time on
// the caller's coroutine; with an empty ordering, the streams one after the other in argument order. A child that
// goes against the ordering fails the query.

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "core/concurrency/cond_var.hpp"
#include "query/eager_datum_stream.hpp"
#include "query/env.hpp"
#include "query/order_util.hpp"

namespace ql {

class ordered_union_datum_stream_t : public eager_datum_stream_t {
 public:
  ordered_union_datum_stream_t(std::vector<counted_t<datum_stream_t>> &&streams, std::vector<comparison_t> &&ordering,
                               env_t *env, backtrace_id_t bt);

  bool is_array() const override { return all_arrays_; }
  bool is_exhausted() const override;
  feed_type_t cfeed_type() const override { return union_type_; }
  bool is_infinite() const override { return is_infinite_ordered_union_; }

 private:
  // The head element of one child, with the child it came from.
  typedef std::pair<datum_t, counted_t<datum_stream_t>> head_t;

  std::vector<datum_t> next_raw_batch(env_t *env, const batchspec_t &batchspec) override;
  // a sorts below b in the heap when b's head comes before a's in the ordering.
  bool heap_less(const head_t &a, const head_t &b) const;
  void push_head(head_t head);
  head_t pop_head();

  std::deque<counted_t<datum_stream_t>> streams_;
  feed_type_t union_type_ = feed_type_t::not_feed;
  bool all_arrays_ = true;
  bool is_infinite_ordered_union_ = false;
  bool merging_;
  bool needs_priming_ = true;
  // The heap's comparisons run in an environment that is never interrupted and records no profile.
  cond_t merge_interruptor_;
  std::unique_ptr<env_t> merge_env_;
  lt_cmp_t lt_;
  // Ordered so that the head that comes first in the ordering is on top.
  std::vector<head_t> merge_heap_;
};

}  // namespace ql
