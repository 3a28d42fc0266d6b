// The forwarding store: every operation goes to the store beneath as it came.

#include "forwarding_serializer.hpp"

#include <utility>

namespace serializer_test {

// The header declares owned_inner_ before inner_, so the pointer is moved in first and inner_ is
// then read from its new home. With the declarations swapped, inner_ would be taken from a member
// not yet constructed.
forwarding_serializer_t::forwarding_serializer_t(std::unique_ptr<serializer_t> inner)
    : owned_inner_(std::move(inner)), inner_(owned_inner_.get()) {}

// owned_inner_ stays empty, so destroying this object leaves the store alone.
forwarding_serializer_t::forwarding_serializer_t(serializer_t *inner) : inner_(inner) {}

file_account_t *forwarding_serializer_t::make_io_account(int priority, int outstanding_requests_limit) {
  return inner_->make_io_account(priority, outstanding_requests_limit);
}

// The store beneath gets the callback itself and calls it without passing through here.
// Unregistering must therefore name the same pointer, also in a subclass that puts its own
// callback in between.
void forwarding_serializer_t::register_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  inner_->register_read_ahead_cb(cb);
}

void forwarding_serializer_t::unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  inner_->unregister_read_ahead_cb(cb);
}

buf_ptr_t forwarding_serializer_t::block_read(const block_token_t &token, file_account_t *io_account) {
  return inner_->block_read(token, io_account);
}

block_id_t forwarding_serializer_t::end_block_id() { return inner_->end_block_id(); }

block_id_t forwarding_serializer_t::end_aux_block_id() { return inner_->end_aux_block_id(); }

recency_vector_t forwarding_serializer_t::get_all_recencies(block_id_t first, block_id_t step) {
  return inner_->get_all_recencies(first, step);
}

bool forwarding_serializer_t::is_block_deleted(block_id_t id) { return inner_->is_block_deleted(id); }

// An override in a subclass sees only calls made through this object; calls the store beneath
// makes to its own methods do not come back here.
block_token_t forwarding_serializer_t::index_read(block_id_t block_id) { return inner_->index_read(block_id); }

void forwarding_serializer_t::index_write(new_mutex_in_line_t *mutex_acq,
                                          const std::function<void()> &on_writes_reflected,
                                          const std::vector<index_write_op_t> &write_ops) {
  inner_->index_write(mutex_acq, on_writes_reflected, write_ops);
}

// The callback goes down unchanged, so this object does not hear when the writes finish; a
// subclass that needs to know must pass a callback of its own.
std::vector<block_token_t> forwarding_serializer_t::block_writes(const std::vector<buf_write_info_t> &write_infos,
                                                                 file_account_t *io_account, linux_iocallback_t *cb) {
  return inner_->block_writes(write_infos, io_account, cb);
}

block_size_t forwarding_serializer_t::max_block_size() const { return inner_->max_block_size(); }

bool forwarding_serializer_t::check_file_lock() { return inner_->check_file_lock(); }

bool forwarding_serializer_t::is_gc_active() const { return inner_->is_gc_active(); }

}  // namespace serializer_test
