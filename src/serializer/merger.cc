// The merger: merging callers' index writes into pending ops, and the pump that hands them to the wrapped store.

#include "serializer/merger.hpp"

#include <utility>

#include "core/concurrency/cond_var.hpp"
#include "core/concurrency/signal.hpp"

// Collects index writes in a map of pending ops and lets a pump carry the whole map to the wrapped
// store as one write. A caller merges its ops under the ops mutex, notifies the pump and waits for
// a flush; a pump run copies the map under the same mutex and keeps it until the wrapped store
// reflects the ops. Block writes go straight through on the merger's own account, and the other
// calls are forwarded, except that index reads look at the pending ops first.
merger_serializer_t::merger_serializer_t(std::unique_ptr<serializer_t> inner, int max_active_writes)
    : inner_(std::move(inner)),
      block_writes_io_account_(
          inner_->make_io_account(BLOCK_WRITES_IO_PRIORITY, file_account_t::UNLIMITED_OUTSTANDING_REQUESTS)),
      index_write_pumper_([this](const signal_t *) { do_index_write(); }, max_active_writes) {}

merger_serializer_t::~merger_serializer_t() {
  // Members go in reverse order: the pump is drained before the account and the wrapped store go.
}

file_account_t *merger_serializer_t::make_io_account(int priority, int outstanding_requests_limit) {
  return inner_->make_io_account(priority, outstanding_requests_limit);
}

void merger_serializer_t::register_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  inner_->register_read_ahead_cb(cb);
}

void merger_serializer_t::unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) {
  inner_->unregister_read_ahead_cb(cb);
}

buf_ptr_t merger_serializer_t::block_read(const block_token_t &token, file_account_t *io_account) {
  return inner_->block_read(token, io_account);
}

block_id_t merger_serializer_t::end_block_id() { return inner_->end_block_id(); }

block_id_t merger_serializer_t::end_aux_block_id() { return inner_->end_aux_block_id(); }

recency_vector_t merger_serializer_t::get_all_recencies(block_id_t first, block_id_t step) {
  return inner_->get_all_recencies(first, step);
}

bool merger_serializer_t::is_block_deleted(block_id_t id) { return inner_->is_block_deleted(id); }

block_token_t merger_serializer_t::index_read(block_id_t block_id) {
  auto it = outstanding_index_write_ops_.find(block_id);
  // An op that changes only the recency has no token, so the wrapped store answers for it. Ops
  // leave the map only once that store reflects them, so a new token is found in one place or the
  // other.
  if (it != outstanding_index_write_ops_.end() && it->second.token.has_value()) {
    return *it->second.token;
  }
  return inner_->index_read(block_id);
}

void merger_serializer_t::push_index_write_op(const index_write_op_t &op) {
  // An existing entry is left alone by emplace and updated below. With token A and recency 5
  // pending, an op carrying only recency 9 leaves token A and recency 9.
  auto res = outstanding_index_write_ops_.emplace(op.block_id, op);
  if (res.second)
    return;
  index_write_op_t *pending = &res.first->second;
  if (op.token.has_value())
    pending->token = op.token;
  if (op.recency.has_value())
    pending->recency = op.recency;
}

void merger_serializer_t::index_write(new_mutex_in_line_t *mutex_acq, const std::function<void()> &on_writes_reflected,
                                      const std::vector<index_write_op_t> &write_ops) {
  {
    // Waits out a merged write that has copied the map but not yet cleared it; an op added in
    // between would be cleared without having been written.
    new_mutex_in_line_t ops_acq(&outstanding_ops_mutex_);
    ops_acq.acq_signal()->wait_lazily_unordered();
    for (const index_write_op_t &op : write_ops) push_index_write_op(op);
  }
  on_writes_reflected();
  // Released only after the merge, so the next writer's ops land on top of these, yet before the
  // long wait, so that writer can join the same merged write.
  mutex_acq->reset();
  index_write_pumper_.notify();
  // Never pulsed, so the flush ends only when the pump has done its work.
  cond_t non_interruptor;
  index_write_pumper_.flush(&non_interruptor);
}

void merger_serializer_t::do_index_write() {
  // Taken before the inner mutex and held while waiting for it, so concurrent runs reach the
  // wrapped store in the order they copied the map, and each op goes into one run. A run that
  // finds the map empty still makes an index write, with no ops.
  new_mutex_in_line_t ops_acq(&outstanding_ops_mutex_);
  ops_acq.acq_signal()->wait_lazily_unordered();

  std::vector<index_write_op_t> write_ops;
  write_ops.reserve(outstanding_index_write_ops_.size());
  for (const auto &entry : outstanding_index_write_ops_) write_ops.push_back(entry.second);

  new_mutex_in_line_t inner_acq(&inner_index_write_mutex_);
  inner_acq.acq_signal()->wait_lazily_unordered();
  inner_->index_write(
      &inner_acq,
      [this, &ops_acq]() {
        // The mutex has been held since the copy, so the map holds just the ops handed over.
        // Clearing must precede the release; releasing here, not at the end of the function, lets
        // callers merge while this write is still completing.
        outstanding_index_write_ops_.clear();
        ops_acq.reset();
      },
      write_ops);
}

// Nothing is held back or merged here: the tokens come from the wrapped store, and cb is passed on
// to it unchanged.
std::vector<block_token_t> merger_serializer_t::block_writes(const std::vector<buf_write_info_t> &write_infos,
                                                             file_account_t *, linux_iocallback_t *cb) {
  return inner_->block_writes(write_infos, block_writes_io_account_.get(), cb);
}

block_size_t merger_serializer_t::max_block_size() const { return inner_->max_block_size(); }

bool merger_serializer_t::check_file_lock() { return inner_->check_file_lock(); }

bool merger_serializer_t::is_gc_active() const { return inner_->is_gc_active(); }
