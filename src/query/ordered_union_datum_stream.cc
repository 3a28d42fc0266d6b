/*
 * Merges sorted children through a heap holding one head for each unfinished child, or without an
 * ordering drains the children from the front of a queue. The first merging call fills the heap;
 * after that each step takes the first head and puts the same child's next element in its place.
 * Heap and queue outlive the call, so a batch can end after any element and the next one carries
 * on there.
 */
#include "query/ordered_union_datum_stream.hpp"

#include <algorithm>

#include "base/errors.hpp"
#include "query/batcher.hpp"

namespace ql {

// Member order matters: merging_ looks at the ordering before lt_ takes it, and merge_interruptor_
// exists before merge_env_ is given its address.
ordered_union_datum_stream_t::ordered_union_datum_stream_t(std::vector<counted_t<datum_stream_t>> &&streams,
                                                           std::vector<comparison_t> &&ordering, env_t *env,
                                                           backtrace_id_t bt)
    : eager_datum_stream_t(bt),
      merging_(!ordering.empty()),
      merge_env_(std::make_unique<env_t>(env->get_query_context(), env->return_empty_normal_batches,
                                         &merge_interruptor_, portable_env_t(env->global_optargs, env->user_context),
                                         nullptr)),
      lt_(std::move(ordering)) {
  for (counted_t<datum_stream_t> &stream : streams) {
    union_type_ = union_of(union_type_, stream->cfeed_type());
    is_infinite_ordered_union_ = is_infinite_ordered_union_ || stream->is_infinite();
    all_arrays_ = all_arrays_ && stream->is_array();
    streams_.push_back(std::move(stream));
  }
}

bool ordered_union_datum_stream_t::is_exhausted() const {
  // Merging leaves streams_ alone, so the heap tells when it is done, but an empty heap means
  // nothing until it has been primed.
  const bool done = merging_ ? merge_heap_.empty() && !needs_priming_ : streams_.empty();
  return done && batch_cache_exhausted();
}

bool ordered_union_datum_stream_t::heap_less(const head_t &a, const head_t &b) const {
  // The arguments are swapped because the standard heap keeps its greatest element on top.
  // Ascending, heads 2 and 5 give heap_less(5, 2) as true, so 2 comes out first.
  return lt_(merge_env_.get(), nullptr, b.first, a.first);
}

void ordered_union_datum_stream_t::push_head(head_t head) {
  merge_heap_.push_back(std::move(head));
  std::push_heap(merge_heap_.begin(), merge_heap_.end(),
                 [this](const head_t &a, const head_t &b) { return heap_less(a, b); });
}

ordered_union_datum_stream_t::head_t ordered_union_datum_stream_t::pop_head() {
  std::pop_heap(merge_heap_.begin(), merge_heap_.end(),
                [this](const head_t &a, const head_t &b) { return heap_less(a, b); });
  // pop_heap has moved the top to the back; the heap must not be empty on entry.
  head_t head = std::move(merge_heap_.back());
  merge_heap_.pop_back();
  return head;
}

std::vector<datum_t> ordered_union_datum_stream_t::next_raw_batch(env_t *env, const batchspec_t &batchspec) {
  rcheck_target(this,
                !is_infinite_ordered_union_ || batchspec.is_client_batch(),
                base_exc_t::QUERY_LOGIC, "Cannot use an infinite stream with an ordered `union`.");
  batcher_t batcher = batchspec.make_batcher();
  std::vector<datum_t> batch;
  if (merging_) {
    if (needs_priming_) {
      for (const counted_t<datum_stream_t> &stream : streams_) {
        r_sanity_check(stream.has());
        datum_t head = stream->next(env, batchspec);
        if (head.has())
          push_head(head_t(std::move(head), stream));
      }
      needs_priming_ = false;
    }
    while (!merge_heap_.empty() && !batcher.batch_is_full(false)) {
      head_t on_deck = pop_head();
      datum_t next_datum = on_deck.second->next(env, batchspec);
      if (next_datum.has()) {
        // Equal neighbours pass. An ascending child giving 1, 4, 3 fails when 4 is popped, since 3
        // sorts before it and would come out too late.
        rcheck_target(this, !lt_(env, nullptr, next_datum, on_deck.first), base_exc_t::QUERY_LOGIC,
                      "The streams given as arguments are not ordered by given ordering.");
        push_head(head_t(std::move(next_datum), on_deck.second));
      }
      batcher.note_el(on_deck.first);
      batch.push_back(std::move(on_deck.first));
    }
  } else {
    while (!streams_.empty() && !batcher.batch_is_full(false)) {
      datum_t d = streams_.front()->next(env, batchspec);
      if (d.has()) {
        batcher.note_el(d);
        batch.push_back(std::move(d));
      } else {
        // A child leaves the queue only once it has returned nothing, and the loop goes on to the
        // next one within the same batch.
        streams_.pop_front();
      }
    }
  }
  return batch;
}

}  // namespace ql
