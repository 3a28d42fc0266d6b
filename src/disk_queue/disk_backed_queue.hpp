#pragma once
// A first-in, first-out queue of serialized messages kept in a temporary data file of its own, for producers that
// may run far ahead of their consumer. Every item is a blob; a chain of queue blocks holds the blob references in
// order. The queue is used only on the thread that made it, from coroutines.

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/mutex.hpp"
#include "perfmon/core.hpp"
#include "runtime/threading.hpp"
#include "serializer_types/types.hpp"

class buf_lock_t;
class cache_connection_t;
class cache_t;
class const_buffer_group_t;
class disk_io_service_t;
class dummy_cache_balancer_t;
class filepath_file_opener_t;
class log_serializer_t;
class txn_t;
class write_message_t;

// Receives the bytes of a popped item, valid only during the call.
class buffer_group_viewer_t {
 public:
  virtual void view_buffer_group(const const_buffer_group_t *group) = 0;

 protected:
  virtual ~buffer_group_viewer_t() {}
};

// Appends the viewed bytes to a message.
class copying_viewer_t : public buffer_group_viewer_t {
 public:
  explicit copying_viewer_t(write_message_t *out) : out_(out) {}
  void view_buffer_group(const const_buffer_group_t *group) override;

 private:
  write_message_t *out_;
};

class disk_backed_queue_t : public home_thread_mixin_t {
 public:
  // In a coroutine: creates a new data file at file_path and the store and cache over it. Its statistics go into
  // parent under the file's path.
  disk_backed_queue_t(disk_io_service_t *io_backender, const std::string &file_path, perfmon_collection_t *parent);
  // Closes the store and deletes the file.
  ~disk_backed_queue_t();
  disk_backed_queue_t(const disk_backed_queue_t &) = delete;
  disk_backed_queue_t &operator=(const disk_backed_queue_t &) = delete;

  // Appends one item, or all the items in order, in one transaction.
  void push(const write_message_t &value);
  void push(const std::vector<write_message_t> &values);

  // Removes the oldest item, showing its bytes to the viewer before they are freed. The queue must not be empty.
  void pop(buffer_group_viewer_t *viewer);

  bool empty() const;
  int64_t size() const;

 private:
  // Appends one item in the transaction; the mutex is held.
  void push_single(txn_t *txn, const write_message_t &value);
  // Makes a new empty block the tail of the chain.
  void add_block_to_tail(txn_t *txn);
  // Takes the head block out of the chain and deletes it.
  void remove_block_from_head(txn_t *txn);

  mutex_t mutex_;
  perfmon_collection_t perfmon_collection_;
  perfmon_membership_t perfmon_membership_;

  int64_t queue_size_;
  // NULL_BLOCK_ID while the queue has no block.
  block_id_t head_block_id_;
  block_id_t tail_block_id_;

  std::unique_ptr<filepath_file_opener_t> file_opener_;
  std::unique_ptr<log_serializer_t> serializer_;
  std::unique_ptr<dummy_cache_balancer_t> balancer_;
  std::unique_ptr<cache_t> cache_;
  std::unique_ptr<cache_connection_t> cache_connection_;
};
