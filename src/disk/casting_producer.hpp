#pragma once
// Presents a passive producer of one pointer type as a producer of a base type of it: same availability, and each
// pop is the source's pop.

#include "core/concurrency/queue/passive_producer.hpp"

template <class out_t, class in_t>
class casting_passive_producer_t : public passive_producer_t<out_t> {
 public:
  explicit casting_passive_producer_t(passive_producer_t<in_t> *source)
      : passive_producer_t<out_t>(source->availability()), source_(source) {}

  out_t pop() override { return source_->pop(); }

 private:
  passive_producer_t<in_t> *const source_;
};
