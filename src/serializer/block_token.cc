// Block tokens: registration with the owning store, and the release of the last reference on any thread.

#include "serializer/block_token.hpp"

#include "runtime/runtime_utils.hpp"
#include "runtime/thread_message.hpp"
#include "runtime/threading.hpp"
#include "serializer/log/log_serializer.hpp"

// Carries a token whose last reference went on another thread to its store's home thread, where it is
// unregistered and freed.
class ls_block_token_destroyer_t : public linux_thread_message_t {
 public:
  explicit ls_block_token_destroyer_t(ls_block_token_pointee_t *token) : token_(token) {}
  void on_thread_switch() override {
    token_->serializer()->destroy_block_token(token_);
    delete this;
  }

 private:
  ls_block_token_pointee_t *const token_;
};

ls_block_token_pointee_t::ls_block_token_pointee_t(log_serializer_t *serializer, int64_t initial_offset,
                                                   block_size_t initial_block_size)
    : serializer_(serializer), ref_count_(0), block_size_(initial_block_size), offset_(initial_offset) {
  serializer_->register_block_token(this, initial_offset);
}

void ls_block_token_pointee_t::do_destroy() {
  serializer_->unregister_block_token(this);
  delete this;
}

void ls_block_token_pointee_t::counted_release() {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  const threadnum_t home = serializer_->home_thread();
  if (get_thread_id() == home) {
    do_destroy();
  } else {
    continue_on_thread(home, new ls_block_token_destroyer_t(this));
  }
}
