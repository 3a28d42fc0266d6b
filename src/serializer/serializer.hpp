#pragma once
// serializer_t: the block store as the page cache sees it. A block write puts an image somewhere new in the file
// and returns a token naming it; an index write then points block ids at tokens (or at nothing) and sets their
// recency, and is durable as a whole once the store's next metablock is on disk.

#include <stdint.h>

#include <functional>
#include <optional>
#include <vector>

#include "base/containers/segmented_vector.hpp"
#include "base/repli_timestamp.hpp"
#include "disk/file.hpp"
#include "runtime/threading.hpp"
#include "serializer/block_token.hpp"
#include "serializer/buf_ptr.hpp"
#include "serializer_types/types.hpp"

class new_mutex_in_line_t;

// One index change. An absent token keeps the id's location; a present null token deletes the id. An absent
// recency keeps the id's recency.
struct index_write_op_t {
  explicit index_write_op_t(block_id_t _block_id, std::optional<block_token_t> _token = std::nullopt,
                            std::optional<repli_timestamp_t> _recency = std::nullopt)
      : block_id(_block_id), token(std::move(_token)), recency(_recency) {}

  block_id_t block_id;
  std::optional<block_token_t> token;
  std::optional<repli_timestamp_t> recency;
};

// One block write: the image (not owned; it must stay valid, with its aligned size, until the write completes).
struct buf_write_info_t {
  buf_write_info_t(ser_buffer_t *_buf, block_size_t _block_size, block_id_t _block_id)
      : buf(_buf), block_size(_block_size), block_id(_block_id) {}

  ser_buffer_t *buf;
  block_size_t block_size;
  block_id_t block_id;
};

// Offered the blocks that a store reads ahead; the callee may take the buffer, leaving *buf empty.
class serializer_read_ahead_callback_t {
 public:
  virtual ~serializer_read_ahead_callback_t() {}
  virtual void offer_read_ahead_buf(block_id_t block_id, buf_ptr_t *buf, const block_token_t &token) = 0;
};

// The recencies of a strided run of ids.
typedef segmented_vector_t<repli_timestamp_t> recency_vector_t;

class serializer_t : public home_thread_mixin_t {
 public:
  serializer_t() {}
  serializer_t(const serializer_t &) = delete;
  serializer_t &operator=(const serializer_t &) = delete;
  // Shuts the store down and waits for it.
  virtual ~serializer_t() {}

  // A new account on the store's file; the caller owns it and destroys it before the store.
  virtual file_account_t *make_io_account(int priority, int outstanding_requests_limit) = 0;
  file_account_t *make_io_account(int priority) {
    return make_io_account(priority, file_account_t::UNLIMITED_OUTSTANDING_REQUESTS);
  }

  virtual void register_read_ahead_cb(serializer_read_ahead_callback_t *cb) = 0;
  virtual void unregister_read_ahead_cb(serializer_read_ahead_callback_t *cb) = 0;

  // The image named by the token, in a fresh buffer.
  virtual buf_ptr_t block_read(const block_token_t &token, file_account_t *io_account) = 0;

  // One past the highest ordinary id with an index entry (0 when none), and the same for aux ids (2^63 when none).
  virtual block_id_t end_block_id() = 0;
  virtual block_id_t end_aux_block_id() = 0;

  // The recency of first, first + step, ... below end_block_id(); invalid for unset ids. In a coroutine.
  virtual recency_vector_t get_all_recencies(block_id_t first, block_id_t step) = 0;

  // True when the id has no location.
  virtual bool is_block_deleted(block_id_t id) = 0;

  // The id's current image, or null.
  virtual block_token_t index_read(block_id_t block_id) = 0;

  // Applies the ops as one step, calls on_writes_reflected before anything reaches the disk, releases mutex_acq
  // once the write has its place in the order of metablock writes, and returns when the changes are durable.
  virtual void index_write(new_mutex_in_line_t *mutex_acq, const std::function<void()> &on_writes_reflected,
                           const std::vector<index_write_op_t> &write_ops) = 0;

  // Writes every image to a new place; one token per request, in order, valid at once. cb hears once, when all
  // are on disk.
  virtual std::vector<block_token_t> block_writes(const std::vector<buf_write_info_t> &write_infos,
                                                  file_account_t *io_account, linux_iocallback_t *cb) = 0;

  virtual block_size_t max_block_size() const = 0;

  // Whether this process holds the file for its exclusive use.
  virtual bool check_file_lock() = 0;

  // True while garbage collection of data or LBA extents runs.
  virtual bool is_gc_active() const = 0;
};

// Writes one block and waits until it is on disk; changes no index entry.
block_token_t serializer_block_write(serializer_t *ser, const buf_ptr_t &buf, block_id_t block_id,
                                     file_account_t *io_account);
