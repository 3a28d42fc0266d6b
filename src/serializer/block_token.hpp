#pragma once
// Block tokens: a counted name for one block image in a store's file (not for a block id). While any token names
// an offset the image stays live, and garbage collection that moves the image moves the token with it. Counts
// change atomically, so tokens may be copied and dropped on any thread; the last release unregisters the token
// on its store's home thread. The tokens released on one other thread travel there together: one message carries
// every token released on that thread until the home thread comes to the message.

#include <stdint.h>

#include <atomic>
#include <vector>

#include "base/containers/counted.hpp"
#include "base/os/spinlock.hpp"
#include "runtime/thread_message.hpp"
#include "serializer_types/types.hpp"

class log_serializer_t;

class ls_block_token_pointee_t {
 public:
  ls_block_token_pointee_t(log_serializer_t *serializer, int64_t initial_offset, block_size_t initial_block_size);
  ls_block_token_pointee_t(const ls_block_token_pointee_t &) = delete;
  ls_block_token_pointee_t &operator=(const ls_block_token_pointee_t &) = delete;

  block_size_t block_size() const { return block_size_; }
  int64_t offset() const { return offset_; }
  log_serializer_t *serializer() const { return serializer_; }

  void counted_add_ref() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  // Dropping the last reference unregisters and frees the token on the store's home thread (at once when called
  // there, else with the batch of the releasing thread).
  void counted_release();

 private:
  friend class log_serializer_t;
  ~ls_block_token_pointee_t() {}
  void do_destroy();

  log_serializer_t *const serializer_;
  std::atomic<int32_t> ref_count_;
  block_size_t block_size_;
  // Changed only on the home thread, when garbage collection moves the image.
  int64_t offset_;
  // The next token naming the same offset, in the store's list of them.
  ls_block_token_pointee_t *next_at_offset_ = nullptr;
};

typedef counted_t<ls_block_token_pointee_t> block_token_t;

// The tokens of one store whose last references went on one thread other than the store's home thread, on their
// way home. The message is on its way while tokens wait in it; tokens released meanwhile join it.
class ls_block_token_batch_t : public linux_thread_message_t {
 public:
  explicit ls_block_token_batch_t(log_serializer_t *serializer) : serializer_(serializer) {}

  // On the batch's releasing thread: the token joins the batch, which is sent unless it is on its way already.
  void add(ls_block_token_pointee_t *token);
  // On the home thread: unregisters and frees the tokens that have come.
  void on_thread_switch() override;

 private:
  log_serializer_t *const serializer_;
  spinlock_t lock_;
  // Not empty while the message is on its way.
  std::vector<ls_block_token_pointee_t *> waiting_;
  // The tokens being freed on the home thread; kept for its capacity.
  std::vector<ls_block_token_pointee_t *> arrived_;
};
