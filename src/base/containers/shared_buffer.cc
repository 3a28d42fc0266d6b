/*
 * The count, the size and the bytes share one allocation, which starts with one reference and is
 * freed by whichever holder releases last. The checks inlined in the header come here only once
 * they have failed.
 */
#include "base/containers/shared_buffer.hpp"

#include <limits>
#include <new>

#include "base/errors.hpp"
#include "base/utils.hpp"

shared_buffer_t *shared_buffer_t::create(size_t n) {
  guarantee(n <= std::numeric_limits<uint32_t>::max(), "shared buffer of %zu bytes is too large", n);
  void *block = checked_malloc(sizeof(shared_buffer_t) + n);
  shared_buffer_t *buf = static_cast<shared_buffer_t *>(block);
  new (&buf->ref_count_) std::atomic<uint32_t>(1);
  buf->size_ = static_cast<uint32_t>(n);
  return buf;
}

void shared_buffer_t::out_of_bounds(size_t offset) const {
  guarantee(offset <= size_);
  unreachable();
}

void shared_buffer_t::release() {
  // Acquire-release ordering makes the other holders' earlier use of the bytes happen before the
  // free.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ref_count_.~atomic();
    free(this);
  }
}

void shared_buffer_ref_t::no_bytes_here() const {
  guarantee(buf_ != nullptr);
  guarantee(offset_ <= buf_->size());
  unreachable();
}

void shared_buffer_ref_t::too_few_bytes(size_t num_elements) const {
  guarantee(get_safety_boundary() >= num_elements);
  unreachable();
}

shared_buffer_ref_t shared_buffer_ref_t::make_child(size_t num_elements) const {
  guarantee(get_safety_boundary() >= num_elements);
  // The new reference's constructor does not count itself, so the count is raised first.
  buf_->add_ref();
  return shared_buffer_ref_t(buf_, offset_ + num_elements);
}
